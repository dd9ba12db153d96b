// `brisdale measure` on recordings that are hard to get right, made at run time: a
// clap at a frame the user points at, a pattern that repeats with a lag beyond half
// its period, sound whose clock drifts against the reference's, and recordings that
// hold no measurable lag at all (strobes on a beat, a noisy picture, flashes without
// beeps). Each case prints what it reached; none may give a lag it is not sure of.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <regex>

#include "media/generated_clip.h"
#include "renderer/measure_command.h"
#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/renderer/sync_clips.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// From -1 to 1, the same for the same n and seed.
double Random(uint64_t n, uint64_t seed) {
  return static_cast<double>(Hash(n + (seed << 40)) >> 11) / 4503599627370496.0 - 1;
}

// ---- Sounds, at t seconds -------------------------------------------------------------

// A hand clap: a burst of noise that dies away within 30 ms.
double Clap(double t, int64_t sample) {
  return t < 0 || t > 0.2 ? 0 : 0.7 * std::exp(-t / 0.03) * Random(static_cast<uint64_t>(sample), 3);
}

// A kick drum: a falling 60 Hz tone with a click.
double Kick(double t) {
  if (t < 0 || t > 0.3) return 0;
  return 0.6 * std::exp(-t / 0.08) * std::sin(2 * kPi * (60 * t + 40 * (1 - std::exp(-t / 0.02)) * 0.02));
}

// Speech-like syllables: voiced stretches of 80 to 200 ms at 100 to 220 Hz with a few
// harmonics, about four a second, at changing levels.
double Speech(double t, double level) {
  const int64_t slot = static_cast<int64_t>(std::floor(t / 0.25));
  double value = 0;
  for (int64_t s = slot - 1; s <= slot; ++s) {
    const uint64_t key = static_cast<uint64_t>(s + 1000);
    const double start = static_cast<double>(s) * 0.25 + 0.1 * (Random(key, 5) + 1) / 2;
    const double length = 0.08 + 0.12 * (Random(key, 6) + 1) / 2;
    const double within = t - start;
    if (within < 0 || within > length) continue;
    const double pitch = 100 + 120 * (Random(key, 7) + 1) / 2;
    const double envelope = std::sin(kPi * within / length) * level * (0.5 + 0.5 * (Random(key, 8) + 1) / 2);
    for (int h = 1; h <= 5; ++h) value += envelope / h * std::sin(2 * kPi * pitch * h * within);
  }
  return value;
}

double Floor(int64_t sample) { return 0.0005 * Random(static_cast<uint64_t>(sample), 9); }

// ---- Clips ------------------------------------------------------------------------------

struct ClipMaker {
  int32_t videoRate = 30000;
  int32_t videoScale = 1001;
  double seconds = 8;
  std::vector<int64_t> whiteFrames;  // frames shown all white
  bool noisePicture = false;         // every pixel random on every frame
  std::function<double(double t, int64_t sample)> sound;
};

std::string WriteClip(const std::string& pathWithoutExtension, const ClipMaker& maker, const ClipFormat& format) {
  GeneratedClip clip;
  clip.path = pathWithoutExtension + format.extension;
  clip.videoEncoder = format.videoEncoder;
  clip.audioEncoder = format.audioEncoder;
  clip.videoRate = maker.videoRate;
  clip.videoScale = maker.videoScale;
  clip.width = 160;
  clip.height = 90;
  clip.frameCount = static_cast<int64_t>(std::ceil(maker.seconds * maker.videoRate / maker.videoScale));
  clip.soundLength = static_cast<int64_t>(maker.seconds * clip.sampleRate);
  SyncTestPattern still;
  clip.drawPicture = [&](int64_t frame, uint8_t* luma, int32_t stride) {
    const bool white = std::find(maker.whiteFrames.begin(), maker.whiteFrames.end(), frame) != maker.whiteFrames.end();
    if (!maker.noisePicture && !white) {
      DrawPatternPicture(still, frame, luma, clip.width, clip.height, stride);
      return;
    }
    for (int32_t y = 0; y < clip.height; ++y) {
      for (int32_t x = 0; x < clip.width; ++x) {
        const uint64_t pixel = static_cast<uint64_t>((frame * clip.height + y) * clip.width + x);
        luma[y * stride + x] = white ? 235 : static_cast<uint8_t>(128 + 127 * Random(pixel, 4));
      }
    }
  };
  clip.makeSound = [&](int64_t first, int32_t count, float* out) {
    for (int32_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(first + i) / clip.sampleRate;
      out[i] = static_cast<float>(maker.sound(t, first + i) + Floor(first + i));
    }
  };
  std::string error;
  EXPECT_TRUE(WriteGeneratedClip(clip, error)) << error;
  return clip.path;
}

