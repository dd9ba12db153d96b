// What `brisdale render` says: the summary, --json, --dry-run, warnings (also with
// --quiet), and the command line's own forms: --help, --version, --fps aliases, times.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "tests/renderer/renderer_fixture.h"

namespace {

// Flags for 16-bit PCM WAV. They match the 16 bits the plug-in works in, so inputs made with them
// do not raise the wider-sample warning tested below.
const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Counts newline characters only, so a last line without a trailing newline is not counted. The
// JSON check uses this to demand exactly one terminated line.
int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(RenderReport, SummarySaysWhatWasDone) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(48000, 2, 2.0), kWav16);
  const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.flac"), "--fps", "25",
                                      "--offset-ms", "-120", "--select", "10:40", "--front", "3", "--back", "2",
                                      "--press", "end@0.8"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  // Each line is looked for as a whole, with its leading spaces and newline, so column alignment
  // is part of what is checked.
  const std::string lines[] = {
      "  frame grid  25 fps, 50 frames (2.000 s), from --fps\n",
      "  sound       Signed 16 bit PCM, 48000 Hz stereo\n",
      "  selection   10..22 after end@0.8 (frame 20)\n",
      "  ramps       ramp-in frame 12, ramp-out frame 21\n",
      "  silent      frames 0..11 and 22..49\n",
      "  shift       -120 ms = 5760 samples earlier\n",
      "  wrote       " + scratch.Path("out.flac") + " (FLAC (Free Lossless Audio Codec) sound file): the sound as 16-bit PCM\n",
  };
  for (const std::string& line : lines) EXPECT_TRUE(Contains(run.output, line)) << line << "in:\n" << run.output;
}

TEST(RenderReport, JsonIsOneObjectOnStdout) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 1.0), kWav16);
  // With no --fps the grid is 30000/1001. At that rate 1.0 s is 29.97 frames, reported as 30. The
  // shift is 0.250 × 8000 = 2000 samples. Ramp-in is 3 (2 + 2 − 1) and ramp-out 21 (20 + 1, with
  // no --back), so the silent spans are [0, 2] and [22, 29].
  const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--json",
                                      "--offset-ms", "250", "--select", "2:20", "--front", "2"});
  ASSERT_EQ(run.status, 0) << run.errors;
  // Stdout must hold the JSON object and nothing else: it starts with the brace, ends with the
  // closing brace and a newline, and spans one line.
  EXPECT_EQ(run.output.front(), '{');
  EXPECT_EQ(run.output.substr(run.output.size() - 2), "}\n");
  EXPECT_EQ(CountLines(run.output), 1);
  for (const char* part : {"\"grid\": {\"videoRate\": 30000, \"videoScale\": 1001, \"frameCount\": 30",
                           "\"selection\": {\"first\": 2, \"last\": 20}", "\"rampIn\": 3, \"rampOut\": 21",
                           "\"silent\": [[0, 2], [22, 29]]", "\"shiftSamples\": 2000", "\"written\": true",
                           "\"warnings\": []"}) {
    EXPECT_TRUE(Contains(run.output, part)) << part << " in " << run.output;
  }
}

// The shift said is the one the plug-in makes, which takes a millisecond in single
// precision: at 35601 Hz, 599 ms is 21325 samples, not the exact product's 21324.
TEST(RenderReport, ShiftIsThePlugInsOwn) {
  struct Case {
    int32_t sampleRate;
    const char* offsetMs;
    const char* json;
  };
  // 44100 × 0.599 is 26415.9, reported as 26415, so the count is cut rather than rounded. The
  // negated 35601 Hz case expects the same magnitude with its sign flipped.
  const Case cases[] = {
      {48000, "-120", "\"shiftSamples\": -5760"},
      {44100, "599", "\"shiftSamples\": 26415"},
      {35601, "599", "\"shiftSamples\": 21325"},
      {35601, "-599", "\"shiftSamples\": -21325"},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the trace labels a failure with its rate and offset.
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.offsetMs << " ms");
    // A new scratch directory per case, because each case writes its input at its own sample rate.
    ScratchDirectory scratch;
    WriteSoundFile(scratch.Path("in.wav"), TestSound(c.sampleRate, 1, 1.0), kWav16);
    // --dry-run keeps the check to the reported shift; no output file is involved.
    const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--json",
                                        "--dry-run", "--offset-ms", c.offsetMs});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(Contains(run.output, c.json)) << run.output;
  }
}

