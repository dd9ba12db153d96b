// The start and end request stages, driven as a host drives them: a press of the
// button (with IsFilterActive answering 0, so nothing is processed at once), then one
// FilterProc call with the record values of each case.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "host/tracks.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"

namespace {

struct Outcome {
  std::vector<HostService> services;     // every host call of the FilterProc call
  std::vector<int32_t> savedAskedAbout;  // IsFrameSaved's frames
  std::vector<HostCall> selectionChanges;
  std::vector<HostCall> refreshes;
  int32_t sliders[TRACK_COUNT];  // afterwards, by TRACK_*
};

struct Request {
  bool start = false;
  bool end = false;
  int32_t currentFrame = 0;
  int32_t frameCount = 0;
  int32_t frontFrames = 0;
  int32_t backFrames = 0;
  bool hasSelection = true;
  int32_t selectionStart = 0;
  int32_t selectionEnd = 0;
  std::vector<int32_t> unsavedFrames;  // IsFrameSaved answers unsavedAnswer for these,
  int32_t unsavedAnswer = 0;           // 1 for every other frame
};

// Builds a fresh reference host for one case, applies the sliders, selection and IsFrameSaved
// answers, presses the requested buttons (start before end), then makes one FilterProc call and
// gathers what that call asked of the host.
Outcome CarryOut(const Request& request) {
  ReferenceHost host(GetFilterTable, Edit{});
  HostSettings settings = SliderSettings(
      {{TRACK_FRONT_FRAMES, request.frontFrames}, {TRACK_BACK_FRAMES, request.backFrames}});
  // Without hasSelection, settings.selection is left as SliderSettings made it;
  // NoSelectionSetsNoSelection expects the host to then have no selection.
  if (request.hasSelection) {
    settings.selection = {HostSelection::Frames, request.selectionStart, request.selectionEnd};
  }
  settings.unsavedFrames.insert(request.unsavedFrames.begin(), request.unsavedFrames.end());
  settings.unsavedAnswer = request.unsavedAnswer;
  // With IsFilterActive answering 0, a press only records the request; a nonzero answer makes the
  // host process the frame during the press, which would carry the request out before FilterProc
  // is called here.
  settings.isFilterActiveAnswer = 0;
  ApplySettings(host, settings);
  if (request.start) PressButton(host, Button::Start, request.currentFrame);
  if (request.end) PressButton(host, Button::End, request.currentFrame);
  // Clearing the log drops the presses' own RefreshFilterWindow and IsFilterActive calls, so the
  // outcome holds only what the FilterProc call asked.
  host.calls.clear();

  ProcFields fields;
  fields.currentFrame = request.currentFrame;
  fields.frameCount = request.frameCount;
  std::vector<int16_t> noSound;
  // FilterProc must report 1 even with no audio samples at all.
  EXPECT_EQ(host.CallFilterProc(fields, noSound), 1);
  EXPECT_TRUE(host.faults.empty());

  Outcome outcome;
  for (const HostCall& call : host.calls) {
    outcome.services.push_back(call.service);
    // Every service call must pass a handle the host knows; the service name is printed so a
    // failure names the call.
    EXPECT_TRUE(call.knownHandle) << HostServiceName(call.service);
    if (call.service == HostService::IsFrameSaved) outcome.savedAskedAbout.push_back(call.frame);
  }
  outcome.selectionChanges = host.CallsOf(HostService::SetSelection);
  outcome.refreshes = host.CallsOf(HostService::RefreshFilterWindow);
  // Sliders are read after the call, so they show any raise made during it.
  for (int track = 0; track < TRACK_COUNT; ++track) outcome.sliders[track] = host.trackValues()[track];
  return outcome;
}

// Sentinel for Row.askedAbout; no row in the tables asks IsFrameSaved about this frame.
constexpr int32_t kNotAsked = INT32_MIN;

// One worked case for either stage: slidersBefore is the slider on the moving side, askedAbout the
// frame IsFrameSaved must be asked about, and newBoundary and slidersAfter the expected results.
struct Row {
  int32_t currentFrame;
  int32_t frameCount;
  int32_t slidersBefore;
  int32_t savedAnswer;  // what IsFrameSaved answers about the frame it is asked about
  int32_t askedAbout;   // kNotAsked: IsFrameSaved is not called
  int32_t newBoundary;
  int32_t slidersAfter;
};

// Lets SCOPED_TRACE print a row, so a failing expectation names the frame, slider and answer of
// its case.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "frame " << row.currentFrame << " of " << row.frameCount << ", slider "
             << row.slidersBefore << ", saved answer " << row.savedAnswer;
}

