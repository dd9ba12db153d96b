// What a render leaves alone: every stream but the rendered sound keeps its packets,
// times and disposition; chapters, attachments, cover art, timecode and data tracks,
// and the container's and streams' tags stay as they were, render after render.
// The files are made with the ffmpeg program as phones, cameras and editors make them,
// and judged with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> Probe(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-show_data_hash", "md5"};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramRun run = RunProgram("ffprobe", all);
  EXPECT_EQ(run.status, 0) << run.errors;
  return Lines(run.output);
}

// A broadcast WAV keeps its description, originator, time reference and its whole
// coding history, however long, to which each render adds libsndfile's line.
TEST(StreamsKept, BroadcastWaveRenderAfterRender) {
  ScratchDirectory scratch;
  std::string history;
  for (int i = 1; i <= 6; ++i) history += "A=PCM,F=48000,W=24,M=stereo,T=Field recorder take " + std::to_string(i) + "\r\n";
  const std::string input = scratch.Path("in.wav");
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-t", "0.5", "-i", "sine=f=440:sample_rate=48000", "-ac", "2", "-c:a",
                         "pcm_s16le", "-write_bext", "1", "-metadata", "description=Scene 12 take 3", "-metadata",
                         "originator=Recorder", "-metadata", "time_reference=172800000", "-metadata",
                         "coding_history=" + history, input}));
  std::string previous = input;
  for (int render = 1; render <= 3; ++render) {
    const std::string output = scratch.Path(std::to_string(render) + ".wav");
    const ProgramRun run = RunBrisdale({"render", previous, output, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    previous = output;
  }
  const std::vector<std::string> tags = Probe({"-show_entries", "format_tags", "-of", "flat", previous});
  for (const std::string& kept : {std::string("format.tags.comment=\"Scene 12 take 3\""),
                                  std::string("format.tags.encoded_by=\"Recorder\""),
                                  std::string("format.tags.time_reference=\"172800000\"")}) {
    EXPECT_NE(std::find(tags.begin(), tags.end(), kept), tags.end()) << kept;
  }
  const ProgramRun probe = RunProgram("ffprobe", {"-v", "error", "-show_entries", "format_tags=coding_history",
                                                  "-of", "default=noprint_wrappers=1:nokey=1", previous});
  EXPECT_EQ(probe.output.rfind(history, 0), 0u) << probe.output;
  size_t lines = 0;
  for (size_t at = probe.output.find("T=libsndfile-"); at != std::string::npos;
       at = probe.output.find("T=libsndfile-", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << probe.output;
}

// Sound files that cannot hold a broadcast chunk say that it is left out.
TEST(StreamsKept, BroadcastInfoANewFormatCannotHoldIsNamed) {
  ScratchDirectory scratch;
  const std::string input = scratch.Path("in.wav");
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-t", "0.2", "-i", "sine=f=440:sample_rate=48000", "-c:a", "pcm_s16le",
                         "-write_bext", "1", "-metadata", "time_reference=4800", input}));
  const ProgramRun run = RunBrisdale({"render", input, scratch.Path("out.flac"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(Contains(run.errors, "brisdale: warning: the input's broadcast information")) << run.errors;
  EXPECT_TRUE(Contains(run.errors, "left out of the FLAC")) << run.errors;
}

}  // namespace