double FrameTime(const ClipMaker& maker, int64_t frame) {
  return static_cast<double>(frame) * maker.videoScale / maker.videoRate;
}

// Frames first, first + every, ... up to the clip's end.
std::vector<int64_t> EveryFrames(const ClipMaker& maker, double first, double every) {
  std::vector<int64_t> frames;
  const double fps = static_cast<double>(maker.videoRate) / maker.videoScale;
  for (double t = first; t < maker.seconds - 0.1; t += every) frames.push_back(std::llround(t * fps));
  return frames;
}

MeasureStatus Measure(MeasureOptions options, MeasureResult& result) {
  options.quiet = true;
  std::string error;
  const MeasureStatus status = RunMeasure(options, result, error);
  EXPECT_NE(status, MeasureStatus::Failed) << error;
  EXPECT_NE(status, MeasureStatus::BadCommandLine) << error;
  return status;
}

bool HasAlternative(const Measurement& measurement, double lagSeconds, double within) {
  for (const LagAlternative& alternative : measurement.alternatives) {
    if (std::fabs(alternative.lagSeconds - lagSeconds) <= within) return true;
  }
  return false;
}

// ---- A clap at a frame the user points at ---------------------------------------------

TEST(MeasureHardCases, AClapAtAPointedFrameGivesItsLag) {
  struct Case {
    const char* name;
    ClipFormat format;
    int64_t frame;     // where the picture shows the clap
    bool byTime;       // pointed at by --event-time rather than --event-frame
    double lagMs;
    double toleranceMs;
  };
  const Case cases[] = {
      {"lossless, speech around the clap, +45.5 ms", kLossless, 90, false, 45.5, 0.5},
      {"lossless, the clap before the picture, -310 ms", kLossless, 120, false, -310, 0.5},
      {"lossless, +700 ms, by --event-time", kLossless, 75, true, 700, 0.5},
      {"H.264 and AAC in MP4, +120 ms", kAacInMp4, 100, false, 120, 1.5},
  };
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipMaker maker;
    const double clap = FrameTime(maker, c.frame) + c.lagMs / 1000;
    maker.sound = [&](double t, int64_t sample) { return Speech(t, 0.08) + Clap(t - clap, sample); };
    MeasureOptions options;
    options.clip = WriteClip(scratch.Path("clap"), maker, c.format);
    options.searchMs = 1000;
    if (c.byTime) {
      options.eventNanoseconds = {static_cast<int64_t>(std::llround(FrameTime(maker, c.frame) * 1e9))};
    } else {
      options.eventFrames = {static_cast<int32_t>(c.frame)};
    }
    MeasureResult result;
    const MeasureStatus status = Measure(options, result);
    ASSERT_EQ(status, MeasureStatus::Found) << result.failure;
    const double errorMs = result.measurement.lagSeconds * 1000 - c.lagMs;
    EXPECT_NEAR(errorMs, 0, c.toleranceMs);
    EXPECT_GT(result.measurement.confidence, 0.5);
    EXPECT_EQ(result.measurement.method, MeasureMethod::Event);
    std::printf("clap, %s: error %+.3f ms, confidence %.2f\n", c.name, errorMs, result.measurement.confidence);
  }
}

TEST(MeasureHardCases, AnEventWithNoClearSoundGivesNoLag) {
  struct Case {
    const char* name;
    double secondClapAfter;  // seconds after the first, 0 for none; the first at +100 ms
    bool clap;
  };
  const Case cases[] = {
      {"two claps alike within the search", 0.45, true},
      {"speech only: no clap at all", 0, false},
  };
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipMaker maker;
    const double clap = FrameTime(maker, 90) + 0.1;
    maker.sound = [&](double t, int64_t sample) {
      double value = Speech(t, 0.08);
      if (c.clap) value += Clap(t - clap, sample);
      if (c.secondClapAfter > 0) value += Clap(t - clap - c.secondClapAfter, sample + 7);
      return value;
    };
    MeasureOptions options;
    options.clip = WriteClip(scratch.Path("clap"), maker, kLossless);
    options.searchMs = 1000;
    options.eventFrames = {90};
    MeasureResult result;
    EXPECT_EQ(Measure(options, result), MeasureStatus::NoAnswer);
    EXPECT_LE(result.alignment.confidence, 0.5);
    EXPECT_NE(result.failure.find("onsets"), std::string::npos) << result.failure;
    std::printf("event, %s: no answer, best confidence %.2f: %s\n", c.name, result.alignment.confidence,
                result.failure.c_str());
  }
}

