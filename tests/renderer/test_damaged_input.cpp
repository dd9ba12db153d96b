// Damaged videos: sound packets that cannot be decoded become silence of their length,
// with a warning that says where, until there are too many; timestamps that go
// backwards are the input's fault and are named as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

struct PacketPlace {
  int64_t position;  // of the Matroska block's contents: track number, time, flags, data
  int64_t size;
};

// Where each packet of a stream ("a", "v") lies in a Matroska file, as ffprobe finds it.
std::vector<PacketPlace> MatroskaPackets(const std::string& path, const std::string& stream) {
  const ProgramRun run = RunProgram("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                                "packet=pos,size", "-of", "csv=p=0", path});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::vector<PacketPlace> places;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    long long size = 0;
    long long position = 0;
    // "SIZE,POS", with a trailing comma where the packet has side data; blank lines between.
    if (std::sscanf(line.c_str(), "%lld,%lld", &size, &position) == 2) places.push_back({position, size});
  }
  return places;
}

// The block's header is 4 bytes for a track number below 128: the number, a 16-bit
// time relative to its cluster, the flags.
constexpr int64_t kBlockHeader = 4;

// Fills the data of these packets (indices into `places`) with 0xff bytes: no frame
// header of AAC or MP3 reads so, and the decoder refuses them.
void SpoilPackets(const std::string& path, const std::vector<PacketPlace>& places, const std::vector<size_t>& which) {
  std::string bytes = FileBytes(path);
  for (size_t index : which) {
    const PacketPlace& place = places.at(index);
    bytes.replace(place.position + kBlockHeader, place.size, std::string(place.size, '\xff'));
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Moves one block `milliseconds` earlier (the Matroska clusters here count in ms).
void MoveBlockEarlier(const std::string& path, const PacketPlace& place, int milliseconds) {
  std::string bytes = FileBytes(path);
  const size_t at = place.position + 1;
  const int time = static_cast<int16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
  const int moved = time - milliseconds;
  bytes[at] = static_cast<char>((moved >> 8) & 0xff);
  bytes[at + 1] = static_cast<char>(moved & 0xff);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The longest run of zero samples on the first channel: its start and length.
std::pair<size_t, size_t> LongestSilence(const AudioData& sound) {
  std::pair<size_t, size_t> longest{0, 0};
  size_t run = 0;
  for (size_t i = 0; i < sound.samples.size() / sound.channels; ++i) {
    run = sound.samples[i * sound.channels] == 0 ? run + 1 : 0;
    if (run > longest.second) longest = {i + 1 - run, run};
  }
  return longest;
}

struct LossyCodec {
  const char* encoder;
  size_t frameSamples;  // per packet
  size_t silentFrames;  // frames that decode to silence for the one lost
  size_t spoiltFrames;  // frames after which the sound is as it was
};
const LossyCodec kCodecs[] = {{"aac", 1024, 1, 3}, {"libmp3lame", 1152, 2, 8}};

// One packet in the middle that cannot be decoded: silence of exactly its length where
// it lay, the rest of the sound in place, a warning with its time, exit 0.
TEST(DamagedInput, OneBadPacketBecomesSilenceOfItsLength) {
  for (const LossyCodec& codec : kCodecs) {
    SCOPED_TRACE(codec.encoder);
    ScratchDirectory scratch;
    const std::string clip = MakeClip(scratch.path(), "in", Clip("mkv", "ffv1", codec.encoder, "25", 3.0));
    ASSERT_EQ(RunBrisdale({"render", clip, scratch.Path("clean.wav"), "--quiet"}).status, 0);
    const std::vector<PacketPlace> packets = MatroskaPackets(clip, "a");
    SpoilPackets(clip, packets, {packets.size() / 2});

    const ProgramRun run = RunBrisdale({"render", clip, scratch.Path("out.wav"), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const AudioData clean = ReadSoundFile(scratch.Path("clean.wav"));
    const AudioData out = ReadSoundFile(scratch.Path("out.wav"));
    ASSERT_EQ(out.samples.size(), clean.samples.size());
    const std::pair<size_t, size_t> silence = LongestSilence(out);
    // MP3's next frame takes part of its data from the lost one, and decodes to silence.
    EXPECT_EQ(silence.second, codec.frameSamples * codec.silentFrames);
    std::smatch said;
    ASSERT_TRUE(std::regex_search(run.errors, said,
                                  std::regex("in\\.mkv: damaged: 1 packet of sound could not be decoded \\(at ([0-9.]+) s\\)")))
        << run.errors;
    EXPECT_NEAR(std::stod(said[1]), static_cast<double>(silence.first) / out.sampleRate, 0.001);
    // Beyond the lost packet and those that decode without its overlap or its share of
    // data, the sound is where it was.
    const size_t channels = static_cast<size_t>(out.channels);
    const size_t after = (silence.first + codec.spoiltFrames * codec.frameSamples) * channels;
    EXPECT_TRUE(std::equal(out.samples.begin() + after, out.samples.end(), clean.samples.begin() + after));
    EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.begin() + silence.first * channels / 2,
                           clean.samples.begin()));
  }
}

// Too much damage is refused, named as damage of the input, with nothing written.
TEST(DamagedInput, HeavyDamageIsRefused) {
  ScratchDirectory scratch;
  const std::string clip = MakeClip(scratch.path(), "in", Clip("mkv", "ffv1", "aac", "25", 3.0));
  const std::vector<PacketPlace> packets = MatroskaPackets(clip, "a");
  std::vector<size_t> every4th;  // a quarter of the sound
  for (size_t i = 8; i < packets.size(); i += 4) every4th.push_back(i);
  SpoilPackets(clip, packets, every4th);
  for (const char* output : {"out.wav", "out.mkv"}) {
    SCOPED_TRACE(output);
    const ProgramRun run = RunBrisdale({"render", clip, scratch.Path(output)});
    ExpectRefusal(run, 1, "in.mkv: the sound is damaged:");
    EXPECT_TRUE(Contains(run.errors, "more than 5 % of the sound")) << run.errors;
  }
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.mkv"});
}

// A copied stream whose timestamps go back: the input is damaged, not the output
// unwritable.
TEST(DamagedInput, TimestampsGoingBackBlameTheInput) {
  ScratchDirectory scratch;
  const std::string clip = MakeClip(scratch.path(), "in", Clip("mkv", "ffv1", "flac", "25", 2.0));
  MoveBlockEarlier(clip, MatroskaPackets(clip, "v").at(30), 300);
  const ProgramRun run = RunBrisdale({"render", clip, scratch.Path("out.mkv")});
  ExpectRefusal(run, 1, "in.mkv: damaged: the timestamps of stream 0 go backwards at 0.9");
  EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.mkv"});
}

}  // namespace
