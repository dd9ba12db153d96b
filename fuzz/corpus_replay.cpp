// corpus_replay: runs every input of the given folders through the host session that
// the fuzzer runs (fuzz/host_session.h), without the fuzzer's checks, and writes one
// line per input: its folder and file name, and a digest of everything the host saw.
// Built natively with the plug-in linked in, and for 32-bit Windows, where it loads
// Brisdale.auf from its own folder with LoadLibraryA as a host does. The two lists
// must be the same, byte for byte: tools/test.sh compares them.
//
//   corpus_replay OUTPUT FOLDER...          lines sorted by name; says how many inputs ran
//   corpus_replay --trace OUTPUT INPUT      one line per step of one input, then its digest
//
// The digest is FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3)
// over this byte stream, every integer little-endian:
//   the edit:  i32 audioRate, channels, videoRate, videoScale; i64 samples per channel
//   per step, in order (Open, the input's steps, Close, Flush):
//     u8  the step's kind (StepKind)
//     i32 FilterProc's record values: currentFrame, frameCount, audioCount, audioChannels
//     u32 FilterWndProc's message, and wParam and lParam as the 32-bit host passes them
//     i32 the frame the host stood on, and the call's result
//     u32 the number of service calls the plug-in made, then for each:
//         u8 service (HostService), u8 handle known, i32 frame, start, end, answer,
//         i32 trackValues[3] (what RefreshFilterWindow was asked to show)
//     u32 the number of sound values after the call, then each as i16: the frame
//         FilterProc processed, or the frame processed again after a press
//     i32 trackValues[3] afterwards, u8 whether there is a selection, i32 its start
//         and end, u32 the number of faults the host has seen
// Fields a step does not use are 0.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/host_session.h"
#include "host/tracks.h"

#ifdef _WIN32
#include <io.h>

#include "tests/win32/loaded_module.h"
#else
#include <unistd.h>

#include "plugin/get_filter_table.h"
#endif

namespace {

class Digest {
 public:
  void Bytes(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
      hash_ ^= (value >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001b3ull;
    }
  }
  void U8(uint32_t value) { Bytes(value, 1); }
  void I16(int16_t value) { Bytes(static_cast<uint16_t>(value), 2); }
  void I32(int32_t value) { Bytes(static_cast<uint32_t>(value), 4); }
  void U32(uint32_t value) { Bytes(value, 4); }
  void I64(int64_t value) { Bytes(static_cast<uint64_t>(value), 8); }
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 0; i < 16; ++i) text[static_cast<size_t>(i)] = kDigits[(hash_ >> (60 - 4 * i)) & 0xF];
    return text;
  }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

void AddStep(Digest& digest, const ReferenceHost& host, const SessionStep& step) {
  digest.U8(static_cast<uint8_t>(step.kind));
  digest.I32(step.fields.currentFrame);
  digest.I32(step.fields.frameCount);
  digest.I32(step.fields.audioCount);
  digest.I32(step.fields.audioChannels);
  digest.U32(step.message);
  digest.U32(static_cast<uint32_t>(step.wParam));
  digest.U32(static_cast<uint32_t>(step.lParam));
  digest.I32(step.currentFrame);
  digest.I32(step.result);
  digest.U32(static_cast<uint32_t>(host.calls.size()));
  for (const HostCall& call : host.calls) {
    digest.U8(static_cast<uint8_t>(call.service));
    digest.U8(call.knownHandle ? 1 : 0);
    digest.I32(call.frame);
    digest.I32(call.start);
    digest.I32(call.end);
    digest.I32(call.answer);
    for (int32_t value : call.trackValues) digest.I32(value);
  }
  digest.U32(static_cast<uint32_t>(step.sound.size()));
  for (int16_t value : step.sound) digest.I16(value);
  for (int track = 0; track < TRACK_COUNT; ++track) digest.I32(host.trackValues()[track]);
  digest.U8(host.hasSelection ? 1 : 0);
  digest.I32(host.selectionStart);
  digest.I32(host.selectionEnd);
  digest.U32(static_cast<uint32_t>(host.faults.size()));
}