// ---- Repeating patterns and recordings with no lag to find ----------------------------

// A sync-test pattern at 30 fps that flashes every second from 0.5 s, its beeps
// `lagSeconds` after the flashes.
SyncTestPattern FlashEverySecond(int64_t frameCount, double lagSeconds) {
  SyncTestPattern pattern;
  pattern.videoRate = 30;
  pattern.videoScale = 1;
  pattern.frameCount = frameCount;
  for (int64_t frame = 15; frame < frameCount; frame += 30) pattern.flashFrames.push_back(frame);
  pattern.lagSeconds = lagSeconds;
  return pattern;
}

TEST(MeasureHardCases, ARepeatingPatternNamesItsRivalsAndGivesNoLag) {
  // A flash every second with its beep 598.7 ms early fits as well 401.3 ms late.
  ScratchDirectory scratch;
  MeasureOptions options;
  options.clip = WritePatternClip(scratch.Path("periodic"), FlashEverySecond(300, -0.5987), kLossless);
  MeasureResult result;
  EXPECT_EQ(Measure(options, result), MeasureStatus::NoAnswer);
  EXPECT_TRUE(HasAlternative(result.measurement, -0.5987, 0.0005));
  EXPECT_TRUE(HasAlternative(result.measurement, 0.4013, 0.0005));
  EXPECT_NEAR(result.measurement.periodSeconds, 1.0, 1e-6);
  for (const LagAlternative& alternative : result.measurement.alternatives) EXPECT_LE(alternative.confidence, 0.5);
  EXPECT_NE(result.failure.find("-598.7 ms"), std::string::npos) << result.failure;
  EXPECT_NE(result.failure.find("+401.3 ms"), std::string::npos) << result.failure;
  std::printf("a flash every second, -598.7 ms: no answer: %s\n", result.failure.c_str());
}

TEST(MeasureHardCases, NoHardNegativeGivesALag) {
  struct Case {
    const char* name;
    ClipMaker maker;
  };
  std::vector<Case> cases;
  {
    // A strobe on every kick of a steady 120 bpm beat, the kicks 20 ms late.
    for (const auto& [rate, scale] : {std::pair<int32_t, int32_t>{25, 1}, {30000, 1001}}) {
      ClipMaker maker;
      maker.videoRate = rate;
      maker.videoScale = scale;
      maker.whiteFrames = EveryFrames(maker, 0.5, 0.5);
      std::vector<double> kicks;
      for (int64_t frame : maker.whiteFrames) kicks.push_back(FrameTime(maker, frame) + 0.02);
      maker.sound = [kicks](double t, int64_t) {
        double value = 0;
        for (double kick : kicks) value += Kick(t - kick);
        return value;
      };
      cases.push_back({rate == 25 ? "strobe on the beat, 25 fps" : "strobe on the beat, 29.97 fps", maker});
    }
  }
  {
    ClipMaker maker;  // strobe every 0.4 s, kicks every 0.5 s
    maker.whiteFrames = EveryFrames(maker, 0.3, 0.4);
    maker.sound = [](double t, int64_t) { return Kick(std::fmod(t + 0.4, 0.5)); };
    cases.push_back({"strobe off the beat", maker});
  }
  {
    ClipMaker maker;  // a picture of noise, speech and a few kicks
    maker.noisePicture = true;
    maker.sound = [](double t, int64_t) { return Speech(t, 0.1) + Kick(std::fmod(t, 1.7)); };
    cases.push_back({"a picture of random noise", maker});
  }
  {
    ClipMaker maker;  // irregular flashes, speech, no beeps
    for (double t : {0.5, 1.3, 1.9, 3.1, 4.4, 4.9, 6.1, 6.5, 7.2}) maker.whiteFrames.push_back(std::llround(t * 29.97));
    maker.sound = [](double t, int64_t) { return Speech(t, 0.12); };
    cases.push_back({"flashes with speech but no beeps", maker});
  }
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasureOptions options;
    options.clip = WriteClip(scratch.Path("negative"), c.maker, kLossless);
    MeasureResult result;
    const MeasureStatus status = Measure(options, result);
    EXPECT_EQ(status, MeasureStatus::NoAnswer) << result.measurement.lagSeconds * 1000 << " ms";
    std::printf("hard negative, %s: %s, best confidence %.2f: %s\n", c.name,
                status == MeasureStatus::Found ? "A LAG" : "no answer", result.alignment.confidence,
                result.failure.c_str());
  }
  // The sync-test pattern with its beeps taken out: only its other sound is left.
  SyncTestPattern pattern = TestPattern(30000, 1001, 0.1);
  pattern.beepLevel = 0;
  MeasureOptions options;
  options.clip = WritePatternClip(scratch.Path("silent"), pattern, kLossless);
  MeasureResult result;
  EXPECT_EQ(Measure(options, result), MeasureStatus::NoAnswer);
  std::printf("hard negative, the pattern without its beeps: no answer: %s\n", result.failure.c_str());
}

