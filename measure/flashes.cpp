#include "measure/flashes.h"

#include <algorithm>
#include <cmath>

#include "measure/median.h"

namespace {

constexpr double kMinimumJump = 1.0 / 6.0;  // of full scale
constexpr double kSmallestFlash = 0.02;     // of the picture's area
constexpr double kJumpOverSpread = 10.0;
constexpr size_t kPastFrames = 31;         // a cell's recent past: a flash held for up to half of it stays out of it
constexpr double kMostLitShare = 0.25;     // a flashing cell is lit on no more of the frames than this
constexpr int32_t kExposureCells = 8;      // fewer cells than this cannot tell exposure from a flash
constexpr double kDarkestExposure = 0.2;   // the most a camera is taken to dim the picture
constexpr double kExposureFloor = 0.03;    // cells darker than this say nothing about exposure
constexpr double kBandLit = 0.15;          // of its flash brightness: a band with any rows lit
constexpr double kBandFull = 0.8;          // of its flash brightness: a band lit all over
constexpr int64_t kEventFrames = 2;
constexpr int32_t kScansSeen = 2;
constexpr int64_t kNearFrames = 3;         // a thing passing by reaches the cells beside within this many frames          // flashes lit from partway down their first frame: a rolling shutter        // a flash's onsets in its cells lie this close together

// Each cell's brightness on each frame less the median of the frames before it, the
// frame's exposure put back. Indexed [cell][frame].
std::vector<std::vector<float>> Excess(const CellSeries& series) {
  const size_t frames = series.Frames();
  const int32_t cells = series.Cells();
  std::vector<std::vector<float>> past(static_cast<size_t>(cells), std::vector<float>(frames));
  std::vector<double> window;
  for (int32_t cell = 0; cell < cells; ++cell) {
    std::vector<float>& base = past[static_cast<size_t>(cell)];
    for (size_t n = 0; n < frames; ++n) {
      window.clear();
      for (size_t k = n > kPastFrames ? n - kPastFrames : 0; k < n; ++k) window.push_back(series.Value(k, cell));
      base[n] = static_cast<float>(n == 0 ? series.Value(0, cell) : Median(window));
    }
  }
  // A camera's exposure moves every cell alike, a flash only a few: the median cell's
  // brightness against its own past is the frame's exposure. Only dimming is put
  // back, so that a flash filling most of the picture is not taken for exposure.
  std::vector<double> exposure(frames, 1.0);
  if (cells >= kExposureCells) {
    std::vector<double> ratios;
    for (size_t n = 1; n < frames; ++n) {
      ratios.clear();
      for (int32_t cell = 0; cell < cells; ++cell) {
        const double base = past[static_cast<size_t>(cell)][n];
        if (base >= kExposureFloor) ratios.push_back(series.Value(n, cell) / base);
      }
      if (static_cast<int32_t>(ratios.size()) >= kExposureCells) {
        exposure[n] = std::clamp(Median(ratios), kDarkestExposure, 1.0);
      }
    }
  }
  for (int32_t cell = 0; cell < cells; ++cell) {
    std::vector<float>& values = past[static_cast<size_t>(cell)];
    for (size_t n = 0; n < frames; ++n) {
      values[n] = static_cast<float>(series.Value(n, cell) / exposure[n] - values[n]);
    }
  }
  return past;
}

// A cell that flashes: the frames where it comes up, and how far it comes up then.
struct FlashingCell {
  int32_t cell = 0;
  std::vector<int64_t> onsets;  // ascending
  double amplitude = 0;         // the median of its flashes' excess
};

// The cell's onsets, when it stands well above its past on few frames; false if not.
bool FindOnsets(const std::vector<float>& excess, FlashingCell& flashing) {
  const size_t frames = excess.size();
  if (frames < 2) return false;
  std::vector<double> values(excess.begin(), excess.end());
  const double middle = Median(values);
  const double highest = *std::max_element(values.begin(), values.end());
  for (double& value : values) value = std::fabs(value - middle);
  // The median absolute deviation, scaled to a standard deviation for normal noise.
  const double spread = 1.4826 * Median(values);
  const double jump = highest - middle;
  if (jump < kMinimumJump || jump < kJumpOverSpread * spread) return false;
  const double threshold = middle + std::max(jump / 3, 5 * spread);
  size_t lit = 0;
  std::vector<double> peaks;
  for (size_t n = 0; n < frames; ++n) {
    if (excess[n] < threshold) continue;
    ++lit;
    if (n == 0 || excess[n - 1] >= threshold) continue;
    flashing.onsets.push_back(static_cast<int64_t>(n));
    peaks.push_back(std::max(excess[n], n + 1 < frames ? excess[n + 1] : excess[n]));
  }
  if (flashing.onsets.empty() || static_cast<double>(lit) > kMostLitShare * static_cast<double>(frames)) return false;
  flashing.amplitude = Median(peaks);
  return true;
}

// How many of `of`'s onsets have one of `in`'s within a frame.
int32_t Matches(const std::vector<int64_t>& of, const std::vector<int64_t>& in) {
  int32_t count = 0;
  for (int64_t onset : of) {
    const auto near = std::lower_bound(in.begin(), in.end(), onset - 1);
    if (near != in.end() && *near <= onset + 1) ++count;
  }
  return count;
}

// Of `members` (indices into `cells`), those joined to `seed` through cells that touch,
// sides or corners: a flash lights one patch of the picture.
std::vector<size_t> TouchingSeed(const std::vector<FlashingCell>& cells, const std::vector<size_t>& members,
                                 size_t seed, int32_t columns) {
  std::vector<size_t> patch = {seed};
  std::vector<bool> taken(members.size(), false);
  for (size_t next = 0; next < patch.size(); ++next) {
    const int32_t cell = cells[patch[next]].cell;
    for (size_t k = 0; k < members.size(); ++k) {
      const int32_t other = cells[members[k]].cell;
      if (taken[k] || members[k] == seed) continue;
      if (std::abs(other % columns - cell % columns) <= 1 && std::abs(other / columns - cell / columns) <= 1) {
        taken[k] = true;
        patch.push_back(members[k]);
      }
    }
  }
  std::sort(patch.begin(), patch.end());
  return patch;
}

// The cells that flash together: for each cell, those whose onsets and its own agree
// for the most part both ways, in one patch with it; the group that wins has the most
// matched onsets, weighted by brightness. A group must light enough of the picture:
// the sum of its cells' flash brightness, each times its share of the picture, reaches
// `least` (a counter's digit or a small marker does not). Indices into `cells`.
std::vector<size_t> FlashGroup(const std::vector<FlashingCell>& cells, int32_t columns, int32_t gridCells,
                               double least) {
  const size_t count = cells.size();
  std::vector<int32_t> matches(count * count);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) matches[i * count + j] = Matches(cells[i].onsets, cells[j].onsets);
  }
  std::vector<size_t> best;
  double bestScore = 0;
  for (size_t seed = 0; seed < count; ++seed) {
    std::vector<size_t> agreeing;
    for (size_t other = 0; other < count; ++other) {
      if (2 * matches[seed * count + other] >= static_cast<int32_t>(cells[seed].onsets.size()) &&
          2 * matches[other * count + seed] >= static_cast<int32_t>(cells[other].onsets.size())) {
        agreeing.push_back(other);
      }
    }
    const std::vector<size_t> group = TouchingSeed(cells, agreeing, seed, columns);
    double score = 0, lit = 0;
    for (size_t member : group) {
      score += matches[member * count + seed] * cells[member].amplitude;
      lit += cells[member].amplitude / gridCells;
    }
    if (lit >= least && score > bestScore) {
      bestScore = score;
      best = group;
    }
  }
  return best;
}

