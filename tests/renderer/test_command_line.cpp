// The forms the commands' options take: values after '=' or in the next word, no
// option given twice (but those that add up), the time forms and open ranges; the
// JSON that scripts get for a failure; and the demo's help.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "tests/renderer/renderer_fixture.h"

namespace {

struct AcceptedCase {
  const char* name;
  std::vector<std::string> args;  // after "render IN OUT"
  std::vector<std::string> says;  // parts of the --json summary
};

// Each form on a 10-second sound file at the default 30000/1001 (300 frames, frame k
// starting at k * 1.001 / 30 s), as the dry run resolves it.
TEST(RenderCommandLine, AcceptsEveryForm) {
  const AcceptedCase cases[] = {
      {"value after =", {"--select=5:40", "--offset-ms=-20"}, {"\"first\": 5, \"last\": 40", "\"requestedOffsetMs\": -20"}},
      {"HH:MM:SS range", {"--select", "00:00:02-00:00:03"}, {"\"first\": 59, \"last\": 89"}},
      {"MM:SS range", {"--select", "0:02-0:03.5"}, {"\"first\": 59, \"last\": 104"}},
      {"range open at its end", {"--select", "5.0-"}, {"\"first\": 149, \"last\": 299"}},
      {"range open at its start", {"--select", "-0:01"}, {"\"first\": 0, \"last\": 29"}},
      {"frames within seconds", {"--select", "00:00:01:00-00:00:02:00"}, {"\"first\": 30, \"last\": 59"}},
      {"press at a frame within a second", {"--press", "end@00:00:01:03"}, {"\"frame\": 33"}},
      {"press at MM:SS", {"--press=start@0:05"}, {"\"frame\": 149"}},
      {"presses add up", {"--press", "start@3", "--press", "end@9"}, {"\"frame\": 3", "\"frame\": 9"}},
      {"unsaved frames add up", {"--unsaved", "1", "--unsaved=2,3"}, {"\"dryRun\": true"}},
      {"frame rate after =", {"--fps=25", "--select=0:24"}, {"\"videoRate\": 25", "\"first\": 0, \"last\": 24"}},
      {"short -y", {"-y"}, {"\"dryRun\": true"}},
  };
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 10.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"render", scratch.Path("in.wav"), scratch.Path("out.wav"), "--dry-run", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const std::string& part : c.says) EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run.output;
  }
}

struct JsonFailure {
  const char* name;
  std::vector<std::string> args;  // IN stands for a readable sound file, DIR for the scratch folder
  int status;
  const char* says;
};

// With --json, every failure is also one JSON object on standard output, whatever stage
// it comes from: the command line, opening the input, or the render.
TEST(RenderCommandLine, JsonSaysEveryFailure) {
  const JsonFailure cases[] = {
      {"render: unknown option", {"render", "IN", "DIR/out.wav", "--json", "--loud"}, 2, "unknown option --loud"},
      {"render: missing input", {"render", "DIR/none.wav", "DIR/out.wav", "--json"}, 1, "No such file or directory"},
      {"render: frame outside", {"render", "IN", "DIR/out.wav", "--json", "--select", "0:9999"}, 2, "is outside the edit"},
      {"render: output exists", {"render", "IN", "IN2", "--json"}, 1, "exists; nothing was written"},
      {"measure: twice", {"measure", "IN", "--json", "--search-ms", "5", "--search-ms=6"}, 2, "--search-ms is given twice"},
      {"measure: missing clip", {"measure", "DIR/none.mkv", "--json"}, 1, "No such file or directory"},
  };
  ScratchDirectory scratch;
  WriteSoundFile(scratch.Path("in.wav"), TestSound(8000, 1, 1.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteSoundFile(scratch.Path("in2.wav"), TestSound(8000, 1, 1.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const JsonFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& word : c.args) {
      args.push_back(word == "IN" ? scratch.Path("in.wav")
                     : word == "IN2" ? scratch.Path("in2.wav")
                     : word.rfind("DIR/", 0) == 0 ? scratch.Path(word.substr(4))
                                                  : word);
    }
    const ProgramRun run = RunBrisdale(args);
    EXPECT_EQ(run.status, c.status);
    // One JSON object with the message under "error" (a measurement's also names its method).
    EXPECT_EQ(run.output.front(), '{') << run.output;
    EXPECT_TRUE(Contains(run.output, "\"error\": \"")) << run.output;
    EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
    EXPECT_EQ(run.output.back(), '\n');
    EXPECT_EQ(run.errors.rfind("brisdale: ", 0), 0u) << run.errors;
  }
}

TEST(DemoCommandLine, HelpAndRefusals) {
  for (const char* help : {"--help", "-h"}) {
    const ProgramRun run = RunBrisdale({"demo", help});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.output, "usage: brisdale demo [OUTDIR] [--overwrite]")) << run.output;
  }
  ExpectRefusal(RunBrisdale({"demo", "a", "b"}), 2, "demo takes at most one argument");
  ExpectRefusal(RunBrisdale({"demo", "a", "--loud"}), 2, "unknown option --loud");
  ExpectRefusal(RunBrisdale({"demo", "a", "-y", "--overwrite"}), 2, "--overwrite is given twice");
}

}  // namespace
