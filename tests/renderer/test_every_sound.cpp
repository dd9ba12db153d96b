// Every sound a user has: more channels than two, sound without a picture in any file
// FFmpeg reads, and sound files FFmpeg writes. Inputs are made with ffmpeg at test time
// and outputs judged by decoding them with ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/renderer/sync_clips.h"

namespace {

// The settings every render of a case gets: a shift, ramps and two presses, so that
// every stage of the plug-in shapes each channel.
const std::vector<std::string> kShaping = {"--offset-ms", "-37", "--select", "3:20",   "--front", "4",  "--back",
                                           "2",           "--press", "start@6", "--press", "end@18", "--quiet"};

std::vector<std::string> RenderArgs(const std::string& input, const std::string& output) {
  std::vector<std::string> args = {"render", input, output};
  args.insert(args.end(), kShaping.begin(), kShaping.end());
  return args;
}

// What ffprobe says of the first audio stream: "channels=6\nchannel_layout=5.1\n".
std::string Probe(const std::string& path, const std::string& entries) {
  const ProgramRun run = RunProgram("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", entries,
                                                "-of", "default=noprint_wrappers=1", path});
  EXPECT_EQ(run.status, 0) << run.errors;
  return run.output;
}

// One channel of interleaved samples.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
  std::vector<int16_t> one;
  for (size_t i = channel; i < interleaved.size(); i += channels) one.push_back(interleaved[i]);
  return one;
}

// A filter graph of `channels` channels (up to six) of different sound each (tones,
// noise), so that a channel rendered in another's place shows, joined into `layout`
// as the stream [s].
std::string DistinctChannels(int channels, const std::string& layout) {
  const char* const sounds[] = {"sine=f=440", "sine=f=550", "anoisesrc=a=0.3", "sine=f=660",
                                "anoisesrc=a=0.2:c=pink", "sine=f=990"};
  std::string graph;
  std::string joined;
  for (int i = 0; i < channels; ++i) {
    const std::string label = "[c" + std::to_string(i) + "]";
    graph += std::string(sounds[i]) + ":r=48000:d=1" + label + ";";
    joined += label;
  }
  return graph + joined + "join=inputs=" + std::to_string(channels) + ":channel_layout=" + layout + "[s]";
}

TEST(EverySound, EachPairOfChannelsGetsWhatAStereoRenderOfItGets) {
  struct Case {
    const char* name;
    const char* layout;     // ffmpeg's name of the input's layout
    int channels;
    const char* extension;  // of the input and the output
    bool video;
    const char* codec;      // the input's lossless sound codec
  };
  const Case cases[] = {
      {"5.1 WAV", "5.1(side)", 6, "wav", false, "pcm_s16le"},
      {"5.1 FLAC in Matroska with a picture", "5.1", 6, "mkv", true, "flac"},
      {"three channels: the last one alone", "3.0", 3, "wav", false, "pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = scratch.Path(std::string("in.") + c.extension);
    const std::string graph = DistinctChannels(c.channels, c.layout);
    std::vector<std::string> make = {"-filter_complex", graph};
    if (c.video) make = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-filter_complex", graph, "-map", "0:v",
                         "-c:v", "ffv1"};
    make.insert(make.end(), {"-map", "[s]", "-c:a", c.codec, input});
    ASSERT_TRUE(RunFfmpeg(make));
    const std::string output = scratch.Path("out" + std::to_string(c.channels) + "." + c.extension);
    std::vector<std::string> args = RenderArgs(input, output);
    args.insert(args.end(), {"--plot", scratch.Path("out.png")});  // a lane of each channel
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(FileBytes(scratch.Path("out.png")).rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(Probe(output, "stream=channels,channel_layout"), Probe(input, "stream=channels,channel_layout"));
    const std::vector<int16_t> rendered = DecodeWithFfmpeg(output);

    for (int first = 0; first < c.channels; first += 2) {
      const int taken = std::min(2, c.channels - first);
      SCOPED_TRACE("channels from " + std::to_string(first));
      const std::string pair = scratch.Path("pair" + std::to_string(first) + "." + c.extension);
      const std::string pan = taken == 2 ? "pan=stereo|c0=c" + std::to_string(first) + "|c1=c" +
                                               std::to_string(first + 1)
                                         : "pan=mono|c0=c" + std::to_string(first);
      ASSERT_TRUE(RunFfmpeg({"-i", input, "-map", "0", "-c:v", "copy", "-af", pan, "-c:a", c.codec, pair}));
      const std::string pairOutput = scratch.Path("pair-out" + std::to_string(first) + "." + c.extension);
      const ProgramRun pairRun = RunBrisdale(RenderArgs(pair, pairOutput));
      ASSERT_EQ(pairRun.status, 0) << pairRun.errors;
      const std::vector<int16_t> expected = DecodeWithFfmpeg(pairOutput);
      for (int k = 0; k < taken; ++k) {
        EXPECT_EQ(Channel(rendered, c.channels, first + k), Channel(expected, taken, k)) << "channel " << first + k;
      }
    }
  }
}

// Where a burst of sound starts in the first channel, samples from the start.
int64_t BurstStart(const std::vector<int16_t>& samples, int channels) {
  for (size_t i = 0; i < samples.size(); i += channels) {
    if (std::abs(samples[i]) > 3000) return static_cast<int64_t>(i / channels);
  }
  return -1;
}

// A WAV of silence with a 1 kHz burst at 0.5 s and at 1.5 s.
std::string WriteBursts(const ScratchDirectory& scratch, const std::string& name, int channels) {
  const std::string path = scratch.Path(name);
  EXPECT_TRUE(RunFfmpeg({"-f", "lavfi", "-i",
                         "aevalsrc='if(between(t,0.5,0.52)+between(t,1.5,1.52),0.6*sin(2*PI*1000*t),0)':s=48000:d=2",
                         "-ac", std::to_string(channels), "-c:a", "pcm_s16le", path}));
  return path;
}

TEST(EverySound, SoundFilesOfFfmpegDecodeFromSampleZero) {
  struct Case {
    const char* extension;
    const char* codec;  // what ffprobe reads in the output
    int channels;
  };
  const Case cases[] = {{"m4a", "aac", 2}, {"mp3", "mp3", 2}, {"opus", "opus", 2}, {"m4a", "aac", 1},
                        {"opus", "opus", 1}};
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + ", " + std::to_string(c.channels) + " channels");
    const std::string input = WriteBursts(scratch, "in" + std::to_string(c.channels) + ".wav", c.channels);
    const std::string output = scratch.Path("out" + std::to_string(c.channels) + "." + c.extension);
    const ProgramRun run = RunBrisdale({"render", input, output, "--offset-ms", "100", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Probe(output, "stream=codec_name,channels"),
              std::string("codec_name=") + c.codec + "\nchannels=" + std::to_string(c.channels) + "\n");
    const int64_t burst = BurstStart(DecodeWithFfmpeg(input), c.channels);
    // The decoded sound's lag against the input, beyond the 100 ms asked: within 1 ms.
    EXPECT_NEAR(static_cast<double>(BurstStart(DecodeWithFfmpeg(output), c.channels)),
                static_cast<double>(burst + 4800), 48);
  }
}

