// `brisdale render` writes what the reference host renders when driven directly:
// same sliders, selection, unsaved frames and presses, every frame in order.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <optional>

#include "host/tracks.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// A press as the host is told about it: which button, and on which frame.
struct PressAt {
  Button button;
  int32_t frame;
};

// One render described twice. The args go to `brisdale render`, and the fields after them go
// straight to the reference host. The two must describe the same thing: with no --fps the rate is
// 30000/1001, "--fps 25" matches videoRate 25 and videoScale 1, and each --press matches a PressAt
// in the same order.
struct RenderCase {
  const char* name;
  int32_t sampleRate;
  int32_t channels;
  double seconds;
  // A libsndfile format; anything deeper than 16 bits is converted on reading, so ReadEditSound is
  // the host's input.
  int inputFormat;           // how the input file is stored
  // The output's extension picks its format: ".flac", ".aiff" and ".wav" are used here.
  const char* outputName;    // its extension picks the output format
  std::vector<std::string> args;
  // What the host is told directly.
  int32_t videoRate, videoScale;
  int32_t front, back, offsetMs;
  HostSelection selection;
  std::vector<PressAt> presses;
  std::vector<int32_t> unsaved;
};

const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

const RenderCase kCases[] = {
    {"defaults change nothing", 48000, 2, 1.0, kWav16, "out.wav", {},
     30000, 1001, 0, 0, 0, {HostSelection::WholeEdit}, {}, {}},
    {"mono, negative offset, 25 fps", 44100, 1, 2.0, kWav16, "out.wav",
     {"--fps", "25", "--offset-ms", "-37"},
     25, 1, 0, 0, -37, {HostSelection::WholeEdit}, {}, {}},
    {"stereo, delay with a ramped selection", 48000, 2, 2.0, kWav16, "out.wav",
     {"--offset-ms", "120", "--select", "5:40", "--front", "3", "--back", "2"},
     30000, 1001, 3, 2, 120, {HostSelection::Frames, 5, 40}, {}, {}},
    {"presses in order, one on an unsaved frame", 32000, 2, 2.0, kWav16, "out.wav",
     {"--front", "1", "--back", "1", "--unsaved", "9,31", "--press", "start@10", "--press",
      "end@30", "--press", "start@12"},
     30000, 1001, 1, 1, 0, {HostSelection::WholeEdit},
     {{Button::Start, 10}, {Button::End, 30}, {Button::Start, 12}}, {9, 31}},
    {"no selection, largest offset, 24 fps", 48000, 2, 2.0, kWav16, "out.wav",
     {"--no-selection", "--offset-ms", "599", "--fps", "24/1"},
     24, 1, 0, 0, 599, {HostSelection::None}, {}, {}},
    {"a press makes a selection where there was none", 48000, 1, 1.0, kWav16, "out.wav",
     {"--no-selection", "--back", "4", "--press", "end@10"},
     30000, 1001, 0, 4, 0, {HostSelection::None}, {{Button::End, 10}}, {}},
    {"24-bit input, flac output", 48000, 2, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.flac",
     {"--offset-ms", "-200", "--select", "3:20"},
     30000, 1001, 0, 0, -200, {HostSelection::Frames, 3, 20}, {}, {}},
    {"float input, aiff output", 22050, 1, 1.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aiff",
     {"--offset-ms", "50", "--front", "2", "--back", "2", "--fps", "60000/1001"},
     60000, 1001, 2, 2, 50, {HostSelection::WholeEdit}, {}, {}},
    // The sound streams through a window that keeps what the gather can reach back to:
    // 120 frames at 5 fps, the shift's 72 frames at 120 fps.
    {"largest delay at 5 fps", 8000, 1, 30.0, kWav16, "out.wav", {"--fps", "5", "--offset-ms", "599"},
     5, 1, 0, 0, 599, {HostSelection::WholeEdit}, {}, {}},
    {"largest delay at 120 fps", 48000, 2, 2.0, kWav16, "out.wav", {"--fps", "120", "--offset-ms", "599"},
     120, 1, 0, 0, 599, {HostSelection::WholeEdit}, {}, {}},
    {"largest advance at 120 fps, presses", 48000, 2, 2.0, kWav16, "out.wav",
     {"--fps", "120", "--offset-ms", "-599", "--press", "start@200", "--press", "end@20", "--front", "4"},
     120, 1, 4, 0, -599, {HostSelection::WholeEdit}, {{Button::Start, 200}, {Button::End, 20}}, {}},
};

