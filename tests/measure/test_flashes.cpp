// Flashes from the cells' brightness: which cells flash, when a flash begins, how sure
// that time is, and the region it was timed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "measure/flashes.h"

namespace {

constexpr double kFrame = 1001.0 / 30000;
constexpr int kFrames = 120;

// A box of cells on the grid: columns and rows from the top left.
struct CellBox {
  int column, row, columns, rows;
  bool Holds(int c, int r) const { return c >= column && c < column + columns && r >= row && r < row + rows; }
};

struct FlashCase {
  const char* name;
  int columns, rows;          // the grid
  double level;               // the ordinary cells' brightness
  double wobble;              // +- this much, frame to frame and cell to cell (a counter, noise)
  CellBox box;                // the cells that flash
  std::vector<int> lit;       // frames at the flash brightness
  double flash;               // brightness of a lit cell
  std::vector<int> dark;      // frames where every cell is at 0.05
  double dimmedTo;            // on lit frames, every cell outside the box is multiplied by this
  std::vector<int> expected;  // first frames of the flashes found
};

const CellBox kWhole = {0, 0, 1, 1};

const FlashCase kCases[] = {
    {"white flashes on black, one to three frames long", 1, 1, 0.06, 0.0, kWhole, {10, 37, 38, 80, 81, 82}, 0.92, {}, 1,
     {10, 37, 80}},
    {"a frame counter makes the picture wobble", 1, 1, 0.12, 0.01, kWhole, {15, 50, 51, 99}, 0.85, {}, 1, {15, 50, 99}},
    {"grey flashes a quarter of full scale up", 1, 1, 0.3, 0.005, kWhole, {20, 70}, 0.55, {}, 1, {20, 70}},
    {"a flash lit in the first frame may have begun before the clip", 1, 1, 0.06, 0.0, kWhole, {0, 1, 40}, 0.92, {}, 1,
     {40}},
    {"a jump under a sixth of full scale is no flash", 1, 1, 0.3, 0.0, kWhole, {20, 70}, 0.42, {}, 1, {}},
    {"a busy picture hides a modest jump", 1, 1, 0.4, 0.15, kWhole, {20, 70}, 0.75, {}, 1, {}},
    {"dark moments in a bright clip are no flashes", 1, 1, 0.8, 0.0, kWhole, {}, 0.8, {30, 31, 90}, 1, {}},
    {"six cells of 288 (2 %) on grey", 16, 18, 0.5, 0.01, {12, 14, 3, 2}, {12, 45, 46, 101}, 0.92, {}, 1, {12, 45, 101}},
    {"the rest of the picture dimmed as the flash comes", 16, 18, 0.5, 0.01, {3, 2, 3, 3}, {25, 26, 60, 61, 100}, 0.6, {},
     0.55, {25, 60, 100}},
};

// kFrames frames of a columns x rows grid, cell (column, row) on frame n at value(n, column, row).
CellSeries SeriesOf(int columns, int rows, const std::function<double(int, int, int)>& value) {
  CellSeries series;
  series.columns = columns;
  series.rows = rows;
  series.frameSeconds = kFrame;
  std::vector<double> cells(static_cast<size_t>(columns * rows));
  for (int n = 0; n < kFrames; ++n) {
    for (int cell = 0; cell < columns * rows; ++cell) cells[static_cast<size_t>(cell)] = value(n, cell % columns, cell / columns);
    AddCellFrame(series, n * kFrame, cells.data());
  }
  return series;
}

CellSeries MakeSeries(const FlashCase& c) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> wobble(-c.wobble, c.wobble);
  return SeriesOf(c.columns, c.rows, [&](int n, int column, int row) {
    const bool lit = std::find(c.lit.begin(), c.lit.end(), n) != c.lit.end();
    const bool dark = std::find(c.dark.begin(), c.dark.end(), n) != c.dark.end();
    const bool inBox = c.box.Holds(column, row);
    double value = c.level + wobble(random);
    if (lit && inBox) value = c.flash;
    if (lit && !inBox) value *= c.dimmedTo;
    return dark ? 0.05 : value;
  });
}

TEST(FindFlashes, FindsTheFirstFrameOfEachFlashWhereverItIs) {
  for (const FlashCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const FlashSearch found = FindFlashes(MakeSeries(c));
    std::vector<double> expected;
    for (int frame : c.expected) expected.push_back(frame * kFrame);
    ASSERT_EQ(found.flashTimes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(found.flashTimes[i], expected[i], 1e-9);
      EXPECT_EQ(found.uncertainties[i], 0);
    }
    if (!expected.empty()) {
      // The region is the box's cells.
      EXPECT_NEAR(found.region.x, static_cast<double>(c.box.column) / c.columns, 1e-9);
      EXPECT_NEAR(found.region.y, static_cast<double>(c.box.row) / c.rows, 1e-9);
      EXPECT_NEAR(found.region.width, static_cast<double>(c.box.columns) / c.columns, 1e-9);
      EXPECT_NEAR(found.region.height, static_cast<double>(c.box.rows) / c.rows, 1e-9);
    }
  }
}