// Checks one row: `start` chooses which side of the single SetSelection call carries newBoundary,
// and keptBoundary is the expected value of the other side.
void ExpectRow(const Row& row, const Outcome& outcome, TrackIndex track, bool start,
               int32_t keptBoundary) {
  const bool asked = row.askedAbout != kNotAsked;
  // A raise is read off the slider changing; in every row that changes, it goes from 1 to 2.
  const bool raised = row.slidersAfter != row.slidersBefore;
  EXPECT_EQ(outcome.savedAskedAbout,
            asked ? std::vector<int32_t>{row.askedAbout} : std::vector<int32_t>{});
  EXPECT_EQ(outcome.sliders[track], row.slidersAfter);
  // ASSERT ends the row before refreshes[0] is read when no refresh came.
  ASSERT_EQ(outcome.refreshes.size(), raised ? 1u : 0u);
  if (raised) {
    // The refresh must already see the raised value, so the raise comes before
    // RefreshFilterWindow.
    EXPECT_EQ(outcome.refreshes[0].trackValues[track], row.slidersAfter);
  }

  // The host calls must come in this order: IsFrameSaved if asked, RefreshFilterWindow if raised,
  // then GetSelection, SetSelection, GetSelection.
  std::vector<HostService> expected;
  if (asked) expected.push_back(HostService::IsFrameSaved);
  if (raised) expected.push_back(HostService::RefreshFilterWindow);
  expected.insert(expected.end(), {HostService::GetSelection, HostService::SetSelection,
                                   HostService::GetSelection});
  EXPECT_EQ(outcome.services, expected);

  ASSERT_EQ(outcome.selectionChanges.size(), 1u);
  EXPECT_EQ(outcome.selectionChanges[0].start, start ? row.newBoundary : keptBoundary);
  EXPECT_EQ(outcome.selectionChanges[0].end, start ? keptBoundary : row.newBoundary);
}

// At frame 100 a front slider of 3 gives 100 - 3 = 97 without asking IsFrameSaved; a slider of 1
// asks about frame 99, and an answer of 1 keeps start 99 and slider 1, while any other answer
// gives start 98 and slider 2. At frame 1, 1 - 3 = -2 is held at 0.
TEST(StartRequest, WorkedNumbers) {
  // The selection's end lies far after the current frame and stays where it is.
  const Row rows[] = {
      // frame, count, front, answer, asked about, new start, front after
      {100, 1000, 3, 1, kNotAsked, 97, 3},
      {100, 1000, 1, 1, 99, 99, 1},
      {100, 1000, 1, 0, 99, 98, 2},
      {100, 1000, 1, 2, 99, 98, 2},  // only the answer 1 counts as saved
      {100, 1000, 0, 1, kNotAsked, 100, 0},
      {1, 1000, 3, 1, kNotAsked, 0, 3},
      {1, 1000, 1, 0, 0, 0, 2},
      {0, 1000, 1, 0, 0, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row);
    Request request;
    request.start = true;
    request.currentFrame = row.currentFrame;
    request.frameCount = row.frameCount;
    request.frontFrames = row.slidersBefore;
    // The back slider and the selection end 900 are the same in every row; the end is passed on
    // unchanged.
    request.backFrames = 5;
    request.selectionStart = 20;
    request.selectionEnd = 900;
    // Only the asked-about frame gets savedAnswer; every other frame answers 1, and
    // savedAskedAbout would list any extra query.
    if (row.askedAbout != kNotAsked) request.unsavedFrames = {row.askedAbout};
    request.unsavedAnswer = row.savedAnswer;
    const Outcome outcome = CarryOut(request);
    ExpectRow(row, outcome, TRACK_FRONT_FRAMES, true, 900);
    // The start stage leaves the back slider alone.
    EXPECT_EQ(outcome.sliders[TRACK_BACK_FRAMES], 5);
  }
}

