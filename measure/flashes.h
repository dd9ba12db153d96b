#pragma once
// Flashes in a sync-test picture, wherever they are in it: parts of the picture that
// light up sharply, together, now and then.
//
// The picture comes as a grid of cells, each cell's mean brightness per frame. Each
// cell is compared with its own recent past (the median of the frames before), after
// the frame's exposure is put back (a camera that dims the whole picture when a flash
// comes dims the cells that do not flash). A cell that stands well above its past, by
// a sixth of full scale at least and ten times its own ordinary wobble, and on few
// frames only, has onsets: the frames where it comes up. The flash is a patch of
// touching cells whose onsets fall on the same frames, within a frame, lighting 2 % of
// the picture by a sixth of full scale at least; where several patches do, the one
// with the most cells, events and brightness wins. Events that the cells beside the
// patch join a few frames before or after are something passing by, not flashes.
// Each flash is timed from the patch's cells together.
//
// Timing: a flash begins on the first frame where any of its rows are bright. A
// rolling shutter scans the frame top to bottom over one frame period, so a flash that
// comes during the scan lights only the rows below some row on that frame; the flash
// began when the scan reached that row. A flash that lights its whole region at once
// began at the frame's start, or, in a clip where flashes show the scan, somewhere
// between the previous frame's scan of its bottom row and this frame's of its top row.
// Any other first frame (only its upper rows lit, or all rows half lit) cannot be told
// apart from its neighbours: the flash is given the frame's start, give or take a frame.
//
// No frame framework here: the cells come from whoever decodes the pictures.

#include <cstddef>
#include <cstdint>
#include <vector>

// The grid that the readers (the command line's decoder, the page's) take each frame's
// brightness in: fine enough that a flash over 2 % of the picture fills a few cells,
// and 18 bands for where in the frame a rolling shutter's scan began.
constexpr int32_t kCellColumns = 16;
constexpr int32_t kCellRows = 18;

// Each frame of a clip as a grid of cells, `rows` bands of `columns` cells, row by row
// from the top left; each value the cell's mean luma, 0 (black) to 1 (white).
struct CellSeries {
  int32_t columns = 0;
  int32_t rows = 0;
  double frameSeconds = 0;    // one frame period: how long a rolling shutter takes to scan a frame
  std::vector<double> times;  // per frame: presentation time in seconds, the first frame at 0
  std::vector<uint16_t> values;  // per frame, columns * rows values; 65535 is white

  size_t Frames() const { return times.size(); }
  int32_t Cells() const { return columns * rows; }
  double Value(size_t frame, int32_t cell) const {
    return values[frame * static_cast<size_t>(Cells()) + static_cast<size_t>(cell)] / 65535.0;
  }
};

// Appends a frame: `cells` holds columns * rows brightness values, 0 to 1.
void AddCellFrame(CellSeries& series, double time, const double* cells);

// A part of the picture, in fractions of its width and height from the top left.
struct PictureRegion {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
};

struct FrameBrightness {
  double time;        // presentation time in seconds; the clip's first frame is at 0
  double brightness;  // mean luma of the region, 0 (black) to 1 (white)
};

struct FlashSearch {
  std::vector<double> flashTimes;     // seconds, ascending: when each flash began
  std::vector<double> uncertainties;  // seconds, one per flash: how far its start may lie from that time
  PictureRegion region;               // the cells the flashes were timed from; the region searched when none
  bool scanSeen = false;              // some flash lit only the lower part of its region first: a rolling shutter
  std::vector<FrameBrightness> brightness;  // per frame: the region's mean brightness
  double level = 0;  // the region's own brightness: the median frame's
  double peak = 0;   // the region's brightest frame's
};

// The flashes among the cells that lie mostly within `searchIn` (the one cell under its
// middle when it covers none so). A flash already lit in the first frame is left out,
// since it may have begun before the clip.
FlashSearch FindFlashes(const CellSeries& series, const PictureRegion& searchIn = PictureRegion());