TEST(FindFlashes, LooksOnlyWhereItIsTold) {
  // A box in the bottom right flashes three times; one in the top left, more often.
  const CellSeries series = SeriesOf(16, 18, [](int n, int column, int row) {
    const bool decoy = column < 3 && row < 3 && n % 17 == 5;
    const bool flash = column >= 13 && row >= 15 && (n == 20 || n == 64 || n == 99);
    return decoy || flash ? 0.95 : 0.3;
  });
  EXPECT_EQ(FindFlashes(series).flashTimes.size(), 7u);  // the decoy, which flashes more
  const FlashSearch told = FindFlashes(series, {0.75, 0.8, 0.25, 0.2});
  EXPECT_EQ(told.flashTimes, (std::vector<double>{20 * kFrame, 64 * kFrame, 99 * kFrame}));
  EXPECT_NEAR(told.region.x, 13.0 / 16, 1e-9);
  EXPECT_NEAR(told.region.y, 15.0 / 18, 1e-9);
}

TEST(FindFlashes, ABarSweepingAcrossIsNoFlash) {
  // A white bar two cells wide crosses a grey picture every 20 frames; with it or
  // without it, a box of four cells flashes three times.
  for (const bool box : {false, true}) {
    SCOPED_TRACE(box ? "beside a flashing box" : "alone");
    const CellSeries series = SeriesOf(16, 9, [box](int n, int column, int row) {
      const bool bar = column / 2 == (n % 20) / 2 && n % 20 < 16;
      const bool flash = box && column >= 12 && column < 14 && row >= 6 && row < 8 && (n == 25 || n == 64 || n == 101);
      return bar || flash ? 0.95 : 0.45;
    });
    std::vector<double> expected;
    if (box) expected = {25 * kFrame, 64 * kFrame, 101 * kFrame};
    EXPECT_EQ(FindFlashes(series).flashTimes, expected);
  }
}

// Under a rolling shutter, each flash's first frame lit from some row down (or, the
// other way round, only above it) and the whole picture on the next.
struct ScanCase {
  const char* name;
  bool lowerRowsFirst;
  double timedAt;      // where the flash's time falls in its first frame, as a share of the frame
  double uncertainty;  // in frames
};

TEST(FindFlashes, TimesARollingShutterFlashFromWhereItsLitRowsStart) {
  const std::vector<int> starts = {15, 48, 90};
  const double scanShare = 10.5 / 18;  // halfway down band 10
  const ScanCase cases[] = {
      {"lower rows lit first: the scan reached them when the flash began", true, scanShare, 1.0 / 36},
      {"upper rows lit first: no telling when in the frame it began", false, 0, 1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CellSeries series = SeriesOf(4, 18, [&](int n, int, int band) {
      const double row = band + 0.5;  // the middle of the band, in bands
      const bool first = std::find(starts.begin(), starts.end(), n) != starts.end();
      const bool second = std::find(starts.begin(), starts.end(), n - 1) != starts.end();
      // The band the scan is in is half lit.
      double share = row / 18 < scanShare ? 0.0 : 1.0;
      if (std::fabs(row / 18 - scanShare) < 1e-9) share = 0.5;
      if (!c.lowerRowsFirst) share = 1 - share;
      return 0.1 + 0.8 * (first ? share : second ? 1.0 : 0.0);
    });
    const FlashSearch found = FindFlashes(series);
    ASSERT_EQ(found.flashTimes.size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_NEAR(found.flashTimes[i], (starts[i] + c.timedAt) * kFrame, 1e-6);
      EXPECT_NEAR(found.uncertainties[i], c.uncertainty * kFrame, 1e-9);
    }
    EXPECT_EQ(found.scanSeen, c.lowerRowsFirst);
  }
}

TEST(FindFlashes, TooFewFramesGiveNothing) {
  CellSeries series;
  series.columns = series.rows = 1;
  EXPECT_TRUE(FindFlashes(series).flashTimes.empty());
  // One frame is no flash, and the brightness the message quotes is that frame's.
  const double half = 0.5;
  AddCellFrame(series, 0, &half);
  const FlashSearch one = FindFlashes(series);
  EXPECT_TRUE(one.flashTimes.empty());
  EXPECT_NEAR(one.level, 0.5, 1e-4);
  EXPECT_NEAR(one.peak, 0.5, 1e-4);
}

}  // namespace