// Mirrors the start stage: frame 100 with back 3 gives 103; a slider of 1 asks about frame 101
// and, if not saved, gives 102 and raises the slider to 2. On frame 198 of 200, 198 + 3 = 201 is
// held at 199, the last frame; at frame 199 the frame asked about is 199 itself.
TEST(EndRequest, WorkedNumbers) {
  // The selection's start lies far before the current frame and stays where it is.
  const Row rows[] = {
      // frame, count, back, answer, asked about, new end, back after
      {100, 1000, 3, 1, kNotAsked, 103, 3},
      {100, 1000, 1, 1, 101, 101, 1},
      {100, 1000, 1, 0, 101, 102, 2},
      {100, 1000, 1, 2, 101, 102, 2},  // only the answer 1 counts as saved
      {100, 1000, 0, 1, kNotAsked, 100, 0},
      {198, 200, 3, 1, kNotAsked, 199, 3},
      {198, 200, 1, 0, 199, 199, 2},
      {199, 200, 1, 0, 199, 199, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row);
    Request request;
    request.end = true;
    request.currentFrame = row.currentFrame;
    request.frameCount = row.frameCount;
    request.frontFrames = 5;
    request.backFrames = row.slidersBefore;
    request.selectionStart = 10;
    request.selectionEnd = 150;
    if (row.askedAbout != kNotAsked) request.unsavedFrames = {row.askedAbout};
    request.unsavedAnswer = row.savedAnswer;
    const Outcome outcome = CarryOut(request);
    ExpectRow(row, outcome, TRACK_BACK_FRAMES, false, 10);
    EXPECT_EQ(outcome.sliders[TRACK_FRONT_FRAMES], 5);
  }
}

// The start stage runs first and sets 97..999; the end stage then reads the selection again, gets
// start 97, and sets 97..103. A final GetSelection follows both.
TEST(BothRequests, TheEndStageReadsTheStartJustSet) {
  Request request;
  request.start = request.end = true;
  request.currentFrame = 100;
  request.frameCount = 1000;
  request.frontFrames = request.backFrames = 3;
  request.selectionStart = 0;
  request.selectionEnd = 999;
  const Outcome outcome = CarryOut(request);
  EXPECT_EQ(outcome.services,
            (std::vector<HostService>{HostService::GetSelection, HostService::SetSelection,
                                      HostService::GetSelection, HostService::SetSelection,
                                      HostService::GetSelection}));
  ASSERT_EQ(outcome.selectionChanges.size(), 2u);
  EXPECT_EQ(outcome.selectionChanges[0].start, 97);
  EXPECT_EQ(outcome.selectionChanges[0].end, 999);
  EXPECT_EQ(outcome.selectionChanges[1].start, 97);
  EXPECT_EQ(outcome.selectionChanges[1].end, 103);
}

// A new start after the current end (97 against 50), or a new end before the current start (103
// against 500), is neither swapped nor clamped; SetSelection gets the pair as it is.
TEST(Requests, BoundaryPastTheOtherEndIsPassedOnUnchanged) {
  Request start;
  start.start = true;
  start.currentFrame = 100;
  start.frameCount = 1000;
  start.frontFrames = 3;
  start.selectionStart = 0;
  start.selectionEnd = 50;
  const Outcome startOutcome = CarryOut(start);
  ASSERT_EQ(startOutcome.selectionChanges.size(), 1u);
  EXPECT_EQ(startOutcome.selectionChanges[0].start, 97);
  EXPECT_EQ(startOutcome.selectionChanges[0].end, 50);

  Request end;
  end.end = true;
  end.currentFrame = 100;
  end.frameCount = 1000;
  end.backFrames = 3;
  end.selectionStart = 500;
  end.selectionEnd = 999;
  const Outcome endOutcome = CarryOut(end);
  ASSERT_EQ(endOutcome.selectionChanges.size(), 1u);
  EXPECT_EQ(endOutcome.selectionChanges[0].start, 500);
  EXPECT_EQ(endOutcome.selectionChanges[0].end, 103);
}

// Without a selection there is nothing to keep the other boundary from: no selection
// is set, but the request is still consumed and the slider still raised.
TEST(Requests, NoSelectionSetsNoSelection) {
  for (bool start : {true, false}) {
    SCOPED_TRACE(start ? "start request" : "end request");
    Request request;
    request.start = start;
    request.end = !start;
    request.currentFrame = 100;
    request.frameCount = 1000;
    request.frontFrames = request.backFrames = 1;
    request.hasSelection = false;
    // The neighbouring frame (99 for start, 101 for end) answers the default 0, so the slider of 1
    // is raised to 2.
    request.unsavedFrames = {start ? 99 : 101};
    const Outcome outcome = CarryOut(request);
    // The stage still reads the selection twice but never calls SetSelection.
    EXPECT_EQ(outcome.services,
              (std::vector<HostService>{HostService::IsFrameSaved,
                                        HostService::RefreshFilterWindow,
                                        HostService::GetSelection, HostService::GetSelection}));
    EXPECT_EQ(outcome.savedAskedAbout, request.unsavedFrames);
    EXPECT_EQ(outcome.sliders[start ? TRACK_FRONT_FRAMES : TRACK_BACK_FRAMES], 2);
    EXPECT_EQ(outcome.sliders[start ? TRACK_BACK_FRAMES : TRACK_FRONT_FRAMES], 1);
  }
  // Both pending, no selection: both consumed, neither sets one.
  Request both;
  // With both sliders at 3, neither stage asks IsFrameSaved, leaving three GetSelection calls and
  // nothing else.
  both.start = both.end = true;
  both.currentFrame = 100;
  both.frameCount = 1000;
  both.frontFrames = both.backFrames = 3;
  both.hasSelection = false;
  const Outcome outcome = CarryOut(both);
  EXPECT_EQ(outcome.services,
            (std::vector<HostService>{HostService::GetSelection, HostService::GetSelection,
                                      HostService::GetSelection}));
}

