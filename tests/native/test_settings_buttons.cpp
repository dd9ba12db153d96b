// The settings window's procedure: what it asks of Windows when the window opens and
// closes, and how a press becomes one pending request for the next FilterProc call.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "plugin/get_filter_table.h"
#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "selection/button_ids.h"
#include "tests/common/edits.h"
#include "tests/common/expected_buttons.h"
#include "tests/common/expected_texts.h"
#include "tests/native/cp932.h"

namespace {

// A made-up handle for the settings window; the tests only compare it with the parent the plug-in
// passes to CreateWindowExA.
HWND FakeSettingsWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7770)); }

// A host whose edit has 200 frames of 320 mono samples, standing on frame 100, with a
// selection over the whole edit and both sliders at 3.
class SettingsWindow : public ::testing::Test {
 protected:
  // Each test gets a fresh host over 200 frames; the Win32 log is cleared after setup so tests see
  // only their own calls.
  SettingsWindow() : host(GetFilterTable, SteadyEdit(200)) {
    host.settingsWindow = FakeSettingsWindow();
    host.currentFrame = kFrame;
    ApplySettings(host, WindowSettings());
    Win32StandinReset();
  }

  static constexpr int32_t kFrame = 100;
  // Also used to restore the whole-edit selection after a case has changed it.
  static HostSettings WindowSettings() {
    HostSettings settings = SliderSettings({{TRACK_FRONT_FRAMES, 3}, {TRACK_BACK_FRAMES, 3}});
    settings.selection.kind = HostSelection::WholeEdit;
    return settings;
  }

  ~SettingsWindow() override {
    // The module's flags outlive the test: carry out anything still pending.
    std::vector<int16_t> audio;
    // Also checks that this final call raised no fault.
    host.ProcessFrame(0, audio);
    EXPECT_TRUE(host.faults.empty());
    Win32StandinReset();
  }

  // Opens the window and returns the handles the plug-in got: start, end button, font.
  struct Handles { HWND start, end; HFONT font; };
  // Window init must make five Win32 calls; the first three results are the two buttons and the
  // font. The size guard avoids reading results that never came.
  Handles Open() {
    Win32StandinReset();
    EXPECT_EQ(host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0), 0);
    const std::vector<Win32Call>& calls = Win32StandinCalls();
    EXPECT_EQ(calls.size(), 5u);
    Handles handles{nullptr, nullptr, nullptr};
    if (calls.size() >= 3) {
      handles.start = reinterpret_cast<HWND>(calls[0].result);
      handles.end = reinterpret_cast<HWND>(calls[1].result);
      handles.font = reinterpret_cast<HFONT>(calls[2].result);
    }
    // Clears both logs so the caller sees only calls made after the window opened.
    Win32StandinReset();
    host.calls.clear();
    return handles;
  }

  // What `hostAction` (a press, say) makes the plug-in ask of Windows and of the host,
  // as one sequence in call order: each host service call comes after the Win32 calls
  // made before it. Windows are named after the buttons.
  std::vector<std::string> CallSequence(const Handles& handles,
                                        const std::function<void()>& hostAction) {
    Win32StandinReset();
    host.calls.clear();
    // For each host call, the length of the Win32 log when it was made, which places it among the
    // Win32 calls.
    std::vector<size_t> win32CallsBefore;  // for each host call, in order
    host.onServiceCall = [&win32CallsBefore](HostService) {
      win32CallsBefore.push_back(Win32StandinCalls().size());
    };
    hostAction();
    // Unhooked before returning, since the hook refers to a local vector that would no longer
    // exist.
    host.onServiceCall = nullptr;

    auto windowName = [&handles](HWND window) -> std::string {
      if (window == handles.start) return "start";
      if (window == handles.end) return "end";
      return window == nullptr ? "null" : "another window";
    };
    const std::vector<Win32Call>& win32 = Win32StandinCalls();
    std::vector<std::string> sequence;
    size_t next = 0;
    // Emits logged Win32 calls up to index `end` and advances `next`, so each call is printed once
    // and in order.
    auto win32Until = [&](size_t end) {
      for (; next < end && next < win32.size(); ++next) {
        const Win32Call& call = win32[next];
        std::ostringstream text;
        if (call.function == Win32Function::SendMessageA) {
          text << "SendMessageA(" << windowName(call.window) << ", "
               << (call.message == WM_KILLFOCUS ? "WM_KILLFOCUS" : std::to_string(call.message))
               << ", " << call.wParam << ", " << call.lParam << ")";
        } else {
          text << "Win32 function " << static_cast<int>(call.function);
        }
        sequence.push_back(text.str());
      }
    };
    for (size_t i = 0; i < host.calls.size(); ++i) {
      // A host call the hook did not see is placed after all Win32 calls.
      win32Until(i < win32CallsBefore.size() ? win32CallsBefore[i] : win32.size());
      sequence.push_back(std::string(HostServiceName(host.calls[i].service)) +
                         (host.calls[i].knownHandle ? "" : " with an unknown handle"));
    }
    // Win32 calls made after the last host call.
    win32Until(win32.size());
    return sequence;
  }

  // Runs FilterProc on `frame` and returns the SetSelection calls it made.
  std::vector<HostCall> SelectionChangesOnFrame(int32_t frame) {
    host.calls.clear();
    std::vector<int16_t> audio;
    host.ProcessFrame(frame, audio);
    return host.CallsOf(HostService::SetSelection);
  }

  ReferenceHost host;
};