TEST(EverySound, SoundWithoutAPictureIsAnInputAndAReference) {
  struct Case {
    const char* extension;
    const char* codec;
  };
  const Case cases[] = {{"m4a", "aac"}, {"aac", "aac"}, {"opus", "libopus"}, {"wma", "wmav2"}, {"mka", "flac"}};
  ScratchDirectory scratch;
  WriteReferenceSound(scratch.Path("reference.wav"), SoundKind::Busy, 6, 48000);
  const std::string clip = WriteLaggingClip(scratch.Path("clip"), SoundKind::Busy, 6, -0.0426, -20, kLossless);
  const std::string bursts = WriteBursts(scratch, "bursts.wav", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    // As an input: the output is the input as ffmpeg decodes it, 100 ms later, sample for sample.
    const std::string input = scratch.Path(std::string("in.") + c.extension);
    ASSERT_TRUE(RunFfmpeg({"-i", bursts, "-c:a", c.codec, input}));
    const std::string output = scratch.Path(std::string("out-") + c.extension + ".wav");
    const ProgramRun run = RunBrisdale({"render", input, output, "--offset-ms", "100", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<int16_t> decoded = DecodeWithFfmpeg(input);
    const std::vector<int16_t> rendered = DecodeWithFfmpeg(output);
    ASSERT_EQ(rendered.size(), decoded.size());
    const size_t shift = 2 * 4800;
    EXPECT_TRUE(std::equal(rendered.begin() + shift, rendered.end(), decoded.begin()));

    // As a reference: its sound as ffmpeg decodes it lies where the encoder put it,
    // so the lag found is the clip's against the sound that ffmpeg decodes.
    const std::string reference = scratch.Path(std::string("reference.") + c.extension);
    ASSERT_TRUE(RunFfmpeg({"-i", scratch.Path("reference.wav"), "-c:a", c.codec, reference}));
    const int64_t encoderShift = BurstStart(DecodeWithFfmpeg(input), 2) - BurstStart(DecodeWithFfmpeg(bursts), 2);
    const ProgramRun measured = RunBrisdale({"measure", clip, "--reference", reference, "--json"});
    ASSERT_EQ(measured.status, 0) << measured.errors;
    std::smatch lag;
    ASSERT_TRUE(std::regex_search(measured.output, lag, std::regex("\"lagMs\": (-?[0-9.]+)"))) << measured.output;
    EXPECT_NEAR(std::stod(lag[1]), -42.6 - static_cast<double>(encoderShift) / 48.0, 0.5);
  }
}

TEST(EverySound, EveryAudioStreamIsRenderedAsEachWouldBeAlone) {
  for (const char* container : {"mkv", "mp4"}) {
    SCOPED_TRACE(container);
    ScratchDirectory scratch;
    ClipRecipe recipe = std::string(container) == "mkv" ? Clip("mkv", "ffv1", "flac") : Clip("mp4", "libx264", "aac");
    recipe.audioStreams = 2;
    const std::string input = MakeClip(scratch.path(), "in", recipe);
    const std::string output = scratch.Path(std::string("all.") + container);
    std::vector<std::string> args = RenderArgs(input, output);
    args.insert(args.end(), {"--audio-stream", "all"});
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(StreamPackets(output, "0:v:0"), StreamPackets(input, "0:v:0"));
    for (int track = 0; track < 2; ++track) {
      SCOPED_TRACE("audio stream " + std::to_string(track + 1));
      const std::string alone = scratch.Path("alone" + std::to_string(track) + "." + container);
      std::vector<std::string> aloneArgs = RenderArgs(input, alone);
      aloneArgs.insert(aloneArgs.end(), {"--audio-stream", std::to_string(track + 1)});
      const ProgramRun aloneRun = RunBrisdale(aloneArgs);
      ASSERT_EQ(aloneRun.status, 0) << aloneRun.errors;
      EXPECT_EQ(DecodeWithFfmpeg(output, track), DecodeWithFfmpeg(alone, track));
    }
  }
}

}  // namespace