// ---- Drift ------------------------------------------------------------------------------

// clip.wav measured against reference.wav in the scratch folder, with the default search.
MeasureStatus MeasureWithReference(const ScratchDirectory& scratch, MeasureResult& result) {
  MeasureOptions options;
  options.clip = scratch.Path("clip.wav");
  options.reference = scratch.Path("reference.wav");
  return Measure(options, result);
}

TEST(MeasureHardCases, ReferenceMeasuresDriftAndTheLagInTheMiddle) {
  struct Case {
    double ppm;
    double seconds;
    double lagMs;  // at the start
  };
  const Case cases[] = {{20, 60, 100}, {50, 60, -250}, {20, 300, 40}, {50, 300, 100}, {0, 60, 12.3}};
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ppm << " ppm over " << c.seconds << " s");
    WriteReferenceSound(scratch.Path("reference.wav"), SoundKind::Busy, c.seconds, 48000);
    WriteDriftingSound(scratch.Path("clip.wav"), SoundKind::Busy, c.seconds, c.lagMs / 1000, c.ppm);
    MeasureResult result;
    ASSERT_EQ(MeasureWithReference(scratch, result), MeasureStatus::Found) << result.failure;
    const Measurement& m = result.measurement;
    ASSERT_TRUE(m.drift.measured);
    const double middleMs = c.lagMs + c.ppm * 1e-3 * c.seconds / 2;
    EXPECT_NEAR(m.drift.ppm, c.ppm, 2);
    EXPECT_NEAR(m.lagSeconds * 1000, middleMs, 0.5);
    EXPECT_NEAR(m.drift.lagAtStart * 1000, c.lagMs, 0.5);
    EXPECT_GT(m.confidence, 0.5);
    const bool warned = std::any_of(m.notes.begin(), m.notes.end(),
                                    [](const std::string& note) { return note.find("drifts") != std::string::npos; });
    EXPECT_EQ(warned, c.ppm * c.seconds > 1000);
    std::printf("drift %2.0f ppm over %3.0f s: measured %+.2f ppm, middle lag error %+.3f ms, confidence %.2f, "
                "%zu windows\n",
                c.ppm, c.seconds, m.drift.ppm, m.lagSeconds * 1000 - middleMs, m.confidence, m.lagOverTime.size());
  }
}

TEST(MeasureHardCases, ReferenceMeasuresDriftMadeByFfmpegsResampler) {
  // ffmpeg resamples the reference by 1000050 / 1000000 and delays it 100 ms: the
  // clip's sound runs 50 ppm slow, the lag 100 ms at the start and 101.5 ms at 30 s.
  ScratchDirectory scratch;
  WriteReferenceSound(scratch.Path("reference.wav"), SoundKind::Busy, 60, 48000);
  ASSERT_TRUE(RunFfmpeg({"-i", scratch.Path("reference.wav"), "-af",
                         "asetrate=1000000,aresample=1000050,asetrate=48000,adelay=100", scratch.Path("clip.wav")}));
  MeasureResult result;
  ASSERT_EQ(MeasureWithReference(scratch, result), MeasureStatus::Found) << result.failure;
  const Measurement& m = result.measurement;
  ASSERT_TRUE(m.drift.measured);
  EXPECT_NEAR(m.drift.ppm, 50, 2);
  EXPECT_NEAR(m.lagSeconds * 1000, 101.5, 0.5);
  std::printf("drift made by ffmpeg, 50 ppm over 60 s: measured %+.2f ppm, middle lag error %+.3f ms\n", m.drift.ppm,
              m.lagSeconds * 1000 - 101.5);
}

