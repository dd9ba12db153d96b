// Every refusal of `brisdale render`: a nonzero exit, one line on stderr that starts
// with "brisdale: " and says what is wrong, and nothing written or lost: no output
// file, no temporary file, an existing output left as it was.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/renderer/renderer_fixture.h"

namespace {

// One refusal of `brisdale render`: its arguments, the exit status it must give and the text its
// one error line must contain. Every case runs in a scratch folder of its own that MakeInputs has
// filled.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // after "render"; IN, OUT and DIR stand for scratch paths
  int status;                     // 2: the command line cannot be used; 1: failed later
  const char* says;               // part of the message
};

// in.wav is one second at 30000/1001 fps, so the edit has frames 0..29. A time becomes a frame by
// multiplying by the frame rate and dropping the fraction. 1.5 s gives 44.96, so frame 44.
// 00:01.100 gives 32.97, so frame 32. 1:5, that is 65 s, gives 1948.05, so frame 1948.
const ErrorCase kCases[] = {
    {"missing input", {"DIR/none.wav", "OUT"}, 1, "none.wav: No such file or directory"},
    {"input is a directory", {"DIR", "OUT"}, 1, "is a directory"},
    {"input is not sound", {"DIR/text.wav", "OUT"}, 1, "not a sound or video file that can be read"},
    {"input is an empty file", {"DIR/empty.wav", "OUT"}, 1, "not a sound or video file that can be read"},
    {"input holds no sound", {"DIR/silent0.wav", "OUT"}, 1, "holds no sound"},
    {"output is a video name", {"IN", "DIR/out.mp4"}, 2, "a sound file renders to a sound file, not '.mp4'"},
    {"unknown output format", {"IN", "DIR/out.xyz"}, 2, "unknown output format '.xyz'"},
    {"output without extension", {"IN", "DIR/out"}, 2, "unknown output format (no extension)"},
    {"output is the input", {"IN", "IN"}, 2, "is the input file"},
    {"output is the input by another name", {"IN", "DIR/./in.wav"}, 2, "is the input file"},
    {"output is a hard link to the input", {"IN", "DIR/link.wav"}, 2, "is the input file"},
    {"output directory missing", {"IN", "DIR/no/out.wav"}, 1, "cannot write there"},
    {"output is a directory", {"IN", "DIR/folder.wav"}, 1, "is a directory"},
    {"fps zero", {"IN", "OUT", "--fps", "0"}, 2, "--fps: '0' is not a frame rate"},
    {"fps zero scale", {"IN", "OUT", "--fps", "30/0"}, 2, "--fps: '30/0' is not a frame rate"},
    {"fps words", {"IN", "OUT", "--fps", "fast"}, 2, "is not a frame rate"},
    {"fps below one", {"IN", "OUT", "--fps", "0.5"}, 2, "is not a frame rate"},
    {"fps two points", {"IN", "OUT", "--fps", "29.9.7"}, 2, "is not a frame rate"},
    {"fps missing value", {"IN", "OUT", "--fps"}, 2, "--fps needs a value"},
    {"selection malformed", {"IN", "OUT", "--select", "3-9"}, 2, "is not FIRST:LAST"},
    {"selection half", {"IN", "OUT", "--select", "3:"}, 2, "is not FIRST:LAST"},
    {"selection mixes frames and times", {"IN", "OUT", "--select", "3-0.5"}, 2, "is not FIRST:LAST"},
    {"selection time with a bad minute", {"IN", "OUT", "--select", "0:75.0-0:80.0"}, 2, "or T1-T2"},
    {"selection past the edit", {"IN", "OUT", "--select", "0:30"}, 2, "frame 30 is outside the edit (frames 0..29)"},
    {"selection time past the edit", {"IN", "OUT", "--select", "0.5-1.5"}, 2, "1.5 (frame 44) is outside the edit"},
    {"selection open at its start, past the edit", {"IN", "OUT", "--select", "-1:5"}, 2, "1:5 (frame 1948) is outside the edit"},
    {"selection reversed", {"IN", "OUT", "--select", "9:3"}, 2, "lies after the last"},
    {"selection empty time range", {"IN", "OUT", "--select", "0.5-0.5"}, 2, "0.5 does not come after 0.5"},
    {"selection and none", {"IN", "OUT", "--select", "1:2", "--no-selection"}, 2, "exclude each other"},
    {"press malformed", {"IN", "OUT", "--press", "start10"}, 2, "is not start@FRAME"},
    {"press unknown button", {"IN", "OUT", "--press", "middle@3"}, 2, "is not start@FRAME"},
    {"press past the edit", {"IN", "OUT", "--press", "end@30"}, 2, "--press: frame 30 is outside the edit"},
    {"press time past the edit", {"IN", "OUT", "--press", "end@00:01.100"}, 2, "--press: 00:01.100 (frame 32) is outside"},
    {"unsaved malformed", {"IN", "OUT", "--unsaved", "3,,4"}, 2, "is not a list of frame numbers"},
    {"unsaved past the edit", {"IN", "OUT", "--unsaved", "2,99"}, 2, "--unsaved: frame 99 is outside"},
    {"offset above range", {"IN", "OUT", "--offset-ms", "600"}, 2, "--offset-ms 600 is outside the slider's range -599..599"},
    {"offset below range", {"IN", "OUT", "--offset-ms", "-600"}, 2, "outside the slider's range -599..599"},
    {"offset not a number", {"IN", "OUT", "--offset-ms", "1e2"}, 2, "is not a whole number"},
    {"front below range", {"IN", "OUT", "--front", "-1"}, 2, "--front -1 is outside the slider's range 0..100"},
    {"back above range", {"IN", "OUT", "--back", "101"}, 2, "--back 101 is outside the slider's range 0..100"},
    {"audio stream of a sound file", {"IN", "OUT", "--audio-stream", "1"}, 2, "--audio-stream applies to videos"},
    {"audio codec for a sound file", {"IN", "OUT", "--audio-codec", "flac"}, 2, "--audio-codec applies to videos and encoded sound files"},
    {"every audio stream of a sound file", {"IN", "OUT", "--audio-stream", "all"}, 2,
     "--audio-stream all applies to videos"},
    {"unknown option", {"IN", "OUT", "--loud"}, 2, "unknown option --loud"},
    {"an option given twice", {"IN", "OUT", "--fps", "25", "--fps=30"}, 2, "--fps is given twice"},
    {"a switch given twice", {"IN", "OUT", "--quiet", "--quiet"}, 2, "--quiet is given twice"},
    {"-y and --overwrite", {"IN", "OUT", "-y", "--overwrite"}, 2, "--overwrite is given twice"},
    {"a switch with a value", {"IN", "OUT", "--json=yes"}, 2, "--json takes no value"},
    {"an empty value after =", {"IN", "OUT", "--offset-ms="}, 2, "--offset-ms: '' is not a whole number"},
    {"a time of 60 seconds", {"IN", "OUT", "--press", "end@0:60"}, 2, "is not start@FRAME"},
    {"a fraction with a frame", {"IN", "OUT", "--press", "end@00:00:00.5:03"}, 2, "is not start@FRAME"},
    {"a frame beyond its second", {"IN", "OUT", "--press", "end@00:00:00:30"}, 2, "a second holds frames 0..29 here"},
    {"a range open at both ends", {"IN", "OUT", "--select", "-"}, 2, "is not FIRST:LAST"},
    {"a frame number in a time range", {"IN", "OUT", "--select", "5-"}, 2, "is not FIRST:LAST"},
    {"one file name", {"IN"}, 2, "render needs INPUT and OUTPUT"},
    {"picture not png", {"IN", "OUT", "--plot", "DIR/p.jpg"}, 2, "is not a .png file name"},
    {"picture over the input", {"IN", "OUT", "--plot", "DIR/in.png"}, 2, "would overwrite the input or the output"},
    {"picture over the output", {"IN", "DIR/out.png", "--plot", "DIR/out.png"}, 2, "would overwrite the input or the output"},
    // Refused only once the sound is rendered: the sound must not be left either.
    {"picture directory missing", {"IN", "OUT", "--plot", "DIR/no/p.png"}, 1, "p.png: cannot write there"},
};

