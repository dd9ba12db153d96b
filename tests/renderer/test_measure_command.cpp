// `brisdale measure` run as a user runs it: what it prints, the picture, --apply and
// the result measured again, every case with no answer, and command lines it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/renderer/renderer_fixture.h"
#include "tests/renderer/sync_clips.h"

namespace {

// The number after "key": in a one-line JSON object.
double JsonNumber(const std::string& json, const std::string& key) {
  // Looks for the key, a colon, one space and a number, the layout the program's JSON uses. A
  // missing key fails the test and yields 0, so the caller's own check still runs.
  std::smatch match;
  const std::regex pattern("\"" + key + "\": (-?[0-9.]+)");
  EXPECT_TRUE(std::regex_search(json, match, pattern)) << key << " in " << json;
  return match.empty() ? 0 : std::stod(match[1]);
}

// True only when the file begins with the eight-byte PNG signature; rfind from position 0 looks
// nowhere else.
bool IsPng(const std::string& path) { return FileBytes(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// A clip whose sound lags its picture by 0.1204 s at about 29.97 fps, measured once as text with a
// picture and once as JSON.
TEST(MeasureCommand, SaysTheLagTheSliderValueAndTheConfidence) {
  ScratchDirectory scratch;
  const std::string clip = WritePatternClip(scratch.Path("clip"), TestPattern(30000, 1001, 0.1204), kLossless);
  const ProgramRun text = RunBrisdale({"measure", clip, "--plot", scratch.Path("found.png")});
  EXPECT_EQ(text.status, 0) << text.errors;
  EXPECT_NE(text.output.find("lag         +120.4"), std::string::npos) << text.output;
  // The slider value is the lag rounded and negated: +120.4 gives -120, leaving +0.4 uncorrected.
  EXPECT_NE(text.output.find("音ずれ      -120 corrects it; +0.4"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("confidence  1.00: 7 of 7 flashes have their beep"), std::string::npos) << text.output;
  EXPECT_TRUE(IsPng(scratch.Path("found.png")));

  const ProgramRun json = RunBrisdale({"measure", clip, "--json"});
  EXPECT_EQ(json.status, 0) << json.errors;
  // regex_match must cover the whole output, trailing newline included, so key order and spacing
  // are fixed. At 48000 Hz, 120.4 ms is 5779.2 samples, which the 57 prefix admits. The first
  // point of the lag over time lies near 0.50 s.
  EXPECT_TRUE(std::regex_match(json.output, std::regex(
      "\\{\"method\": \"flash-beep\", \"lagMs\": 120\\.[34][0-9]*, \"lagSamples\": 57[0-9.]+, "
      "\"offsetMs\": -120, \"confidence\": 1\\.000, \"events\": 7, \"driftPpm\": null, "
      "\"lagOverTime\": \\[\\[0\\.50[0-9]*, 120\\.[34][0-9]*\\], .*\\], \"alternatives\": \\[\\], \"uncertaintyMs\": 0\\.000, "
      "\"region\": \\[[0-9., ]+\\]\\}\n"))) << json.output;
}

TEST(MeasureCommand, ReferenceMethodSaysSoAndDrawsTheCorrelation) {
  ScratchDirectory scratch;
  WriteReferenceSound(scratch.Path("reference.wav"), SoundKind::Busy, 6, 48000);
  // The clip is made with a lag of -0.0426 s, so the lag found is -42.6 ms. The offset that
  // corrects it, rounded and negated, is 43.
  const std::string clip = WriteLaggingClip(scratch.Path("clip"), SoundKind::Busy, 6, -0.0426, -20, kLossless);
  const ProgramRun run = RunBrisdale({"measure", clip, "--reference", scratch.Path("reference.wav"), "--json",
                                      "--plot", scratch.Path("found.png")});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("\"method\": \"reference\""), std::string::npos) << run.output;
  EXPECT_NEAR(JsonNumber(run.output, "lagMs"), -42.6, 0.1);
  EXPECT_EQ(JsonNumber(run.output, "offsetMs"), 43);
  // The reference method counts no flashes, so events is 0.
  EXPECT_EQ(JsonNumber(run.output, "events"), 0);
  EXPECT_TRUE(IsPng(scratch.Path("found.png")));
}

TEST(MeasureCommand, DrawsTheReferencePictureForSoundAtALowRate) {
  // A 5 ms block of 150 Hz sound holds no whole sample.
  ScratchDirectory scratch;
  // The sound is measured against itself, so the lag must come out as 0.
  WriteReferenceSound(scratch.Path("low.wav"), SoundKind::Busy, 6, 150);
  const ProgramRun run = RunBrisdale({"measure", scratch.Path("low.wav"), "--reference", scratch.Path("low.wav"),
                                      "--json", "--plot", scratch.Path("found.png")});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NEAR(JsonNumber(run.output, "lagMs"), 0, 0.1);
  EXPECT_TRUE(IsPng(scratch.Path("found.png")));
}

// For each format, a 237.7 ms lag at 25 fps is measured and rendered in one step, then the output
// is measured again. Rounding 237.7 to a 238 ms correction leaves 0.3 ms, inside the 0.5 ms
// allowed.
TEST(MeasureCommand, ApplyRendersWithTheValueFoundAndTheResultMeasuresNearZero) {
  ScratchDirectory scratch;
  for (const ClipFormat& format : {kLossless, kAacInMp4}) {
    SCOPED_TRACE(format.extension);
    const std::string clip = WritePatternClip(scratch.Path("clip"), TestPattern(25, 1, 0.2377), format);
    const std::string output = scratch.Path(std::string("fixed") + format.extension);
    const ProgramRun apply = RunBrisdale({"measure", clip, "--apply", output, "--front", "2", "--quiet"});
    ASSERT_EQ(apply.status, 0) << apply.errors;
    const ProgramRun again = RunBrisdale({"measure", output, "--json"});
    ASSERT_EQ(again.status, 0) << again.errors;
    EXPECT_NEAR(JsonNumber(again.output, "lagMs"), 0, 0.5) << again.output;
  }
}

// A case with no answer. make writes its inputs into the scratch folder and returns the arguments,
// and says is the start of the message expected after "brisdale: ".
struct NoAnswerCase {
  const char* name;
  std::function<std::vector<std::string>(const ScratchDirectory&)> make;  // the arguments after "measure"
  const char* says;
};

const NoAnswerCase kNoAnswers[] = {
    {"no flashes",
     [](const ScratchDirectory& s) {
       return std::vector<std::string>{WriteLaggingClip(s.Path("still"), SoundKind::Busy, 4, 0, 0, kLossless)};
     },
     "no flashes: no part of the picture of"},
    {"a sound file has no flashes",
     [](const ScratchDirectory& s) {
       WriteReferenceSound(s.Path("sound.wav"), SoundKind::Busy, 2, 48000);
       return std::vector<std::string>{s.Path("sound.wav")};
     },
     "no flashes:"},
    {"flashes but no beeps",
     [](const ScratchDirectory& s) {
       // A beep level of 0 and no other sound leave the flashes with a silent track.
       SyncTestPattern silent = TestPattern(30000, 1001, 0.1);
       silent.beepLevel = 0;
       silent.otherSound.clear();
       return std::vector<std::string>{WritePatternClip(s.Path("silent"), silent, kLossless)};
     },
     "flashes but no beeps"},
    {"too few events to agree",
     [](const ScratchDirectory& s) {
       SyncTestPattern two = TestPattern(30000, 1001, 0.1);
       // Only the first two flashes are kept, fewer than are needed for the events to agree.
       two.flashFrames.resize(2);
       return std::vector<std::string>{WritePatternClip(s.Path("two"), two, kLossless)};
     },
     "too few events agree"},
    {"no correlation peak stands out",
     [](const ScratchDirectory& s) {
       // A steady tone repeats, so its correlation has many peaks of like height and none stands
       // out.
       WriteReferenceSound(s.Path("tone.wav"), SoundKind::SteadyTone, 4, 48000);
       return std::vector<std::string>{WriteLaggingClip(s.Path("tone"), SoundKind::SteadyTone, 4, 0.1, 0, kLossless),
                                       "--reference", s.Path("tone.wav")};
     },
     "no correlation peak stands out"},
    {"a reference that shares no sound",
     [](const ScratchDirectory& s) {
       // The reference holds a different busy sound from the clip's, so they share nothing to
       // correlate.
       WriteReferenceSound(s.Path("other.wav"), SoundKind::OtherBusy, 4, 48000);
       return std::vector<std::string>{WriteLaggingClip(s.Path("busy"), SoundKind::Busy, 4, 0.1, 0, kLossless),
                                       "--reference", s.Path("other.wav")};
     },
     "the reference shares no sound with the clip"},
};

// Each case runs twice. As text, stdout must be empty and stderr must start with the message. As
// JSON with --apply, the error sits in the JSON. Both exit 1, the status for no answer, unlike the
// 2 given to refused command lines.
TEST(MeasureCommand, NoAnswerIsAClearMessageANonzeroExitAndNoLag) {
  for (const NoAnswerCase& c : kNoAnswers) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    std::vector<std::string> args = {"measure"};
    for (const std::string& arg : c.make(scratch)) args.push_back(arg);
    const ProgramRun text = RunBrisdale(args);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.output, "");
    EXPECT_EQ(text.errors.rfind(std::string("brisdale: ") + c.says, 0), 0u) << text.errors;
    args.push_back("--json");
    // An output the clip can be rendered to: the command line is checked before measuring.
    const std::string never = scratch.Path("never" + std::filesystem::path(args[1]).extension().string());
    args.push_back("--apply");
    args.push_back(never);
    const ProgramRun json = RunBrisdale(args);
    EXPECT_EQ(json.status, 1);
    // No lag of its own: only the lags that fit as well, among the alternatives.
    EXPECT_EQ(json.output.find("\"lagSamples\""), std::string::npos) << json.output;
    EXPECT_EQ(json.output.find("\"offsetMs\""), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"error\": \"" + std::string(c.says)), std::string::npos) << json.output;
    // stat failing means the file was never made.
    struct stat status;
    EXPECT_NE(stat(never.c_str(), &status), 0) << "--apply wrote despite no answer";
  }
}

