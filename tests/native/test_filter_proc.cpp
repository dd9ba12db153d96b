// The processing procedure's frame: its result, that an idle call asks the host for
// nothing but the selection and leaves the sound alone, and the host's floating-point
// state on both sides of every service.
#include <gtest/gtest.h>

#include "plugin/get_filter_table.h"
#include "host/tracks.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "tests/common/edits.h"
#include "tests/common/fp_state_cases.h"

namespace {

Edit SmallEdit() { return NoiseEdit(8000, 2, 25, 1, 320 * 4); }

TEST(FilterProc, IdleCallOnlyAsksForTheSelection) {
  for (bool hasSelection : {false, true}) {
    SCOPED_TRACE(hasSelection);
    ReferenceHost host(GetFilterTable, SmallEdit());
    HostSettings settings = SliderSettings({{TRACK_FRONT_FRAMES, 1}, {TRACK_BACK_FRAMES, 1}});
    if (hasSelection) settings.selection.kind = HostSelection::WholeEdit;
    ApplySettings(host, settings);
    std::vector<int16_t> audio;
    EXPECT_EQ(host.ProcessFrame(1, audio), 1);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].service, HostService::GetSelection);
    EXPECT_TRUE(host.calls[0].knownHandle);
    EXPECT_EQ(audio, FrameSound(host.edit, 1));
    EXPECT_TRUE(host.faults.empty());
  }
}

TEST(FilterProc, EveryServiceRunsInTheHostsFloatingPointState) {
  fpstate::CheckEveryServiceInTheHostsState(GetFilterTable);
}

}  // namespace