// The first frame of each event the group's cells agree on: onsets close together,
// from at least half of the cells.
std::vector<int64_t> GroupEvents(const std::vector<FlashingCell>& cells, const std::vector<size_t>& group) {
  std::vector<std::pair<int64_t, size_t>> onsets;
  for (size_t member : group) {
    for (int64_t onset : cells[member].onsets) onsets.push_back({onset, member});
  }
  std::sort(onsets.begin(), onsets.end());
  std::vector<int64_t> events;
  for (size_t begin = 0; begin < onsets.size();) {
    size_t end = begin;
    std::vector<size_t> members;
    while (end < onsets.size() && onsets[end].first <= onsets[begin].first + kEventFrames) {
      members.push_back(onsets[end++].second);
    }
    // The frame most of the cells come up on: a cell that a marker passes may come up
    // a frame or two early.
    int64_t frame = onsets[begin].first;
    size_t most = 0;
    for (size_t i = begin; i < end;) {
      size_t same = i;
      while (same < end && onsets[same].first == onsets[i].first) ++same;
      if (same - i > most) {
        most = same - i;
        frame = onsets[i].first;
      }
      i = same;
    }
    std::sort(members.begin(), members.end());
    const size_t distinct = static_cast<size_t>(std::unique(members.begin(), members.end()) - members.begin());
    if (2 * distinct >= group.size()) events.push_back(frame);
    begin = end;
  }
  return events;
}