TEST_F(SettingsWindow, InitCreatesBothButtonsAndTheirFont) {
  EXPECT_EQ(host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0), 0);
  // Opening the window asks nothing of the host.
  EXPECT_TRUE(host.calls.empty());

  const std::vector<Win32Call>& calls = Win32StandinCalls();
  ASSERT_EQ(calls.size(), 5u);
  // The first two calls create the buttons in kExpectedButtons order.
  for (int i = 0; i < 2; ++i) {
    const ExpectedButton& button = kExpectedButtons[i];
    SCOPED_TRACE(button.caption);
    const Win32Call& call = calls[i];
    ASSERT_EQ(call.function, Win32Function::CreateWindowExA);
    EXPECT_EQ(call.exStyle, 0u);
    EXPECT_EQ(call.className, "BUTTON");
    EXPECT_EQ(call.windowName, ToCodePage932(button.caption));
    // The caption is 22 bytes once converted to code page 932.
    EXPECT_EQ(call.windowName.size(), 22u);
    EXPECT_EQ(call.style, kExpectedButtonStyle);
    EXPECT_EQ(call.x, button.x);
    EXPECT_EQ(call.y, button.y);
    EXPECT_EQ(call.width, button.width);
    EXPECT_EQ(call.height, button.height);
    EXPECT_EQ(call.parent, FakeSettingsWindow());
    // The button's identifier goes in CreateWindowExA's menu argument, as it does for child
    // windows.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(call.menu), button.id);
    EXPECT_EQ(call.instance, host.liveFilter()->instance);
    EXPECT_NE(call.instance, nullptr);
    EXPECT_EQ(call.param, nullptr);
  }

  const Win32Call& font = calls[2];
  ASSERT_EQ(font.function, Win32Function::CreateFontA);
  // The thirteen numeric arguments of CreateFontA are compared one by one; a mismatch reports its
  // 1-based position.
  const int64_t fontArguments[13] = {12, 0, 0, 0, 500, 0, 0, 0, 128, 0, 0, 2, 0x30};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(font.fontArguments[i], fontArguments[i]) << "argument " << i + 1;
  EXPECT_EQ(font.faceName, ToCodePage932(kExpectedFontFace));
  // The face name is checked both through the conversion helper and as literal bytes, so the
  // helper and the plug-in are not checked only against each other.
  EXPECT_EQ(font.faceName, std::string("\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e"));

  // Each button then gets WM_SETFONT with the font as wParam and lParam 0.
  for (int i = 0; i < 2; ++i) {
    const Win32Call& setFont = calls[3 + i];
    ASSERT_EQ(setFont.function, Win32Function::SendMessageA);
    EXPECT_EQ(setFont.window, reinterpret_cast<HWND>(calls[i].result));
    EXPECT_EQ(setFont.message, static_cast<UINT>(WM_SETFONT));
    EXPECT_EQ(setFont.wParam, font.result);
    EXPECT_EQ(setFont.lParam, 0);
  }
}