// The input's digest. With a trace, also one line per step: the step's own digest and
// what it did, so that two traces show the first step where they part.
std::string DigestOf(GetFilterTableFn getFilterTable, const std::vector<uint8_t>& input,
                     std::FILE* trace = nullptr) {
  Digest digest;
  bool editAdded = false;
  int stepNumber = 0;
  RunHostSession(getFilterTable, input.data(), input.size(),
                 [&](ReferenceHost& host, const Scenario&, const SessionStep& step) {
                   if (!editAdded) {
                     digest.I32(host.edit.audioRate);
                     digest.I32(host.edit.channels);
                     digest.I32(host.edit.videoRate);
                     digest.I32(host.edit.videoScale);
                     digest.I64(EditLength(host.edit));
                     editAdded = true;
                   }
                   AddStep(digest, host, step);
                   if (trace == nullptr) return;
                   Digest own;
                   AddStep(own, host, step);
                   std::fprintf(trace, "step %d kind %d %s: proc %d %d %d %d, message %u %u, frame %d, result %d, "
                                "%u calls, %u values, sliders %d %d %d, selection %d %d..%d\n",
                                stepNumber++, static_cast<int>(step.kind), own.Hex().c_str(),
                                step.fields.currentFrame, step.fields.frameCount, step.fields.audioCount,
                                step.fields.audioChannels, step.message, static_cast<unsigned>(step.wParam & 0xFFFF),
                                step.currentFrame, step.result, static_cast<unsigned>(host.calls.size()),
                                static_cast<unsigned>(step.sound.size()), host.trackValues()[TRACK_FRONT_FRAMES],
                                host.trackValues()[TRACK_BACK_FRAMES], host.trackValues()[TRACK_OFFSET_MS],
                                host.hasSelection ? 1 : 0, host.selectionStart, host.selectionEnd);
                 });
#ifndef _WIN32
  Win32StandinReset();  // the stand-in's record of Win32 calls must not grow
#endif
  return digest.Hex();
}

std::vector<uint8_t> ReadInput(const std::filesystem::path& path, bool& ok) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ok = file.is_open() && !file.bad();
  return input;
}

GetFilterTableFn LoadPlugin() {
#ifdef _WIN32
  return Plugin().getFilterTable;  // from the program's own folder, as a host loads it
#else
  return GetFilterTable;
#endif
}

// The folder's own name: "corpus" for fuzz/corpus and for fuzz/corpus/ alike.
std::string FolderName(const std::filesystem::path& folder) {
  std::filesystem::path normal = std::filesystem::absolute(folder).lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal.filename().string();
}

bool OnTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const bool tracing = argc == 4 && std::string(argv[1]) == "--trace";
  if (argc < 3 || (std::string(argv[1]) == "--trace" && !tracing)) {
    std::fprintf(stderr, "usage: corpus_replay OUTPUT FOLDER...\n"
                         "       corpus_replay --trace OUTPUT INPUT    one line per step of one input\n");
    return 2;
  }
  const GetFilterTableFn getFilterTable = LoadPlugin();

  if (tracing) {
    bool ok = false;
    const std::vector<uint8_t> input = ReadInput(argv[3], ok);
    std::FILE* trace = std::fopen(argv[2], "wb");
    if (!ok || trace == nullptr) {
      std::fprintf(stderr, "corpus_replay: cannot read %s or write %s\n", argv[3], argv[2]);
      return 1;
    }
    std::fprintf(trace, "%s\n", DigestOf(getFilterTable, input, trace).c_str());
    return std::fclose(trace) == 0 ? 0 : 1;
  }

  // (name, path) of every input, named by its folder's last part and its file name.
  std::vector<std::pair<std::string, std::filesystem::path>> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path folder(argv[i]);
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
      std::fprintf(stderr, "corpus_replay: cannot read the folder %s\n", argv[i]);
      return 1;
    }
    const std::string prefix = FolderName(folder);
    for (const std::filesystem::directory_entry& entry : entries) {
      if (!entry.is_regular_file()) continue;
      inputs.emplace_back(prefix + "/" + entry.path().filename().string(), entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());

  std::FILE* out = std::fopen(argv[1], "wb");  // binary: the same bytes on every target
  if (out == nullptr) {
    std::fprintf(stderr, "corpus_replay: cannot write %s\n", argv[1]);
    return 1;
  }
  const bool progress = OnTerminal();
  const auto started = std::chrono::steady_clock::now();
  unsigned done = 0;
  for (const auto& [name, path] : inputs) {
    bool ok = false;
    const std::vector<uint8_t> input = ReadInput(path, ok);
    if (!ok) {
      std::fprintf(stderr, "corpus_replay: cannot read %s\n", name.c_str());
      std::fclose(out);
      return 1;
    }
    const std::string line = name + " " + DigestOf(getFilterTable, input) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    if (progress && ++done % 50 == 0) std::fprintf(stderr, "\rcorpus_replay: %u/%u inputs", done, static_cast<unsigned>(inputs.size()));
  }
  if (progress) std::fputc('\r', stderr);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "corpus_replay: cannot write %s\n", argv[1]);
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "corpus_replay: %u inputs replayed in %.1f s, digests in %s\n",
               static_cast<unsigned>(inputs.size()), seconds, argv[1]);
  return 0;
}