// A lag of 0.75 s, 750 ms, is measured but has no slider value. So the JSON gives offsetMs as
// null, the program exits 1, and the scratch folder holds only the clip.
TEST(MeasureCommand, ApplyRefusesALagBeyondTheSlider) {
  ScratchDirectory scratch;
  const std::string clip = WritePatternClip(scratch.Path("clip"), TestPattern(30000, 1001, 0.75), kLossless);
  const ProgramRun run = RunBrisdale({"measure", clip, "--json", "--apply", scratch.Path("out.mkv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("\"offsetMs\": null"), std::string::npos) << run.output;
  EXPECT_NE(run.errors.find("beyond the 音ずれ slider's reach"), std::string::npos) << run.errors;
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"clip.mkv"});
}

// The demo writes into a folder two levels deep that does not yet exist. It reports the lag it
// finds, about 120 ms, the slider value -120, and a result near 0.
TEST(BrisdaleDemo, MeasuresCorrectsAndMeasuresAgain) {
  ScratchDirectory scratch;
  const std::string directory = scratch.Path("demo/nested");
  const ProgramRun run = RunBrisdale({"demo", directory});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::smatch found, again;
  ASSERT_TRUE(std::regex_search(run.output, found, std::regex("the sound comes ([-+0-9.]+) ms after the picture")))
      << run.output;
  EXPECT_NEAR(std::stod(found[1]), 120, 1.5);
  EXPECT_NE(run.output.find("音ずれ -120"), std::string::npos) << run.output;
  ASSERT_TRUE(std::regex_search(run.output, again, std::regex("the result: ([-+0-9.]+) ms"))) << run.output;
  EXPECT_NEAR(std::stod(again[1]), 0, 0.5);
  EXPECT_NE(run.output.find(directory + "/demo.png"), std::string::npos) << run.output;
  EXPECT_TRUE(IsPng(directory + "/demo.png"));
  // The result measures the same from outside the demo.
  const ProgramRun measured = RunBrisdale({"measure", directory + "/demo-output.mp4", "--json"});
  ASSERT_EQ(measured.status, 0) << measured.errors;
  EXPECT_NEAR(JsonNumber(measured.output, "lagMs"), 0, 0.5);
}