// Turns a case's placeholder into a scratch path. Any other word is passed on unchanged.
// "DIR/./in.wav" becomes a path to in.wav with an extra "./", so it is the input under another
// name.
std::string Expand(const std::string& word, const ScratchDirectory& scratch) {
  if (word == "IN") return scratch.Path("in.wav");
  if (word == "OUT") return scratch.Path("out.wav");
  // Path(".") ends in "/."; cutting those two characters leaves the scratch folder itself.
  if (word == "DIR") return scratch.Path(".").substr(0, scratch.Path(".").size() - 2);
  // A word that starts with "DIR/" is the rest of it taken inside the scratch folder.
  if (word.rfind("DIR/", 0) == 0) return scratch.Path(word.substr(4));
  return word;
}

// Creates every file the cases refer to. link.wav and in.png are hard links to in.wav, sharing its
// data, so they must be caught as the input itself. folder.wav is a directory that has a sound
// file's name.
void MakeInputs(const ScratchDirectory& scratch) {
  // One second at 30000/1001: 30 frames (0..29).
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 2, 1.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // A valid WAV with no samples, which reaches "holds no sound" rather than "cannot be read".
  WriteSoundFile(scratch.Path("silent0.wav"), AudioData{8000, 2, {}}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::ofstream(scratch.Path("text.wav")) << "not a sound file\n";
  // A file of zero bytes.
  std::ofstream(scratch.Path("empty.wav"));
  ASSERT_EQ(link(scratch.Path("in.wav").c_str(), scratch.Path("link.wav").c_str()), 0);
  ASSERT_EQ(link(scratch.Path("in.wav").c_str(), scratch.Path("in.png").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.Path("folder.wav").c_str(), 0777), 0);
}

// A fresh scratch folder for each case keeps one case's files from hiding another's leftovers.
TEST(BrisdaleRenderErrors, OneLineNonzeroExitNothingWritten) {
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    MakeInputs(scratch);
    // Comparing the folder's listing before and after catches an output, temporary or partial file
    // that a refused run leaves behind.
    const std::vector<std::string> before = scratch.Entries();
    // The input's bytes are kept, so a case that names the input as the output also shows that the
    // input was not touched.
    const std::string inputBytes = FileBytes(scratch.Path("in.wav"));

    std::vector<std::string> args = {"render"};
    for (const std::string& word : c.args) args.push_back(Expand(word, scratch));
    const ProgramRun run = RunBrisdale(args);

    // c.says need only be part of the message, so it can leave out the path that each scratch
    // folder makes different.
    ExpectRefusal(run, c.status, c.says);
    EXPECT_EQ(scratch.Entries(), before);
    EXPECT_EQ(FileBytes(scratch.Path("in.wav")), inputBytes);
  }
}

