/*
 * Builds small test clips by running the ffmpeg program on generated (lavfi) picture and sound,
 * and reads back ffmpeg's own account of a file: decoded samples, packet lines and the first
 * picture's time. RunFfmpeg is the single way in for every other ffmpeg call here. MakeClip turns
 * a ClipRecipe into one ffmpeg command line, and AppendClipToStream reuses it with a time offset.
 * DecodeOnPictureClock first asks ffprobe for the earliest video time, then shifts the sound by
 * it.
 */
#include "tests/media/clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "media/media_input.h"
#include "tests/common/test_files.h"

bool RunFfmpeg(const std::vector<std::string>& args, std::string* output) {
  // "-v error" keeps ffmpeg's stderr to real failures, and "-y" lets a clip overwrite one of the
  // same name.
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramRun run = RunProgram("ffmpeg", all);
  // ffmpeg's own account of a failure, in the test's log.
  std::fputs(run.errors.c_str(), stderr);
  if (output != nullptr) *output = run.output;
  return run.status == 0;
}

namespace {

// Fixed six decimals, so ffmpeg never sees exponent notation: 0.32 becomes "0.320000".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

// Only these five fields are set; the rest keep ClipRecipe's defaults.
ClipRecipe Clip(const std::string& container, const std::string& video, const std::string& audio,
              const std::string& rate, double seconds) {
  ClipRecipe recipe;
  recipe.container = container;
  recipe.video = video;
  recipe.audio = audio;
  recipe.rate = rate;
  recipe.seconds = seconds;
  return recipe;
}

std::string MakeClip(const std::string& directory, const std::string& name, const ClipRecipe& recipe) {
  const std::string path = directory + "/" + name + "." + recipe.container;
  const std::string seconds = Number(recipe.seconds);
  // Any channel count other than 1 or 2 becomes 5.1.
  const std::string layout = recipe.channels == 1 ? "mono" : recipe.channels == 2 ? "stereo" : "5.1";
  // Input 0 is the picture, cut to the clip's length by -t.
  std::vector<std::string> args = {"-f", "lavfi", "-t", seconds, "-i",
                                    "testsrc=size=64x48:rate=" + recipe.rate};
  // The if term is 0.7 while the time within each period is under 0.001 s, which is 48 samples at
  // 48000 Hz. The escaped commas keep the filter graph from splitting the expression.
  const std::string sound = "aevalsrc='0.1*sin(2*PI*(300+200*t)*t)+if(lt(mod(t\\," + Number(kClickPeriodSeconds) +
                            ")\\,0.001)\\,0.7\\,0)':s=" + std::to_string(recipe.sampleRate) + ":c=" + layout;
  const std::string tone = "aevalsrc='0.2*sin(2*PI*1000*t)':s=" + std::to_string(recipe.sampleRate) + ":c=" + layout;
  if (!recipe.audio.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-t", seconds, "-i", sound});
    // The steady tone becomes input 2, and only when sound is wanted.
    if (recipe.audioStreams > 1) args.insert(args.end(), {"-f", "lavfi", "-t", seconds, "-i", tone});
  }
  // Timestamps moved by filters: the later of picture and sound starts at the delay.
  std::string filters = "[0:v]" + (recipe.videoFilter.empty() ? "null" : recipe.videoFilter) + "," +
                        (recipe.audioDelay < 0 ? "setpts=PTS+" + Number(-recipe.audioDelay) + "/TB" : "null") + "[v]";
  // A positive delay moves the sound and a negative one moves the picture. With audioDelay -0.32,
  // the video gets PTS+0.320000/TB and the sound gets PTS+0.000000/TB.
  if (!recipe.audio.empty()) {
    filters += ";[1:a]asetpts=PTS+" + Number(recipe.audioDelay > 0 ? recipe.audioDelay : 0) + "/TB[a]";
  }
  args.insert(args.end(), {"-filter_complex", filters, "-map", "[v]"});
  if (!recipe.audio.empty()) {
    args.insert(args.end(), {"-map", "[a]"});
    // The second sound is mapped unfiltered, so it never takes the delay.
    if (recipe.audioStreams > 1) args.insert(args.end(), {"-map", "2:a"});
    args.insert(args.end(), {"-c:a", recipe.audio});
  }
  args.insert(args.end(), {"-c:v", recipe.video});
  // The extra options come after the codecs and before the path, so ffmpeg takes them as output
  // options.
  args.insert(args.end(), recipe.extra.begin(), recipe.extra.end());
  args.push_back(path);
  // On failure the test is marked failed, but the path is still returned.
  EXPECT_TRUE(RunFfmpeg(args)) << "ffmpeg could not make " << path;
  return path;
}

std::vector<int16_t> DecodeWithFfmpeg(const std::string& path, int audioIndex) {
  std::string raw;
  EXPECT_TRUE(RunFfmpeg({"-i", path, "-map", "0:a:" + std::to_string(audioIndex), "-f", "s16le", "-c:a",
                         "pcm_s16le", "-"},
                        &raw));
  // Two bytes per sample; an odd trailing byte is dropped.
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

void AppendClipToStream(const std::string& path, const ClipRecipe& recipe, double offsetSeconds) {
  ClipRecipe later = recipe;
  // The copy's timestamps start offsetSeconds later, through an output option.
  later.extra.insert(later.extra.end(), {"-output_ts_offset", Number(offsetSeconds)});
  const std::string directory = path.substr(0, path.rfind('/'));
  const std::string second = MakeClip(directory, "appended", later);
  // The second clip's bytes are written onto the end of the first, and then the second file is
  // deleted.
  std::ofstream(path, std::ios::binary | std::ios::app) << FileBytes(second);
  std::remove(second.c_str());
}

namespace {

// The first video packet's time on the file's clock: its presentation time, or where
// the container stores none (AVI), its decoding time.
double FirstPictureSeconds(const std::string& path) {
  const ProgramRun run = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "packet=pts_time,dts_time", "-of", "csv=p=0", path});
  EXPECT_EQ(run.status, 0) << run.errors;
  double first = 0;
  bool found = false;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    std::string time = line.substr(0, comma);
    // When there is no presentation time, the decoding time after the comma is used.
    if (time == "N/A" && comma != std::string::npos) time = line.substr(comma + 1);
    if (time.empty() || time == "N/A") continue;
    const double seconds = std::stod(time);
    // This takes the earliest time over all packets, not the first line, since packets come in
    // decoding order.
    first = found ? std::min(first, seconds) : seconds;
    found = true;
  }
  EXPECT_TRUE(found) << path << ": no video packet has a time";
  return first;
}

}  // namespace

