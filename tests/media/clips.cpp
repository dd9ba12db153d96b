#include "tests/media/clips.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "media/media_input.h"

bool RunFfmpeg(const std::vector<std::string>& args, std::string* output) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> argv;
    static char program[] = "ffmpeg";
    static char quiet[] = "-v";
    static char level[] = "error";
    static char yes[] = "-y";
    argv.push_back(program);
    argv.push_back(quiet);
    argv.push_back(level);
    argv.push_back(yes);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp("ffmpeg", argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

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
  const std::string layout = recipe.channels == 1 ? "mono" : recipe.channels == 2 ? "stereo" : "5.1";
  std::vector<std::string> args = {"-f", "lavfi", "-t", seconds, "-i",
                                    "testsrc=size=64x48:rate=" + recipe.rate};
  const std::string sound = "aevalsrc='0.1*sin(2*PI*(300+200*t)*t)+if(lt(mod(t\\," + Number(kClickPeriodSeconds) +
                            ")\\,0.001)\\,0.7\\,0)':s=" + std::to_string(recipe.sampleRate) + ":c=" + layout;
  const std::string tone = "aevalsrc='0.2*sin(2*PI*1000*t)':s=" + std::to_string(recipe.sampleRate) + ":c=" + layout;
  if (!recipe.audio.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-t", seconds, "-i", sound});
    if (recipe.audioStreams > 1) args.insert(args.end(), {"-f", "lavfi", "-t", seconds, "-i", tone});
  }
  // Timestamps moved by filters: the later of picture and sound starts at the delay.
  std::string filters = "[0:v]" + (recipe.videoFilter.empty() ? "null" : recipe.videoFilter) + "," +
                        (recipe.audioDelay < 0 ? "setpts=PTS+" + Number(-recipe.audioDelay) + "/TB" : "null") + "[v]";
  if (!recipe.audio.empty()) {
    filters += ";[1:a]asetpts=PTS+" + Number(recipe.audioDelay > 0 ? recipe.audioDelay : 0) + "/TB[a]";
  }
  args.insert(args.end(), {"-filter_complex", filters, "-map", "[v]"});
  if (!recipe.audio.empty()) {
    args.insert(args.end(), {"-map", "[a]"});
    if (recipe.audioStreams > 1) args.insert(args.end(), {"-map", "2:a"});
    args.insert(args.end(), {"-c:a", recipe.audio});
  }
  args.insert(args.end(), {"-c:v", recipe.video});
  args.insert(args.end(), recipe.extra.begin(), recipe.extra.end());
  args.push_back(path);
  EXPECT_TRUE(RunFfmpeg(args)) << "ffmpeg could not make " << path;
  return path;
}

std::vector<int16_t> DecodeWithFfmpeg(const std::string& path, int audioIndex) {
  std::string raw;
  EXPECT_TRUE(RunFfmpeg({"-i", path, "-map", "0:a:" + std::to_string(audioIndex), "-f", "s16le", "-c:a",
                         "pcm_s16le", "-"},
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
  EXPECT_EQ(OpenMediaInput(request, input, error), MediaStatus::Ok) << error;
  return input;
}