// The group's cells by band (grid row), top to bottom, and how lit each band is.
struct Bands {
  int32_t top = 0;     // grid rows
  int32_t bottom = 0;  // inclusive
  std::vector<std::vector<size_t>> members;  // per grid row from top to bottom: indices into `cells`

  // Each band's share lit on frame n, its cells' excess against their flash's, 0 to
  // 1; bands without cells are left out.
  std::vector<double> Lit(const std::vector<FlashingCell>& cells, const std::vector<std::vector<float>>& excess,
                          int64_t n) const {
    std::vector<double> lit;
    for (const std::vector<size_t>& band : members) {
      if (band.empty()) continue;
      // The median cell: a marker or a counter passing through a cell or two of the
      // band leaves it as it is.
      std::vector<double> shares;
      for (size_t member : band) {
        const double share = excess[static_cast<size_t>(cells[member].cell)][static_cast<size_t>(n)] / cells[member].amplitude;
        shares.push_back(std::clamp(share, 0.0, 1.0));
      }
      lit.push_back(Median(shares));
    }
    return lit;
  }
  // The grid row of the k-th band that has cells.
  int32_t RowOf(size_t k) const {
    size_t seen = 0;
    for (size_t row = 0; row < members.size(); ++row) {
      if (members[row].empty()) continue;
      if (seen++ == k) return top + static_cast<int32_t>(row);
    }
    return bottom;
  }
};

Bands BandsOf(const CellSeries& series, const std::vector<FlashingCell>& cells, const std::vector<size_t>& group) {
  Bands bands;
  bands.top = series.rows;
  bands.bottom = -1;
  for (size_t member : group) {
    const int32_t row = cells[member].cell / series.columns;
    bands.top = std::min(bands.top, row);
    bands.bottom = std::max(bands.bottom, row);
  }
  bands.members.resize(static_cast<size_t>(bands.bottom - bands.top + 1));
  for (size_t member : group) bands.members[static_cast<size_t>(cells[member].cell / series.columns - bands.top)].push_back(member);
  return bands;
}

// Which of the group's events are something passing by, a sweeping marker or a
// moving thing, rather than a flash: the cells just beside the group (the column left
// or right of it, the row above or below) first come up as far as the group's own a
// few frames before or after it. A flash leaves its surroundings as they are, or
// lights them with it.
std::vector<bool> PassingEvents(const CellSeries& series, const std::vector<std::vector<float>>& excess,
                                const std::vector<FlashingCell>& cells, const std::vector<size_t>& group,
                                const std::vector<int64_t>& events) {
  int32_t left = series.columns, right = -1, top = series.rows, bottom = -1;
  std::vector<double> amplitudes;
  for (size_t member : group) {
    left = std::min(left, cells[member].cell % series.columns);
    right = std::max(right, cells[member].cell % series.columns);
    top = std::min(top, cells[member].cell / series.columns);
    bottom = std::max(bottom, cells[member].cell / series.columns);
    amplitudes.push_back(cells[member].amplitude);
  }
  const double amplitude = Median(amplitudes);
  std::vector<std::vector<int32_t>> strips(4);  // left, right, above, below
  for (int32_t row = top; row <= bottom; ++row) {
    if (left > 0) strips[0].push_back(row * series.columns + left - 1);
    if (right + 1 < series.columns) strips[1].push_back(row * series.columns + right + 1);
  }
  for (int32_t column = left; column <= right; ++column) {
    if (top > 0) strips[2].push_back((top - 1) * series.columns + column);
    if (bottom + 1 < series.rows) strips[3].push_back((bottom + 1) * series.columns + column);
  }
  const int64_t frames = static_cast<int64_t>(series.Frames());
  std::vector<bool> passing;
  const auto stripMean = [&excess](const std::vector<int32_t>& strip, int64_t n) {
    double sum = 0;
    for (int32_t cell : strip) sum += excess[static_cast<size_t>(cell)][static_cast<size_t>(n)];
    return sum / static_cast<double>(strip.size());
  };
  for (int64_t event : events) {
    bool moved = false;
    const int64_t before = std::max<int64_t>(0, event - kNearFrames - 1);
    for (const std::vector<int32_t>& strip : strips) {
      if (strip.empty()) continue;
      // Against the strip just before: a picture that drifts as a whole does not count,
      // nor a strip that comes up with the flash (a part of it that flashes with more).
      const double from = stripMean(strip, before);
      for (int64_t n = before + 1; n <= std::min(frames - 1, event + kNearFrames); ++n) {
        if (stripMean(strip, n) - from < amplitude / 2) continue;
        moved = moved || std::llabs(n - event) > 1;
        break;
      }
    }
    passing.push_back(moved);
  }
  return passing;
}