std::vector<int16_t> DecodeOnPictureClock(const std::string& path) {
  // -copyts keeps the file's own times; the sound is moved by the first picture's
  // time, then aresample cuts or fills its start to time 0 and fills its jumps.
  const std::string filter =
      "asetpts=PTS-" + Number(FirstPictureSeconds(path)) + "/TB,aresample=async=1:first_pts=0";
  std::string raw;
  EXPECT_TRUE(RunFfmpeg({"-copyts", "-i", path, "-map", "0:a:0", "-af", filter, "-f", "s16le", "-c:a", "pcm_s16le",
                         "-"},
                        &raw));
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

std::string StreamPackets(const std::string& path, const std::string& stream) {
  std::string text;
  // -copyts: the timestamps as the file holds them, not moved to start at 0.
  EXPECT_TRUE(RunFfmpeg({"-copyts", "-i", path, "-map", stream, "-c", "copy", "-f", "framemd5", "-"}, &text));
  // Drop the comment lines, which name the file.
  std::istringstream lines(text);
  std::string line;
  std::string packets;
  while (std::getline(lines, line)) {
    // Empty lines are dropped along with the comments.
    if (!line.empty() && line[0] != '#') packets += line + "\n";
  }
  return packets;
}

MediaInput OpenForTest(const std::string& path, int audioStream) {
  InputRequest request;
  request.path = path;
  request.audioStream = audioStream;
  MediaInput input;
  std::string error;
  // On failure the error is reported, but the input is still returned.
  EXPECT_EQ(OpenMediaInput(request, input, error), MediaStatus::Ok) << error;
  return input;
}