// A refusal that comes only after the input has been read leaves an existing output
// file as it was.
TEST(BrisdaleRenderErrors, ExistingOutputSurvivesALateRefusal) {
  // One folder serves both presses, so the old output must come through two refused runs in a row.
  ScratchDirectory scratch;
  MakeInputs(scratch);
  std::ofstream(scratch.Path("out.wav")) << "the old output";
  // start@40 lies past frame 29, and end@-1 is below frame 0. Only a nonzero exit is required for
  // them.
  for (const char* press : {"start@40", "end@-1"}) {
    SCOPED_TRACE(press);
    const ProgramRun run = RunBrisdale(
        {"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--press", press});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(FileBytes(scratch.Path("out.wav")), "the old output");
  }
}

TEST(BrisdaleRenderErrors, OutputThroughASymlinkToTheInputIsRefused) {
  ScratchDirectory scratch;
  MakeInputs(scratch);
  // alias.wav is a symbolic link to in.wav, so writing through it would overwrite the input. The
  // input check must therefore follow the link, not just compare names.
  ASSERT_EQ(symlink(scratch.Path("in.wav").c_str(), scratch.Path("alias.wav").c_str()), 0);
  const std::string inputBytes = FileBytes(scratch.Path("in.wav"));
  const ProgramRun run = RunBrisdale({"render", scratch.Path("in.wav"), scratch.Path("alias.wav")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("is the input file"), std::string::npos) << run.errors;
  EXPECT_EQ(FileBytes(scratch.Path("in.wav")), inputBytes);
}

}  // namespace