// Takes the onsets within a frame or two of `event` from the group's cells, and the
// cells left without onsets from the search.
void DropEvent(const std::vector<size_t>& group, int64_t event, std::vector<FlashingCell>& cells) {
  for (size_t member : group) {
    std::vector<int64_t>& onsets = cells[member].onsets;
    onsets.erase(std::remove_if(onsets.begin(), onsets.end(),
                                [event](int64_t onset) { return std::llabs(onset - event) <= kEventFrames; }),
                 onsets.end());
  }
  cells.erase(std::remove_if(cells.begin(), cells.end(), [](const FlashingCell& cell) { return cell.onsets.empty(); }),
              cells.end());
}

enum class FirstFrame { AllLit, LowerRowsLit, CannotTell };

struct TimedFlash {
  int64_t frame;
  FirstFrame shape;
  double scanShare;  // LowerRowsLit: where its lit rows start, as a share of the picture's height
};

// How the flash's first frame looks: all its rows lit; only those below some row, as
// a rolling shutter leaves it; or otherwise.
TimedFlash TimeEvent(const CellSeries& series, const std::vector<FlashingCell>& cells,
                     const std::vector<std::vector<float>>& excess, const Bands& bands, int64_t onset) {
  TimedFlash flash{onset, FirstFrame::CannotTell, 0};
  // Earlier frames where any band is lit already count, down to a sliver at the
  // bottom that the scan reached late in its frame.
  // A frame counts only when the one after it lights bands it left dark, as a flash
  // does and a thing passing through a band's cell does not.
  for (int64_t back = 0; back < kEventFrames && flash.frame > 1; ++back) {
    const std::vector<double> before = bands.Lit(cells, excess, flash.frame - 1);
    const std::vector<double> after = bands.Lit(cells, excess, flash.frame);
    bool anyLit = false, lightsMore = false;
    for (size_t k = 0; k < before.size(); ++k) {
      anyLit = anyLit || before[k] >= kBandLit;
      lightsMore = lightsMore || (before[k] < kBandLit && after[k] >= kBandFull);
    }
    if (!anyLit || !lightsMore) break;
    --flash.frame;
  }
  const std::vector<double> lit = bands.Lit(cells, excess, flash.frame);
  if (*std::min_element(lit.begin(), lit.end()) >= kBandFull) {
    flash.shape = FirstFrame::AllLit;
    return flash;
  }
  size_t first = 0;  // the topmost band with any rows lit
  while (first < lit.size() && lit[first] < kBandLit) ++first;
  if (lit.size() < 2 || first == lit.size() || lit.back() < kBandFull) return flash;
  for (size_t k = first + 1; k < lit.size(); ++k) {
    if (lit[k] < 0.5) return flash;
  }
  if (first == 0 && lit[0] >= kBandFull) return flash;
  flash.shape = FirstFrame::LowerRowsLit;
  flash.scanShare = (bands.RowOf(first) + 1 - lit[first]) / series.rows;
  return flash;
}

std::vector<int32_t> CellsWithin(const CellSeries& series, const PictureRegion& region) {
  std::vector<int32_t> within;
  const double cellWidth = 1.0 / series.columns, cellHeight = 1.0 / series.rows;
  for (int32_t cell = 0; cell < series.Cells(); ++cell) {
    const double left = (cell % series.columns) * cellWidth, top = (cell / series.columns) * cellHeight;
    const double width = std::min(left + cellWidth, region.x + region.width) - std::max(left, region.x);
    const double height = std::min(top + cellHeight, region.y + region.height) - std::max(top, region.y);
    if (width > 0 && height > 0 && width * height >= cellWidth * cellHeight / 2) within.push_back(cell);
  }
  if (within.empty()) {
    const int32_t column = std::clamp(static_cast<int32_t>((region.x + region.width / 2) * series.columns), 0, series.columns - 1);
    const int32_t row = std::clamp(static_cast<int32_t>((region.y + region.height / 2) * series.rows), 0, series.rows - 1);
    within.push_back(row * series.columns + column);
  }
  return within;
}

