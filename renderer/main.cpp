// brisdale: renders sound files and videos through the Brisdale plug-in, as a host would.
//
//   brisdale render INPUT OUTPUT [options]
//   brisdale measure CLIP [options]
//   brisdale demo [OUTDIR]
//   brisdale sync-test OUT.mp4
//   brisdale --version
//
// Errors are one line on stderr, prefixed "brisdale: ", with a nonzero exit status:
// 2 for a command line that cannot be used (out-of-range values included), 1 for
// everything that fails later. Warnings go to stderr also with --quiet.

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/filter_host.h"
#include "media/media_input.h"
#include "media/pending_file.h"
#include "plugin/get_filter_table.h"
#include "renderer/demo.h"
#include "renderer/drawing.h"  // FromCodePage932
#include "renderer/measure_command.h"
#include "renderer/sync_test_clip.h"
#include "renderer/options.h"
#include "renderer/report.h"

namespace {

const char kUsage[] =
    "usage: brisdale render INPUT OUTPUT [options]   (brisdale render --help for the options)\n"
    "       brisdale measure CLIP [options]          (brisdale measure --help for the options)\n"
    "       brisdale demo [OUTDIR] [-y]              (brisdale demo --help; default OUTDIR: demo-out)\n"
    "       brisdale sync-test OUT.mp4               the clip to play and record for measure\n"
    "       brisdale --version\n";

int PrintVersion() {
  const FilterTable* table = GetFilterTable();
  std::printf("brisdale %s\n", BRISDALE_VERSION);
  std::printf("plug-in: %s, %s\n", table->name, FromCodePage932(table->information).c_str());
  std::printf("libraries: %s\n", MediaLibraryVersions().c_str());
  return 0;
}

int Render(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(RenderUsage().c_str(), stdout);
    return 0;
  }
  RenderOptions options;
  std::string error;
  if (!ParseRenderOptions(args, options, error)) {
    return ExitWithError(2, error + " (brisdale render --help for usage)", AsksForJson(args));
  }
  return RenderAndReport(options, "");
}

int Demo(const std::vector<std::string>& args) {
  std::string directory;
  bool overwrite = false;
  std::vector<std::string> seen;
  std::string error;
  for (const std::string& arg : args) {
    const std::string name = IsOptionWord(arg) ? SplitOptionWord(arg).name : std::string();
    if (name == "--help" || name == "-h") {
      std::fputs(kDemoUsage, stdout);
      return 0;
    }
    if (name == "--overwrite") {
      if (arg.find('=') != std::string::npos) error = name + " takes no value";
      if (!error.empty() || !NoteOnce(name, seen, error)) {
        return ExitWithError(2, error + " (brisdale demo --help for usage)");
      }
      overwrite = true;
    } else if (!name.empty()) {
      return ExitWithError(2, "unknown option " + name + " (brisdale demo --help for usage)");
    } else if (directory.empty()) {
      directory = arg;
    } else {
      return ExitWithError(2, "demo takes at most one argument, the output directory");
    }
  }
  if (!RunDemo(directory.empty() ? "demo-out" : directory, overwrite, error)) return ExitWithError(1, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The plug-in takes and releases its gather buffer (about 128 KiB) on every frame
  // with an offset. glibc would hand that memory back to the system after each
  // release and fault it in again on the next frame; a host process keeps it.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  RemovePendingFilesOnSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") return PrintVersion();
  if (args[0] == "render") return Render(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] == "measure") return MeasureCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] == "demo") return Demo(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] == "sync-test") {
    if (args.size() != 2) return ExitWithError(2, "sync-test takes one argument, the .mp4 file to write");
    std::string error;
    if (!WriteSyncTestClip(args[1], error)) return ExitWithError(1, error);
    std::printf("brisdale: wrote %s: the sync-test clip (%.1f s), to play full screen and record\n", args[1].c_str(),
                PatternFrameTime(SyncTestClipPattern(), SyncTestClipPattern().frameCount));
    return 0;
  }
  return ExitWithError(2, "unknown command '" + args[0] + "' (brisdale --help for usage)");
}
