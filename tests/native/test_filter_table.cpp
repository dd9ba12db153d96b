// The descriptor the host reads: every word, array and text, and that nothing the
// plug-in does ever changes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/tracks.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "tests/common/expected_table.h"
#include "tests/native/cp932.h"

namespace {

TEST(FilterTable, NumericWordsHoldTheirValues) {
  const FilterTable* table = GetFilterTable();
  EXPECT_EQ(table->flags, 0x284000u);
  EXPECT_EQ(table->windowWidth, 320);
  EXPECT_EQ(table->windowHeight, 180);
  EXPECT_EQ(table->trackCount, 3);
  EXPECT_NE(table->filterProc, nullptr);
  EXPECT_NE(table->filterWndProc, nullptr);
  // The host fills these in its live record; the plug-in's own table holds zero there.
  EXPECT_EQ(table->trackValues, nullptr);
  EXPECT_EQ(table->hostFunctions, nullptr);
  EXPECT_EQ(table->instance, nullptr);
  // The reserved words are gathered into one list so that a failure names its position. Indices
  // 0..19 run through reserved9, 13, 18, 22, 25 and 27 in that order.
  const std::vector<int32_t> zeroWords = {
      table->reserved9[0],  table->reserved9[1],  table->reserved9[2],  table->reserved13[0],
      table->reserved13[1], table->reserved13[2], table->reserved18[0], table->reserved18[1],
      table->reserved18[2], table->reserved22[0], table->reserved22[1], table->reserved25,
      table->reserved27[0], table->reserved27[1], table->reserved27[2], table->reserved27[3],
      table->reserved27[4], table->reserved27[5], table->reserved27[6], table->reserved27[7]};
  for (size_t i = 0; i < zeroWords.size(); ++i) EXPECT_EQ(zeroWords[i], 0) << "zero word " << i;
}

TEST(FilterTable, TrackArraysHoldRangesAndDefaults) {
  const FilterTable* table = GetFilterTable();
  for (int track = 0; track < TRACK_COUNT; ++track) {
    SCOPED_TRACE(track);
    // kExpectedTracks is indexed by the same TRACK_ constants as the table's arrays.
    EXPECT_EQ(table->trackMinimums[track], kExpectedTracks[track].minimum);
    EXPECT_EQ(table->trackMaximums[track], kExpectedTracks[track].maximum);
    EXPECT_EQ(table->trackDefaults[track], kExpectedTracks[track].defaultValue);
  }
}

TEST(FilterTable, TextsAreTheirCodePage932Bytes) {
  for (const ExpectedText& text : ExpectedTableTexts(*GetFilterTable())) {
    SCOPED_TRACE(text.what);
    // The length of the converted bytes must equal text.bytes. The table's text is read as a C
    // string, so it must match byte for byte up to its first zero byte.
    const std::string expected = ToCodePage932(text.utf8);
    EXPECT_EQ(expected.size(), text.bytes);
    EXPECT_EQ(std::string(text.actual), expected);
  }
}

TEST(FilterTable, SamePointerOnEveryCall) {
  // Equal pointers show that the table is one object that is not rebuilt per call, which the
  // unchanged-table test depends on.
  EXPECT_EQ(GetFilterTable(), GetFilterTable());
}

// Everything the host can see of the table: its words and what they point to.
struct TableImage {
  // A byte copy of the table, pointers included. The texts and arrays below are copied out as
  // well, so a change made through an unchanged pointer still shows.
  FilterTable words;
  std::vector<std::string> texts;
  std::vector<int32_t> arrays;
};

TableImage ImageOf(const FilterTable* table) {
  TableImage image{*table, {table->name, table->information}, {}};
  // Three tracks, matching the trackCount of 3 checked above.
  for (int track = 0; track < 3; ++track) {
    image.texts.push_back(table->trackLabels[track]);
    image.arrays.push_back(table->trackDefaults[track]);
    image.arrays.push_back(table->trackMinimums[track]);
    image.arrays.push_back(table->trackMaximums[track]);
  }
  return image;
}

TEST(FilterTable, UnchangedByAnySequenceOfCalls) {
  const TableImage before = ImageOf(GetFilterTable());

  Edit edit;
  edit.audioRate = 48000;
  edit.videoRate = 30;
  edit.videoScale = 1;
  edit.samples.assign(2 * 1600 * 20, 1000);
  ReferenceHost host(GetFilterTable, edit);
  HostSettings settings =
      SliderSettings({{TRACK_FRONT_FRAMES, 2}, {TRACK_BACK_FRAMES, 1}, {TRACK_OFFSET_MS, -120}});
  settings.selection = {HostSelection::Frames, 5, 12};
  ApplySettings(host, settings);
  // The sequence touches every entry the host uses: applied settings, window init, both buttons on
  // frame 8, a full render and window exit.
  host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0);
  PressButton(host, Button::Start, 8);
  PressButton(host, Button::End, 8);
  host.RenderEdit();
  host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);

  const TableImage after = ImageOf(GetFilterTable());
  // memcmp compares every byte of the struct, padding included, not just its named fields.
  EXPECT_EQ(std::memcmp(&before.words, &after.words, sizeof(FilterTable)), 0);
  EXPECT_EQ(before.texts, after.texts);
  EXPECT_EQ(before.arrays, after.arrays);
  // The message after << is built only when the expectation fails, so faults.front() is never read
  // on an empty list.
  EXPECT_TRUE(host.faults.empty()) << host.faults.front();
}

}  // namespace