// The mean brightness of `cells` on every frame, with the level and peak of it.
void DescribeRegion(const CellSeries& series, const std::vector<int32_t>& cells, FlashSearch& search) {
  std::vector<double> means;
  for (size_t n = 0; n < series.Frames(); ++n) {
    double sum = 0;
    for (int32_t cell : cells) sum += series.Value(n, cell);
    means.push_back(sum / static_cast<double>(cells.size()));
    search.brightness.push_back({series.times[n], means.back()});
  }
  search.level = Median(means);
  search.peak = means.empty() ? 0 : *std::max_element(means.begin(), means.end());
  int32_t left = series.columns, right = 0, top = series.rows, bottom = 0;
  for (int32_t cell : cells) {
    left = std::min(left, cell % series.columns);
    right = std::max(right, cell % series.columns + 1);
    top = std::min(top, cell / series.columns);
    bottom = std::max(bottom, cell / series.columns + 1);
  }
  search.region = {static_cast<double>(left) / series.columns, static_cast<double>(top) / series.rows,
                   static_cast<double>(right - left) / series.columns, static_cast<double>(bottom - top) / series.rows};
}

double FramePeriod(const CellSeries& series) {
  if (series.frameSeconds > 0 || series.Frames() < 2) return series.frameSeconds;
  std::vector<double> intervals;
  for (size_t n = 1; n < series.Frames(); ++n) intervals.push_back(series.times[n] - series.times[n - 1]);
  return Median(intervals);
}

}  // namespace

void AddCellFrame(CellSeries& series, double time, const double* cells) {
  series.times.push_back(time);
  for (int32_t cell = 0; cell < series.Cells(); ++cell) {
    series.values.push_back(static_cast<uint16_t>(std::lround(std::clamp(cells[cell], 0.0, 1.0) * 65535)));
  }
}

FlashSearch FindFlashes(const CellSeries& series, const PictureRegion& searchIn) {
  FlashSearch search;
  if (series.Cells() <= 0 || series.Frames() == 0) return search;
  const std::vector<int32_t> within = CellsWithin(series, searchIn);
  const std::vector<std::vector<float>> excess = Excess(series);

  std::vector<FlashingCell> cells;
  for (int32_t cell : within) {
    FlashingCell flashing;
    flashing.cell = cell;
    if (FindOnsets(excess[static_cast<size_t>(cell)], flashing)) cells.push_back(flashing);
  }
  // What something passing by explains is no flash: those onsets leave the search,
  // and the cells group again without them.
  std::vector<size_t> group;
  std::vector<int64_t> events;
  // A flash lights 2 % of the picture by a sixth of full scale at least, or half the
  // region it is said to be in.
  const double least = kMinimumJump * std::min(kSmallestFlash, searchIn.width * searchIn.height / 2);
  while (!(group = FlashGroup(cells, series.columns, series.Cells(), least)).empty()) {
    events = GroupEvents(cells, group);
    const std::vector<bool> passing = PassingEvents(series, excess, cells, group, events);
    if (std::find(passing.begin(), passing.end(), true) == passing.end()) break;
    for (size_t i = 0; i < events.size(); ++i) {
      if (passing[i]) DropEvent(group, events[i], cells);
    }
  }
  if (group.empty()) {
    DescribeRegion(series, within, search);
    return search;
  }
  std::vector<int32_t> groupCells;
  for (size_t member : group) groupCells.push_back(cells[member].cell);
  DescribeRegion(series, groupCells, search);

  const Bands bands = BandsOf(series, cells, group);
  std::vector<TimedFlash> timed;
  int32_t scans = 0;
  for (int64_t onset : events) {
    timed.push_back(TimeEvent(series, cells, excess, bands, onset));
    if (timed.back().shape == FirstFrame::LowerRowsLit) ++scans;
  }
  // One flash that looks scanned may be a thing passing through a cell at its edge.
  search.scanSeen = scans >= kScansSeen;
  const double period = FramePeriod(series);
  const double top = static_cast<double>(bands.top) / series.rows;
  const double bottom = static_cast<double>(bands.bottom + 1) / series.rows;
  for (const TimedFlash& flash : timed) {
    double time = series.times[static_cast<size_t>(flash.frame)];
    double uncertainty = 0;
    switch (flash.shape) {
      case FirstFrame::AllLit:
        // Lit all at once under a rolling shutter: after the previous frame's scan
        // passed the region's bottom row, before this frame's reached its top row.
        if (search.scanSeen) {
          time += period * (top + bottom - 1) / 2;
          uncertainty = period * (1 - (bottom - top)) / 2;
        }
        break;
      case FirstFrame::LowerRowsLit:
        time += period * flash.scanShare;
        uncertainty = period / series.rows / 2;
        break;
      case FirstFrame::CannotTell:
        uncertainty = period;
        break;
    }
    search.flashTimes.push_back(time);
    search.uncertainties.push_back(uncertainty);
  }
  return search;
}