TEST(RenderReport, DryRunWritesNothing) {
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 2, 1.0), kWav16);
  // Every output form must honour --dry-run, including --plot, which would otherwise write an
  // image too.
  for (const char* form : {"--quiet", "--json", "--plot"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--dry-run",
                                     "--press", "start@5", form};
    // --plot takes a path as its next argument, so the image path follows it.
    if (std::string(form) == "--plot") args.push_back(scratch.Path("p.png"));
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Only the input may remain: neither out.wav nor p.png was created.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.wav"});
    if (std::string(form) == "--json") {
      EXPECT_TRUE(Contains(run.output, "\"written\": false")) << run.output;
    }
    if (std::string(form) == "--plot") {
      EXPECT_TRUE(Contains(run.output, "would write")) << run.output;
    }
  }
}

// One warning scenario. makeInput builds the input in the case's own directory. args are appended
// after the fixed render arguments. says must appear on stderr and, with --json, in stdout.
struct WarningCase {
  const char* name;
  std::function<void(const ScratchDirectory&)> makeInput;  // writes in.wav
  std::vector<std::string> args;
  const char* says;
};

// Each warning shows on stderr also with --quiet, and in --json's warnings.
TEST(RenderReport, WarningsShowEvenWhenQuiet) {
  // Reasons behind the inputs: a one-frame selection with three-frame ramps on both sides leaves
  // every frame silent. At 1000 fps a frame lasts 1 ms, but one sample at 100 Hz lasts 10 ms. The
  // clipping input is float WAV, so it can hold values past full scale; it is mono, so 40 frames
  // are 40 samples. Halving the file drops 8022 bytes: 16000 bytes of sound (8000 mono 16-bit
  // samples) plus a 44-byte header make 16044.
  const WarningCase cases[] = {
      {"every frame silent",
       [](const ScratchDirectory& s) { WriteSoundFile(s.Path("in.wav"), TestSound(8000, 1, 1.0), kWav16); },
       {"--select", "5:5", "--front", "3", "--back", "3"}, "every frame of the output is silent"},
      {"offset unapplied: frames shorter than a sample",
       [](const ScratchDirectory& s) { WriteSoundFile(s.Path("in.wav"), TestSound(100, 1, 2.0), kWav16); },
       {"--fps", "1000", "--offset-ms", "10"},
       "the plug-in left the offset of 10 ms unapplied: frames of 1000 fps are shorter than one sample at 100 Hz"},
      {"clipped samples",
       [](const ScratchDirectory& s) {
         AudioData loud = TestSound(8000, 1, 0.1);
         for (size_t i = 0; i < 40; ++i) loud.samples[i] = 32767;
         WriteSoundFile(s.Path("in.wav"), loud, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         // Past full scale: 1.5 in the first 40 samples.
         SF_INFO info = {};
         SNDFILE* file = sf_open(s.Path("in.wav").c_str(), SFM_RDWR, &info);
         const std::vector<float> beyond(40, 1.5f);
         sf_writef_float(file, beyond.data(), 40);
         sf_close(file);
       },
       {}, "40 samples lay beyond full scale and were clipped on conversion to 16 bits"},
      {"more than 16 bits",
       [](const ScratchDirectory& s) {
         WriteSoundFile(s.Path("in.wav"), TestSound(8000, 1, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
       },
       {}, "the input has 24-bit samples; the plug-in works in 16 bits"},
      {"truncated",
       [](const ScratchDirectory& s) {
         WriteSoundFile(s.Path("in.wav"), TestSound(8000, 1, 1.0), kWav16);
         const std::string bytes = FileBytes(s.Path("in.wav"));
         std::ofstream(s.Path("in.wav"), std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
       },
       {}, "in.wav: truncated: its header promises 8022 more bytes of sound than the file holds"},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    c.makeInput(scratch);
    // Each scenario is run twice on the same input: once quiet, where stdout must stay empty, and
    // once as JSON, where the warning must also be in stdout.
    for (const char* form : {"--quiet", "--json"}) {
      std::vector<std::string> args = {"render", scratch.Path("in.wav"), scratch.Path("out.wav"), form, "-y"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ProgramRun run = RunBrisdale(args);
      ASSERT_EQ(run.status, 0) << run.errors;
      // rfind with position 0 finds the prefix only at the very start, so stderr must begin with
      // the warning prefix.
      EXPECT_EQ(run.errors.rfind("brisdale: warning: ", 0), 0u) << run.errors;
      EXPECT_TRUE(Contains(run.errors, c.says)) << run.errors;
      if (std::string(form) == "--quiet") {
        EXPECT_EQ(run.output, "");
      } else {
        EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
      }
    }
  }
}

TEST(RenderCommandLine, HelpAndVersion) {
  const ProgramRun help = RunBrisdale({"render", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.output, "usage: brisdale render INPUT OUTPUT [options]")) << help.output;
  // The help must explain the HH:MM:SS:FF time form that --select and --press accept.
  EXPECT_TRUE(Contains(help.output, "HH:MM:SS:FF, frame FF of those that start in that second")) << help.output;
  const ProgramRun version = RunBrisdale({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.output, "brisdale 0.19\n")) << version.output;
  EXPECT_TRUE(Contains(version.output, "plug-in: Brisdale, version 0.19 by \xef\xbc\xab\xef\xbc\xaf\xef\xbc\xb6"))
      << version.output;
}

// --fps takes NTSC rates as decimals; --select and --press take times, which stand
// for the frames shown at them.
TEST(RenderCommandLine, RatesAndTimes) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> json;
  };
  const Case cases[] = {
      {{"--fps", "29.97"}, {"\"videoRate\": 30000, \"videoScale\": 1001"}},
      {{"--fps", "23.976"}, {"\"videoRate\": 24000, \"videoScale\": 1001"}},
      {{"--fps", "59.94"}, {"\"videoRate\": 60000, \"videoScale\": 1001"}},
      {{"--fps", "12.5"}, {"\"videoRate\": 25, \"videoScale\": 2"}},
      // 0.5 s is shown in frame 12 at 25 fps; 1.0 s starts frame 25, so 24 is the last.
      {{"--fps", "25", "--select", "00:00:00.500-00:00:01.000"}, {"\"selection\": {\"first\": 12, \"last\": 24}"}},
      // At 29.97 fps 0.5 s lies in frame 14 (14.985) and 1.0 s in frame 29 (29.97).
      {{"--fps", "29.97", "--select", "0.5-1.0"}, {"\"selection\": {\"first\": 14, \"last\": 29}"}},
      {{"--fps", "25", "--press", "end@1.5", "--back", "3"},
       {"\"presses\": [{\"button\": \"end\", \"frame\": 37, \"given\": \"end@1.5\"}]",
        "\"selection\": {\"first\": 0, \"last\": 40}"}},
      {{"--fps", "25", "--press", "start@00:01.040"}, {"\"frame\": 26"}},
  };
  // One input serves every case, since --dry-run leaves the directory unchanged.
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 2.0), kWav16);
  for (const Case& c : cases) {
    // Labels the case by its first option's value and, when there is one, its second's, e.g. "25
    // 00:00:00.500-00:00:01.000". Every case with more than two arguments has at least four.
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : ""));
    std::vector<std::string> args = {"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--json",
                                     "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const char* part : c.json) EXPECT_TRUE(Contains(run.output, part)) << part << " in " << run.output;
  }
}

}  // namespace