TEST_F(SettingsWindow, FailedCreationStillRunsEveryStepWithNullHandles) {
  Win32StandinFailCreation(true);
  EXPECT_EQ(host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0), 0);
  // Copied, because Win32StandinReset below clears the log.
  const std::vector<Win32Call> init = Win32StandinCalls();
  ASSERT_EQ(init.size(), 5u);
  EXPECT_EQ(init[0].function, Win32Function::CreateWindowExA);
  EXPECT_EQ(init[1].function, Win32Function::CreateWindowExA);
  EXPECT_EQ(init[2].function, Win32Function::CreateFontA);
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(init[i].function, Win32Function::SendMessageA);
    EXPECT_EQ(init[i].window, nullptr);
    EXPECT_EQ(init[i].message, static_cast<UINT>(WM_SETFONT));
    EXPECT_EQ(init[i].wParam, 0u);
  }

  // A press still records the request and asks the host; the focus message goes to null.
  Win32StandinReset();
  host.isFilterActiveAnswer = 0;
  // The press returns IsFilterActive's answer, 0, and makes exactly one Win32 call.
  EXPECT_EQ(PressButton(host, Button::End, kFrame), 0);
  ASSERT_EQ(Win32StandinCalls().size(), 1u);
  EXPECT_EQ(Win32StandinCalls()[0].window, nullptr);
  EXPECT_EQ(Win32StandinCalls()[0].message, static_cast<UINT>(WM_KILLFOCUS));
  // The request is still carried out on the next frame.
  EXPECT_EQ(SelectionChangesOnFrame(100).size(), 1u);

  Win32StandinReset();
  EXPECT_EQ(host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0), 0);
  ASSERT_EQ(Win32StandinCalls().size(), 1u);
  EXPECT_EQ(Win32StandinCalls()[0].function, Win32Function::DeleteObject);
  // Exit deletes the font handle it got, here null.
  EXPECT_EQ(Win32StandinCalls()[0].object, nullptr);
}

// Any command carrying a button's identifier in its low 16 bits is a press,
// whatever its notification code and lParam.
TEST_F(SettingsWindow, PressSendsKillFocusSetsTheFlagAndAnswersIsFilterActive) {
  struct Case { WPARAM wParam; LPARAM lParam; bool start; };
  // Only the low 16 bits pick the button; the high bits and lParam range up to all ones.
  const Case cases[] = {
      {ID_SELECT_START, 0, true},
      {(1u << 16) | ID_SELECT_START, 0x12345, true},
      {(0xFFFFu << 16) | ID_SELECT_START, -1, true},
      {ID_SELECT_END, 0, false},
      {(5u << 16) | ID_SELECT_END, 77, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wParam " << c.wParam << " lParam " << c.lParam);
    // Each case opens the window again, so the handles belong to this case.
    const Handles handles = Open();
    host.isFilterActiveAnswer = 0;  // no re-render: the request waits for FilterProc

    // The focus goes first, then the host redraws and is asked whether to render again.
    int32_t answer = -1;
    EXPECT_EQ(CallSequence(handles, [&] { answer = host.SendWindowMessage(WM_COMMAND, c.wParam, c.lParam); }),
              (std::vector<std::string>{
                  std::string("SendMessageA(") + (c.start ? "start" : "end") + ", WM_KILLFOCUS, 0, 0)",
                  "RefreshFilterWindow", "IsFilterActive"}));
    EXPECT_EQ(answer, 0);

    // The pending request is carried out relative to whatever frame comes next.
    const std::vector<HostCall> changes = SelectionChangesOnFrame(50);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].start, c.start ? 47 : 0);
    EXPECT_EQ(changes[0].end, c.start ? 199 : 53);
    // Restores the whole-edit selection for the next case.
    ApplySettings(host, WindowSettings());
  }
}

TEST_F(SettingsWindow, IsFilterActiveAnswerIsPassedOnAndNonzeroReprocessesTheFrame) {
  for (int32_t answer : {1, 7, -1}) {
    SCOPED_TRACE(answer);
    const Handles handles = Open();
    HostSettings settings = WindowSettings();
    settings.isFilterActiveAnswer = answer;
    ApplySettings(host, settings);
    int32_t pressAnswer = 0;
    // The host processed frame 100 again, and that call carried the request out.
    EXPECT_EQ(CallSequence(handles, [&] { pressAnswer = PressButton(host, Button::Start, kFrame); }),
              (std::vector<std::string>{"SendMessageA(start, WM_KILLFOCUS, 0, 0)",
                                        "RefreshFilterWindow", "IsFilterActive", "GetSelection",
                                        "SetSelection", "GetSelection"}));
    EXPECT_EQ(pressAnswer, answer);
    // host.calls[3] is that SetSelection call.
    ASSERT_EQ(host.calls.size(), 5u);
    EXPECT_EQ(host.calls[3].start, 97);
    EXPECT_EQ(host.calls[3].end, 199);
    // Nothing is left pending for the next call.
    EXPECT_TRUE(SelectionChangesOnFrame(100).empty());
  }
}

// Three presses mean three refreshes but one pending request: the first call sets the selection
// once, the second sets nothing.
TEST_F(SettingsWindow, RepeatedPressesBeforeOneCallMakeOneRequest) {
  Open();
  host.isFilterActiveAnswer = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PressButton(host, Button::Start, kFrame), 0);
  EXPECT_EQ(host.CallsOf(HostService::RefreshFilterWindow).size(), 3u);
  EXPECT_EQ(SelectionChangesOnFrame(100).size(), 1u);
  EXPECT_TRUE(SelectionChangesOnFrame(100).empty());
}