// Whatever the host hands over, the frame arithmetic neither overflows nor leaves the
// signed 32-bit range: results are held at the 32-bit limits.
TEST(Requests, ExtremeHostValuesStayInRange) {
  struct Case {
    const char* what;
    bool start;
    int32_t currentFrame, frameCount, slider;
    bool asked;          // IsFrameSaved is asked about askedAbout, and answers "not saved"
    int32_t askedAbout;
    int32_t newBoundary, sliderAfter;
  };
  // Worked limits from the table: a start from INT32_MIN is held at 0, and a start from INT32_MAX
  // with slider -5 is held at INT32_MAX; an end from INT32_MAX is held at count - 1 (999 for a
  // count of 1000); an end with count INT32_MIN stays INT32_MIN; an end from frame -10 with slider
  // 3 gives -7, not 0.
  const Case cases[] = {
      {"start, lowest frame", true, INT32_MIN, 1000, 100, false, 0, 0, 100},
      {"start, lowest frame, slider 1", true, INT32_MIN, 1000, 1, true, 0, 0, 2},
      {"start, highest frame, negative slider", true, INT32_MAX, 1000, -5, false, 0,
       INT32_MAX, -5},
      {"start, highest frame, lowest slider", true, INT32_MAX, 1000, INT32_MIN, false, 0,
       INT32_MAX, INT32_MIN},
      {"start, highest slider", true, 5, 1000, INT32_MAX, false, 0, 0, INT32_MAX},
      {"start, highest frame, slider 1", true, INT32_MAX, 1000, 1, true, INT32_MAX - 1,
       INT32_MAX - 2, 2},
      {"end, highest frame and count", false, INT32_MAX, INT32_MAX, 100, false, 0,
       INT32_MAX - 1, 100},
      {"end, highest frame and count, slider 1", false, INT32_MAX, INT32_MAX, 1, true,
       INT32_MAX - 1, INT32_MAX - 1, 2},
      {"end, highest frame, highest slider", false, INT32_MAX, 1000, INT32_MAX, false, 0,
       999, INT32_MAX},
      {"end, lowest count", false, 0, INT32_MIN, 3, false, 0, INT32_MIN, 3},
      {"end, lowest count, slider 1", false, 0, INT32_MIN, 1, true, INT32_MIN, INT32_MIN, 2},
      {"end, lowest frame, lowest slider", false, INT32_MIN, 1000, INT32_MIN, false, 0,
       INT32_MIN, INT32_MIN},
      {"end, negative frame", false, -10, 1000, 3, false, 0, -7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request request;
    request.start = c.start;
    request.end = !c.start;
    request.currentFrame = c.currentFrame;
    request.frameCount = c.frameCount;
    (c.start ? request.frontFrames : request.backFrames) = c.slider;
    request.selectionStart = 0;
    request.selectionEnd = 10;
    if (c.asked) request.unsavedFrames = {c.askedAbout};
    const Outcome outcome = CarryOut(request);
    // With no query expected, unsavedFrames is empty, so this also checks that IsFrameSaved was
    // not called.
    EXPECT_EQ(outcome.savedAskedAbout, request.unsavedFrames);
    ASSERT_EQ(outcome.selectionChanges.size(), 1u);
    EXPECT_EQ(c.start ? outcome.selectionChanges[0].start : outcome.selectionChanges[0].end,
              c.newBoundary);
    EXPECT_EQ(outcome.sliders[c.start ? TRACK_FRONT_FRAMES : TRACK_BACK_FRAMES], c.sliderAfter);
  }
}

}  // namespace