// The demo is rerun into its own folder and replaces what it wrote there; a file of one
// of its names that it did not write is refused before it begins, unless --overwrite.
TEST(BrisdaleDemo, ReplacesOnlyItsOwnFiles) {
  ScratchDirectory scratch;
  const std::string directory = scratch.Path("demo");
  // The folder exists beforehand with a demo.png that the demo did not write.
  ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
  std::ofstream(directory + "/demo.png") << "my own picture";
  // The refusal exits 1 and leaves the foreign file as it was.
  ExpectRefusal(RunBrisdale({"demo", directory}), 1, "demo.png: exists; nothing was written (--overwrite, or -y");
  EXPECT_EQ(FileBytes(directory + "/demo.png"), "my own picture");
  const ProgramRun forced = RunBrisdale({"demo", directory, "--overwrite"});
  EXPECT_EQ(forced.status, 0) << forced.errors;
  EXPECT_TRUE(IsPng(directory + "/demo.png"));
  const ProgramRun again = RunBrisdale({"demo", directory});
  EXPECT_EQ(again.status, 0) << again.errors;
}

// A command line that measure refuses with exit 2, and the part of the message that says why.
struct RefusalCase {
  std::vector<std::string> args;  // after "measure"; CLIP stands for a clip
  const char* says;
};