// The end button is pressed first, yet the start stage still runs first: 97..199, then 97..103.
TEST_F(SettingsWindow, BothButtonsPendingAreCarriedOutStartFirst) {
  Open();
  host.isFilterActiveAnswer = 0;
  PressButton(host, Button::End, kFrame);
  PressButton(host, Button::Start, kFrame);
  const std::vector<HostCall> changes = SelectionChangesOnFrame(100);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].start, 97);
  EXPECT_EQ(changes[0].end, 199);
  EXPECT_EQ(changes[1].start, 97);
  EXPECT_EQ(changes[1].end, 103);
}

TEST_F(SettingsWindow, OtherIdentifiersAreNotPresses) {
  // Neighbouring identifiers, zero, 0xFFFF, a neighbour with high bits set, and a button
  // identifier in the high bits only; lParam carries a button identifier to show it is ignored.
  const WPARAM commands[] = {ID_SELECT_START - 1, ID_SELECT_END + 1, 0, 0xFFFF,
                             (1u << 16) | (ID_SELECT_START - 1), (ID_SELECT_START << 16)};
  Open();
  for (WPARAM command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(host.SendWindowMessage(WM_COMMAND, command, ID_SELECT_START), 0);
    EXPECT_TRUE(Win32StandinCalls().empty());
    EXPECT_TRUE(host.calls.empty());
  }
  EXPECT_TRUE(SelectionChangesOnFrame(100).empty());
}

TEST_F(SettingsWindow, UnknownMessagesDoNothing) {
  // These include WM_KILLFOCUS and WM_SETFONT, which the plug-in itself sends to its buttons.
  const UINT messages[] = {0, WM_KILLFOCUS, WM_SETFONT, WM_USER + 102, WM_USER + 105, 0xFFFFFFFFu};
  Open();
  for (UINT message : messages) {
    SCOPED_TRACE(message);
    EXPECT_EQ(host.SendWindowMessage(message, ID_SELECT_START, ID_SELECT_END), 0);
    EXPECT_TRUE(Win32StandinCalls().empty());
    EXPECT_TRUE(host.calls.empty());
  }
  EXPECT_TRUE(SelectionChangesOnFrame(100).empty());
}

TEST_F(SettingsWindow, ExitDeletesTheFontOnlyAndLeavesButtonsAndRequests) {
  const Handles handles = Open();
  host.isFilterActiveAnswer = 0;
  PressButton(host, Button::Start, kFrame);
  PressButton(host, Button::End, kFrame);
  Win32StandinReset();
  host.calls.clear();

  // Exit deletes only the font; it asks nothing of the host.
  EXPECT_EQ(host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0), 0);
  ASSERT_EQ(Win32StandinCalls().size(), 1u);
  EXPECT_EQ(Win32StandinCalls()[0].function, Win32Function::DeleteObject);
  EXPECT_EQ(Win32StandinCalls()[0].object, static_cast<HGDIOBJ>(handles.font));
  EXPECT_TRUE(host.calls.empty());

  // Both requests survived the window's end.
  EXPECT_EQ(SelectionChangesOnFrame(100).size(), 2u);

  // The buttons' handles are kept: a later press still talks to the same button.
  Win32StandinReset();
  // A press after exit sends WM_KILLFOCUS to the old end button's handle.
  PressButton(host, Button::End, kFrame);
  ASSERT_EQ(Win32StandinCalls().size(), 1u);
  EXPECT_EQ(Win32StandinCalls()[0].window, handles.end);
}

TEST_F(SettingsWindow, ANewWindowGetsNewButtons) {
  const Handles first = Open();
  // Exiting deletes the first font before the window opens again.
  host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
  const Handles second = Open();
  EXPECT_NE(second.start, first.start);
  EXPECT_NE(second.font, first.font);
  host.isFilterActiveAnswer = 0;
  PressButton(host, Button::Start, kFrame);
  // The press now talks to the second start button.
  ASSERT_EQ(Win32StandinCalls().size(), 1u);
  EXPECT_EQ(Win32StandinCalls()[0].window, second.start);
  host.SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
  // The log was not cleared after the press, so the exit's DeleteObject is the second call, and it
  // deletes the second font.
  ASSERT_EQ(Win32StandinCalls().size(), 2u);
  EXPECT_EQ(Win32StandinCalls()[1].object, static_cast<HGDIOBJ>(second.font));
}

}  // namespace
