// The host's window on the edit's sound: it serves what the reader gives, reads ahead
// as far as asked, and a read of sound it has let go of is a fault, never wrong sound.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "media/edit_sound.h"
#include "media/media_input.h"
#include "renderer/sound_window.h"
#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

TEST(SoundWindow, ServesTheEditAndRefusesWhatItLetGo) {
  ScratchDirectory scratch;
  const AudioData sound = TestSound(8000, 2, 5.0);
  WriteSoundFile(scratch.Path("in.wav"), sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const MediaInput input = OpenForTest(scratch.Path("in.wav"));
  std::string error;
  EditSoundReader reader;
  ASSERT_TRUE(reader.Open(input, 0, error)) << error;
  SoundWindow window(reader, 2, 0);
  std::vector<int16_t> seen;
  window.onIntake = [&](const int16_t* samples, int64_t frames) { seen.insert(seen.end(), samples, samples + frames * 2); };

  auto serve = [&](int64_t first, int32_t count) {
    std::vector<int16_t> out(static_cast<size_t>(count) * 2, 1);
    window.Serve(first, count, out.data());
    return out;
  };
  auto expected = [&](int64_t first, int32_t count) {
    return std::vector<int16_t>(sound.samples.begin() + first * 2, sound.samples.begin() + (first + count) * 2);
  };
  // Far ahead, then back within what it holds.
  EXPECT_EQ(serve(20000, 300), expected(20000, 300));
  EXPECT_EQ(serve(100, 50), expected(100, 50));
  window.Release(15000);
  EXPECT_EQ(serve(15000, 1000), expected(15000, 1000));
  // Reading on moves what it keeps to the front of its buffer; that still serves.
  EXPECT_EQ(serve(22000, 500), expected(22000, 500));
  EXPECT_EQ(serve(15000, 1000), expected(15000, 1000));
  // Nothing asked, into no buffer (a frame shorter than a sample): nothing done.
  window.Serve(15000, 0, nullptr);
  window.Serve(10, 0, nullptr);
  EXPECT_FALSE(window.faulted());
  // Behind what it holds: silence and a fault that says where.
  EXPECT_EQ(serve(14999, 10), std::vector<int16_t>(20, 0));
  EXPECT_TRUE(window.faulted());
  EXPECT_NE(window.fault().find("sample 14999"), std::string::npos) << window.fault();
  // Every sample read was seen once, in order, as the window took it in.
  EXPECT_EQ(seen, expected(0, static_cast<int32_t>(reader.position())));
  // Past the edit's end: a fault too.
  SoundWindow fresh(reader, 2, reader.position());
  std::vector<int16_t> out(20, 1);
  fresh.Serve(40000 - 5, 10, out.data());
  EXPECT_TRUE(fresh.faulted());
  EXPECT_EQ(out, std::vector<int16_t>(20, 0));
}

}  // namespace
