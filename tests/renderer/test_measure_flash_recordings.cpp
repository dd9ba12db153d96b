// `brisdale measure` on recordings that imitate what cameras and test patterns give,
// made with ffmpeg here: a flash box covering part of a grey or moving picture, a
// camera's exposure dimming the rest of the picture as the flash comes, sensor noise,
// rolling shutters, a sweeping marker beside the box, and a second box that blinks out
// of step where --region says where to look. Each must be found to the lag it was made
// with, or say how far it may be out with a confidence below one half.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "measure/format.h"
#include "renderer/measure_command.h"
#include "tests/common/test_files.h"

namespace {

constexpr int32_t kRate = 30000, kScale = 1001;  // 29.97 fps
constexpr double kFrame = static_cast<double>(kScale) / kRate;
constexpr double kSeconds = 8;
// Frames where the flashes begin, at irregular intervals.
const std::vector<int> kFlashFrames = {31, 70, 104, 151, 178, 215};
// A rolling shutter's scan reaches each flash this far down the frame.
const std::vector<double> kScanShares = {0.2, 0.55, 0.8, 0.35, 0.65, 0.45};

enum class Shutter {
  Global,           // the box is lit whole from its first frame for two frames
  LowerRowsFirst,   // its first frame lit from the scan's row down, the next whole
  UpperRowsFirst,   // its first frame lit above that row, the next below it: no way to tell when it began
};

struct Box {
  double x, y, size;  // left, top and side as fractions of the picture's width and height
};

struct RecordingCase {
  const char* name;
  const char* background;  // a lavfi source, without size, rate or length
  Box box;
  Shutter shutter;
  bool dimsRest;             // the camera's exposure dims the rest of the picture when the flash comes
  bool sensorNoise;
  const char* extra;         // more filters on the picture before the flash ("" for none)
  const char* region;        // --region, or ""
  double lagMs;
  double toleranceMs;        // where the lag can be told
};

const char* const kGrey = "color=c=0x808080";
const char* const kMoving = "testsrc2";
// Colours that drift and turn. The gradients source picks its lines at random whatever
// its seed, so the colours are given: mid-tones, above which a white flash stands.
const char* const kDrifting = "gradients=speed=0.05:n=3:c0=0x203040:c1=0x705030:c2=0x406050";
// A bright bar that sweeps across the picture once a second.
const char* const kSweep = "drawbox=x='mod(t,1)*iw':y=0:w=iw/40:h=ih:color=white:t=fill";
// A box in the top left corner that blinks at other times than the flashes.
const char* const kDecoy = "drawbox=x=0:y=0:w=iw/6:h=ih/6:color=white:t=fill:enable='lt(mod(n,37),2)'";

const RecordingCase kCases[] = {
    {"a quarter of the picture, on grey", kGrey, {0.1, 0.4, 0.5}, Shutter::Global, false, false, "", "", 87.3, 1.5},
    {"a tenth of the picture, on grey", kGrey, {0.6, 0.1, 0.316}, Shutter::Global, false, false, "", "", -143.6, 1.5},
    {"3 % of the picture, on grey", kGrey, {0.75, 0.7, 0.173}, Shutter::Global, false, false, "", "", 250.2, 1.5},
    {"a quarter, on a moving test picture", kMoving, {0.4, 0.1, 0.5}, Shutter::Global, false, false, "", "", 40.4, 1.5},
    {"a tenth, on a moving test picture", kMoving, {0.05, 0.6, 0.316}, Shutter::Global, false, false, "", "", -20.8, 1.5},
    {"3 %, on drifting gradients", kDrifting, {0.8, 0.05, 0.173}, Shutter::Global, false, false, "", "", 310.5, 1.5},
    {"a tenth, the rest dimmed by the camera's exposure", kMoving, {0.3, 0.3, 0.316}, Shutter::Global, true, false, "", "",
     66.6, 1.5},
    {"3 %, with sensor noise", kGrey, {0.1, 0.1, 0.173}, Shutter::Global, false, true, "", "", -77.7, 1.5},
    {"3 % beside a sweeping bar", kGrey, {0.8, 0.75, 0.173}, Shutter::Global, false, false, kSweep, "", 12.5, 1.5},
    {"3 %, a decoy box blinking elsewhere, the region given", kMoving, {0.7, 0.7, 0.173}, Shutter::Global, false, false,
     kDecoy, "192,108,128,72", 150.1, 1.5},
    {"whole picture, rolling shutter: lower rows lit first", kGrey, {0, 0, 1}, Shutter::LowerRowsFirst, false, true, "", "",
     55.5, 1.5},
    {"half the picture, rolling shutter: lower rows lit first", kMoving, {0.25, 0, 0.7}, Shutter::LowerRowsFirst, false,
     false, "", "", -35.2, 1.5},
    {"whole picture, rolling shutter: upper rows on one frame, the rest on the next", kGrey, {0, 0, 1},
     Shutter::UpperRowsFirst, false, false, "", "", 100.0, kFrame * 1000},
};

// A drawbox filter lighting rows `from` to `to` (fractions of the box's height) on
// frames first .. last.
std::string BoxFilter(const Box& box, double from, double to, int first, int last) {
  return FormatValue("drawbox=x=iw*%.4f:", box.x) + FormatValue("y=ih*%.4f:", box.y + box.size * from) +
         FormatValue("w=iw*%.4f:", box.size) + FormatValue("h=ih*%.4f:", box.size * (to - from)) +
         "color=white:t=fill:enable='between(n," + std::to_string(first) + "," + std::to_string(last) + ")'";
}

// When flash i truly began: its frame, and under a rolling shutter the time the scan
// took to reach the row where it is first lit (for upper rows first, halfway into the
// frame: any time in it fits what the picture shows).
double FlashTime(const RecordingCase& c, size_t i) {
  const double start = kFlashFrames[i] * kFrame;
  switch (c.shutter) {
    case Shutter::Global:
      return start;
    case Shutter::LowerRowsFirst:
      return start + kFrame * (c.box.y + c.box.size * kScanShares[i]);
    case Shutter::UpperRowsFirst:
      break;
  }
  return start + kFrame / 2;
}

std::string PictureFilters(const RecordingCase& c) {
  const std::string source = c.background;
  std::string graph = source + (source.find('=') == std::string::npos ? "=" : ":") + "s=320x180:r=30000/1001:d=" + FormatValue("%.0f", kSeconds) +
                      ",format=yuv420p";
  if (*c.extra) graph += std::string(",") + c.extra;
  if (c.dimsRest) {
    std::string frames;
    for (int frame : kFlashFrames) frames += (frames.empty() ? "" : "+") + std::string("between(n,") +
                                             std::to_string(frame) + "," + std::to_string(frame + 3) + ")";
    graph += ",lutyuv=y='val*0.55':enable='" + frames + "'";
  }
  for (size_t i = 0; i < kFlashFrames.size(); ++i) {
    const int f = kFlashFrames[i];
    // The scan's row within the box, from its top.
    const double row = kScanShares[i];
    switch (c.shutter) {
      case Shutter::Global:
        graph += "," + BoxFilter(c.box, 0, 1, f, f + 1);
        break;
      case Shutter::LowerRowsFirst:
        graph += "," + BoxFilter(c.box, row, 1, f, f) + "," + BoxFilter(c.box, 0, 1, f + 1, f + 1);
        break;
      case Shutter::UpperRowsFirst:
        graph += "," + BoxFilter(c.box, 0, row, f, f) + "," + BoxFilter(c.box, row, 1, f + 1, f + 1);
        break;
    }
  }
  if (c.sensorNoise) graph += ",noise=c0s=24:c0f=t+u:all_seed=7";
  return graph;
}

// A 60 ms beep 1 kHz at each flash's time plus the lag, over faint noise.
std::string SoundSource(const RecordingCase& c) {
  std::string beeps;
  for (size_t i = 0; i < kFlashFrames.size(); ++i) {
    const double start = FlashTime(c, i) + c.lagMs / 1000;
    beeps += (beeps.empty() ? "" : "+") + FormatValue("between(t,%.6f,", start) + FormatValue("%.6f)", start + 0.06);
  }
  return "aevalsrc='0.5*sin(2*PI*1000*t)*(" + beeps + ")+0.0005*(random(0)-0.5)':s=48000:d=" +
         FormatValue("%.0f", kSeconds);
}

struct Outcome {
  MeasureStatus status;
  double lagMs = 0;
  double confidence = 0;
  double uncertaintyMs = 0;
  std::string failure;
};

Outcome MeasureCase(const RecordingCase& c, const std::string& clip) {
  std::vector<std::string> args = {clip, "--quiet"};
  if (*c.region) args.insert(args.end(), {"--region", c.region});
  MeasureOptions options;
  std::string error;
  EXPECT_TRUE(ParseMeasureOptions(args, options, error)) << error;
  MeasureResult result;
  Outcome outcome;
  outcome.status = RunMeasure(options, result, error);
  outcome.failure = result.failure + error;
  outcome.lagMs = result.measurement.lagSeconds * 1000;
  outcome.confidence = result.measurement.confidence;
  outcome.uncertaintyMs = result.measurement.uncertaintySeconds * 1000;
  return outcome;
}

TEST(MeasureFlashRecordings, FindsFlashesWhereverTheyAreAndIsNeverConfidentlyWrong) {
  ScratchDirectory scratch;
  std::printf("%-80s %10s %10s %12s\n", "recording", "error ms", "confidence", "uncertain ms");
  for (const RecordingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // H.264 as cameras write it; the sound lossless, so that what is measured is the picture.
    const std::string clip = scratch.Path("clip.mkv");
    const ProgramRun made =
        RunProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", PictureFilters(c), "-f", "lavfi", "-i",
                              SoundSource(c), "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-c:a", "flac",
                              "-shortest", clip});
    ASSERT_EQ(made.status, 0) << made.errors;
    const Outcome outcome = MeasureCase(c, clip);
    // Where the picture cannot tell, the lag under a confidence of one half is no answer;
    // its message still gives the lag the flashes agree on and how far it may be out.
    const bool cannotTell = c.toleranceMs > 1.5;
    ASSERT_EQ(outcome.status, cannotTell ? MeasureStatus::NoAnswer : MeasureStatus::Found) << outcome.failure;
    const double error = outcome.lagMs - c.lagMs;
    std::printf("%-80s %+10.2f %10.3f %12.2f\n", c.name, error, outcome.confidence, outcome.uncertaintyMs);
    // Never wrong by more than it says with a confidence of one half or more.
    if (outcome.confidence >= 0.5) {
      EXPECT_LE(std::fabs(error), std::max(1.5, outcome.uncertaintyMs + 1.0));
    }
    if (c.toleranceMs <= 1.5) {
      EXPECT_NEAR(outcome.lagMs, c.lagMs, c.toleranceMs);
      EXPECT_GE(outcome.confidence, 0.5);
    } else {
      // The lag named holds within a frame, and the message says so.
      EXPECT_NE(outcome.failure.find("rolling shutter"), std::string::npos) << outcome.failure;
      EXPECT_LE(std::fabs(error), outcome.uncertaintyMs + 1.0);
      EXPECT_GE(outcome.uncertaintyMs, c.toleranceMs / 2);
      EXPECT_LT(outcome.confidence, 0.5);
    }
  }
}

}  // namespace
