// The whole settings window as a host builds it (refhost/settings_window.h): the
// slider labels and the plug-in's button captions must show as Japanese text, whole,
// in the fonts their controls draw them with. Needs Wine's ANSI code page to be 932,
// as on the Japanese Windows of the plug-in's users (tools/run-wine.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <vector>

#include "refhost/settings_window.h"
#include "selection/button_ids.h"
#include "tests/common/edits.h"
#include "tests/common/expected_texts.h"
#include "tests/win32/loaded_module.h"

namespace {

class SettingsWindowTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "Windows programs must run with code page 932 "
                                 "(LC_ALL=ja_JP.UTF-8 under Wine, as tools/run-wine.sh does)";
    host.SetModuleInstance(reinterpret_cast<HINSTANCE>(Plugin().module));
    ASSERT_TRUE(OpenSettingsWindow(host, settings)) << "error " << GetLastError();
  }
  void TearDown() override {
    CloseSettingsWindow(settings);
    EXPECT_EQ(settings.window, nullptr);
    EXPECT_TRUE(host.faults.empty());
  }

  ReferenceHost host{Plugin().getFilterTable, SteadyEdit(200)};
  SettingsWindow settings;
};

TEST_F(SettingsWindowTexts, EveryLabelAndCaptionShowsWholeAsJapaneseText) {
  // Every slider's label in track order, then the two buttons' captions.
  std::vector<const char*> expectedTexts(std::begin(kExpectedTrackLabels), std::end(kExpectedTrackLabels));
  expectedTexts.insert(expectedTexts.end(), {kExpectedStartCaption, kExpectedEndCaption});
  const std::vector<TextFit> fits = MeasureTexts(settings);
  ASSERT_EQ(fits.size(), expectedTexts.size());
  for (size_t i = 0; i < fits.size(); ++i) {
    std::printf("%s\n", DescribeFit(fits[i]).c_str());
    SCOPED_TRACE(DescribeFit(fits[i]));
    EXPECT_TRUE(fits[i].text == FromUtf8(expectedTexts[i]));
    EXPECT_EQ(fits[i].missingGlyphs, 0);
    EXPECT_LE(fits[i].extent.cx, fits[i].room.cx);
    EXPECT_LE(fits[i].extent.cy, fits[i].room.cy);
    EXPECT_TRUE(fits[i].Fits());
  }
}

// The check itself: the start button narrowed around its caption fits exactly while the
// caption and both raised edges have room, and not a pixel less.
TEST_F(SettingsWindowTexts, CaptionWiderThanItsButtonDoesNotFit) {
  HWND start = GetDlgItem(settings.window, static_cast<int>(ID_SELECT_START));
  ASSERT_NE(start, nullptr);
  const TextFit asBuilt = MeasureControlText("start button", start, PushButtonEdge());
  ASSERT_GT(asBuilt.extent.cx, 0);
  const int snugWidth = asBuilt.extent.cx + 2 * PushButtonEdge().cx;

  struct Case { int width; bool fits; };
  const Case cases[] = {{snugWidth, true}, {snugWidth - 1, false}, {snugWidth / 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SetWindowPos(start, nullptr, 0, 0, c.width, asBuilt.room.cy + 2 * PushButtonEdge().cy,
                 SWP_NOMOVE | SWP_NOZORDER);
    const TextFit fit = MeasureControlText("start button", start, PushButtonEdge());
    EXPECT_EQ(fit.extent.cx, asBuilt.extent.cx);
    EXPECT_EQ(fit.Fits(), c.fits) << DescribeFit(fit);
  }
}

}  // namespace