const RefusalCase kRefusals[] = {
    {{}, "measure needs CLIP"},
    {{"CLIP", "CLIP"}, "one too many"},
    {{"CLIP", "--search-ms", "0"}, "--search-ms: '0' is not a whole number of milliseconds from 1 to 10000"},
    {{"CLIP", "--search-ms", "10001"}, "from 1 to 10000"},
    {{"CLIP", "--reference"}, "--reference needs a value"},
    {{"CLIP", "--plot", "found.jpg"}, "is not a .png file name"},
    {{"CLIP", "--plot", "CLIP"}, "is not a .png file name"},
    {{"CLIP", "--plot", "out.png", "--apply", "out.png"}, "--plot: 'out.png' would overwrite a file measure reads or writes"},
    {{"CLIP", "--loud"}, "unknown option --loud"},
    {{"CLIP", "--region", "0.5,0.5,0.6,0.2"}, "--region: '0.5,0.5,0.6,0.2' is not X,Y,W,H inside the picture"},
    {{"CLIP", "--region", "0,0,0.5"}, "is not X,Y,W,H"},
    {{"CLIP", "--region", "0,0,0,0.5"}, "is not X,Y,W,H"},
    {{"CLIP", "--region", "100,40,80,20"}, "--region: 100,40,80,20 pixels lies outside the 160x90 picture"},
    {{"CLIP", "--region", "0,0,1,1", "--reference", "CLIP"}, "means nothing with --reference"},
    {{"CLIP", "--apply", "out.mkv", "--offset-ms", "5"}, "the offset is what measure finds"},
    {{"CLIP", "--apply", "out.mkv", "--front", "x"}, "--apply: --front"},
    {{"CLIP", "--quiet", "--quiet"}, "--quiet is given twice"},
    {{"CLIP", "--quiet=1"}, "--quiet takes no value"},
    // The render's options are checked against the clip before anything is measured.
    {{"CLIP", "--apply", "out.mkv", "--select", "0:99999"}, "--apply: --select: frame 99999 is outside the edit"},
    {{"CLIP", "--apply", "out.wav", "--audio-codec", "flac"}, "--apply: --audio-codec applies to videos and encoded sound files"},
};

// All cases share one clip at 25 fps, and each is refused with exit 2 and its message.
TEST(MeasureCommand, RefusesCommandLinesItCannotUse) {
  ScratchDirectory scratch;
  const std::string clip = WritePatternClip(scratch.Path("clip"), TestPattern(25, 1, 0.1), kLossless);
  for (const RefusalCase& c : kRefusals) {
    std::vector<std::string> args = {"measure"};
    for (const std::string& arg : c.args) args.push_back(arg == "CLIP" ? clip : arg);
    SCOPED_TRACE(testing::PrintToString(args));
    ExpectRefusal(RunBrisdale(args), 2, c.says);
  }
}

}  // namespace

// Writing the sync-test clip twice must give identical bytes, and that clip must measure in sync:
// lag within 0.1 ms of 0, slider value 0, and 18 flash-beep events. Without an output path the
// command is refused with 2.
TEST(SyncTestCommand, WritesTheSameClipEachTimeAndItMeasuresInSync) {
  ScratchDirectory scratch;
  const ProgramRun first = RunBrisdale({"sync-test", scratch.Path("first.mp4")});
  const ProgramRun second = RunBrisdale({"sync-test", scratch.Path("second.mp4")});
  ASSERT_EQ(first.status, 0) << first.errors;
  ASSERT_EQ(second.status, 0) << second.errors;
  EXPECT_EQ(FileBytes(scratch.Path("first.mp4")), FileBytes(scratch.Path("second.mp4")));

  const ProgramRun json = RunBrisdale({"measure", scratch.Path("first.mp4"), "--json"});
  EXPECT_EQ(json.status, 0) << json.errors;
  EXPECT_NEAR(JsonNumber(json.output, "lagMs"), 0, 0.1);
  EXPECT_EQ(JsonNumber(json.output, "offsetMs"), 0);
  EXPECT_EQ(JsonNumber(json.output, "events"), 18);
  EXPECT_EQ(RunBrisdale({"sync-test"}).status, 2);
}