// Drives the reference host as a host would, with no file in between.
std::vector<int16_t> RenderDirectly(const RenderCase& c, Edit edit) {
  // The Edit carries only the converted sound; its frame rate comes from the case, as --fps would
  // set it.
  edit.videoRate = c.videoRate;
  edit.videoScale = c.videoScale;
  // The three sliders take the case's front, back and offset values. Any slider not named is left
  // to SliderSettings.
  HostSettings settings = SliderSettings(
      {{TRACK_FRONT_FRAMES, c.front}, {TRACK_BACK_FRAMES, c.back}, {TRACK_OFFSET_MS, c.offsetMs}});
  settings.selection = c.selection;
  // Unsaved frames form a set, so their order and any repeats in the case do not matter.
  settings.unsavedFrames.insert(c.unsaved.begin(), c.unsaved.end());
  std::vector<std::pair<Button, int32_t>> presses;
  for (const PressAt& press : c.presses) presses.emplace_back(press.button, press.frame);
  // The presses reach the host in the order the case lists them, which is the order of the --press
  // options. In the case "presses in order", start@12 comes after end@30.
  return RenderOnReferenceHost(std::move(edit), settings, presses);
}

TEST(BrisdaleRender, WritesWhatTheReferenceHostRenders) {
  for (const RenderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = scratch.Path("in.wav");
    const std::string output = scratch.Path(c.outputName);
    WriteSoundFile(input, TestSound(c.sampleRate, c.channels, c.seconds), c.inputFormat);
    // The host sees the input as the media layer converts it to 16 bits.
    const AudioData converted = ReadEditSound(input);

    // --quiet leaves only warnings on stderr, which the loop below checks line by line.
    std::vector<std::string> args = {"render", input, output, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Warnings only (deeper inputs than 16 bits get one).
    for (size_t line = 0; line < run.errors.size(); line = run.errors.find('\n', line) + 1) {
      // 19 is the length of "brisdale: warning: " (10 characters for "brisdale: " plus 9 for
      // "warning: "), so every line on stderr must start with exactly that text.
      EXPECT_EQ(run.errors.compare(line, 19, "brisdale: warning: "), 0) << run.errors;
    }

    Edit edit;
    edit.audioRate = converted.sampleRate;
    edit.channels = converted.channels;
    edit.samples = converted.samples;
    const std::vector<int16_t> expected = RenderDirectly(c, edit);

    const AudioData written = ReadSoundFile(output);
    EXPECT_EQ(written.sampleRate, c.sampleRate);
    EXPECT_EQ(written.channels, c.channels);
    // Rendering keeps the sound's length: the output has as many samples as the converted input.
    ASSERT_EQ(written.samples.size(), converted.samples.size());
    // The file's samples must match the host's sample for sample, not merely be close.
    EXPECT_TRUE(written.samples == expected);
    // Only the input and the output are left in the directory.
    EXPECT_EQ(scratch.Entries().size(), 2u);
  }
}

// Other sample formats reach the host as 16-bit: integer formats keep their top 16
// bits, floating-point full scale 1.0 maps to 32768 and clamps beyond it.
TEST(BrisdaleRender, ConvertsInputTo16Bits) {
  // Full scale is 32768: 0.5 gives 16384 and 0.25 gives 8192. 1.0 would be 32768 and clamps to
  // 32767; 1.5 and -1.5 clamp to 32767 and -32768.
  const float floats[] = {0.5f, -0.5f, 0.25f, 1.0f, -1.0f, 1.5f, -1.5f, 0.0f};
  const std::vector<int16_t> fromFloats = {16384, -16384, 8192, 32767, -32768, 32767, -32768, 0};
  // Each value is kept to its top 16 bits. 0x40000000 has top bits 0x4000, which is 16384.
  // 0x7FFFFFFF gives 0x7FFF, which is 32767. 0x00012345 gives 0x0001, which is 1, its low bits
  // dropped rather than rounded. The 24-bit file still holds these top 16 bits.
  const int32_t ints[] = {0x40000000, -0x40000000, 0x7FFFFFFF, INT32_MIN, 0x00012345};
  const std::vector<int16_t> fromInts = {16384, -16384, 32767, -32768, 1};
  struct Case {
    const char* name;
    int format;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fromFloats},
      {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, fromFloats},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, fromInts},
      {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, fromInts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    SF_INFO info = {};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = c.format;
    SNDFILE* file = sf_open(scratch.Path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Float and double files are written from the same float array, and the integer formats from
    // the 32-bit array. libsndfile scales the data to the file's own sample format.
    const bool isFloat = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
                         (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
    if (isFloat) {
      sf_writef_float(file, floats, 8);
    } else {
      sf_writef_int(file, ints, 5);
    }
    sf_close(file);
    // With no selection and every slider at its default, the expected output is just the converted
    // samples, so whatever differs comes from the conversion alone.
    const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.wav"),
                                        "--no-selection", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(ReadSoundFile(scratch.Path("out.wav")).samples, c.expected);
  }
}

TEST(BrisdaleRender, PlotIsAPngBesideTheSound) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(48000, 2, 1.0), kWav16);
  // A selection with a front ramp, so the picture has marks to draw.
  const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.wav"),
                                      "--select", "4:25", "--front", "3", "--plot",
                                      scratch.Path("picture.png"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(FileBytes(scratch.Path("picture.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The picture lies beside the sound, with no other file left behind.
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"in.wav", "out.wav", "picture.png"}));
}

}  // namespace