TEST(MeasureHardCases, FlashBeepMeasuresDriftFromItsPairs) {
  // Two minutes of irregular flashes, each beep 80 ms late plus 50 ppm of its time:
  // 6 ms more at the end than at the start, past the pairing's 5 ms.
  ClipMaker maker;
  maker.seconds = 120;
  std::vector<double> beeps;
  for (double t = 1; t < maker.seconds - 2; t += 1.7 + 0.9 * std::fabs(std::sin(3 * t))) {
    maker.whiteFrames.push_back(std::llround(t * 30000 / 1001));
    const double flash = FrameTime(maker, maker.whiteFrames.back());
    beeps.push_back(flash + 0.08 + 50e-6 * flash);
  }
  maker.sound = [&](double t, int64_t) {
    const auto next = std::upper_bound(beeps.begin(), beeps.end(), t);
    if (next == beeps.begin() || t - *(next - 1) > 0.06) return 0.0;
    return 0.5 * std::sin(2 * kPi * 1000 * (t - *(next - 1)));
  };
  ScratchDirectory scratch;
  MeasureOptions options;
  options.clip = WriteClip(scratch.Path("drifting"), maker, kLossless);
  MeasureResult result;
  ASSERT_EQ(Measure(options, result), MeasureStatus::Found) << result.failure;
  const Measurement& m = result.measurement;
  EXPECT_EQ(m.events, static_cast<int32_t>(beeps.size()));
  ASSERT_TRUE(m.drift.measured);
  EXPECT_NEAR(m.drift.ppm, 50, 2);
  EXPECT_NEAR(m.drift.lagAtMiddle * 1000, 80 + 50e-3 * 60, 0.5);
  EXPECT_GT(m.confidence, 0.9);
  std::printf("flash-beep drifting 50 ppm over 120 s: %d of %zu pairs, measured %+.2f ppm, middle lag error %+.3f ms, "
              "confidence %.2f\n", m.events, beeps.size(), m.drift.ppm, m.drift.lagAtMiddle * 1000 - 83, m.confidence);
}

// ---- As a user runs it ------------------------------------------------------------------

TEST(MeasureHardCases, EveryFailureIsJsonAndApplyRendersNothingWithoutAnAnswer) {
  ScratchDirectory scratch;
  const std::string periodic = WritePatternClip(scratch.Path("periodic"), FlashEverySecond(150, 0.02), kLossless);
  WriteReferenceSound(scratch.Path("tone.wav"), SoundKind::SteadyTone, 4, 48000);
  const std::string tone = WriteLaggingClip(scratch.Path("tone"), SoundKind::SteadyTone, 4, 0.1, 0, kLossless);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"a periodic pattern, --apply", {"measure", periodic, "--json", "--apply", scratch.Path("out.mkv")}, 1,
       "\"periodMs\": 1000.000"},
      {"a steady tone: the reference method names the peak and its rival",
       {"measure", tone, "--reference", scratch.Path("tone.wav"), "--json"}, 1, "\"confidence\": 0.5"},
      {"an unusable command line", {"measure", periodic, "--json", "--event-frame", "x"}, 2, "{\"error\": "},
      {"a frame beyond the clip", {"measure", periodic, "--json", "--event-frame", "900"}, 2, "has 150 frames"},
      {"a file that is not there", {"measure", scratch.Path("none.mkv"), "--json"}, 1, "\"error\": "},
      {"events and a reference", {"measure", periodic, "--json", "--event-time", "1.0", "--reference", periodic}, 2,
       "one or the other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = RunBrisdale(c.args);
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_TRUE(std::regex_match(run.output, std::regex("\\{.*\"error\": .*\\}\n"))) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\"lagSamples\""), std::string::npos) << "no lag of its own";
  }
  struct stat info;
  EXPECT_NE(stat(scratch.Path("out.mkv").c_str(), &info), 0) << "--apply rendered without an answer";
}

}  // namespace
