// The two buttons as Windows itself sees them: a real settings window receives
// MSG_WINDOW_INIT through the table's window procedure, and the buttons, their font,
// a press and the window's end are read back through Win32.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "refhost/host_setup.h"
#include "refhost/reference_host.h"
#include "selection/button_ids.h"
#include "tests/common/edits.h"
#include "tests/common/expected_buttons.h"
#include "tests/common/expected_texts.h"
#include "tests/win32/loaded_module.h"

namespace {

// The bytes Windows itself makes of a UTF-8 text in code page 932.
std::string ToCodePage932(const char* utf8) {
  // The text is converted to UTF-16 first, and a length of -1 makes the first call count the bytes
  // the terminator needs as well.
  const std::wstring wide = FromUtf8(utf8);
  const int length = WideCharToMultiByte(932, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // A failed conversion gives a length of 0, so the buffer gets one byte and the resize below
  // leaves an empty string instead of shrinking below zero.
  std::string bytes(static_cast<size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(932, 0, wide.c_str(), -1, &bytes[0], length, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);  // drop the terminator
  return bytes;
}

// ---- One sequence, in call order, of every WM_KILLFOCUS that reaches a button (seen
// through a subclass) and every host service call (seen through the host's hook).

std::vector<std::string> g_sequence;
// The buttons' own window procedures, saved by the subclassing: index 0 belongs to start and index
// 1 to end.
WNDPROC g_buttonProc[2] = {nullptr, nullptr};

LRESULT CALLBACK SpyOnButton(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The button is told apart by its control ID, and any ID other than start's is treated as end.
  const bool start = GetDlgCtrlID(window) == static_cast<int>(ID_SELECT_START);
  if (message == WM_KILLFOCUS) {
    g_sequence.push_back(std::string("WM_KILLFOCUS to ") + (start ? "start" : "end") + " (" +
                         std::to_string(wParam) + ", " + std::to_string(lParam) + ")");
  }
  // Every message, WM_KILLFOCUS included, still goes on to the saved procedure, so the button
  // behaves exactly as it did before subclassing.
  return CallWindowProcA(g_buttonProc[start ? 0 : 1], window, message, wParam, lParam);
}

LRESULT CALLBACK SettingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only default handling, so anything the buttons do comes from the plug-in and not from this
  // parent.
  return DefWindowProcA(window, message, wParam, lParam);
}

// One settings window for the whole suite, opened as a host opens it.
class Buttons : public ::testing::Test {
 protected:
  // The order matters. The window and the host's settingsWindow and module instance must all be in
  // place before MSG_WINDOW_INIT is sent, and the buttons can only be looked up once that message
  // has been handled. If registration or creation fails, settings stays null and the first test
  // reports it.
  static void SetUpTestSuite() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = SettingsWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "BrisdaleTestSettings";
    RegisterClassA(&windowClass);
    settings = CreateWindowExA(0, "BrisdaleTestSettings", "Brisdale", WS_OVERLAPPEDWINDOW, 0, 0,
                               320, 180, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    host.reset(new ReferenceHost(Plugin().getFilterTable, SteadyEdit(200)));
    host->settingsWindow = settings;
    host->SetModuleInstance(reinterpret_cast<HINSTANCE>(Plugin().module));
    ApplySettings(*host, WindowSettings());
    // The answer is kept so the first test can check it. The -1 it starts at means the message was
    // never sent.
    initAnswer = host->SendWindowMessage(MSG_WINDOW_INIT, 0, 0);
    start = GetDlgItem(settings, static_cast<int>(ID_SELECT_START));
    end = GetDlgItem(settings, static_cast<int>(ID_SELECT_END));
  }
  static void TearDownTestSuite() {
    if (settings != nullptr) DestroyWindow(settings);
    host.reset();
  }

  // A selection over the whole edit and both sliders at 3.
  static HostSettings WindowSettings() {
    HostSettings settings = SliderSettings({{TRACK_FRONT_FRAMES, 3}, {TRACK_BACK_FRAMES, 3}});
    settings.selection.kind = HostSelection::WholeEdit;
    return settings;
  }

  static HWND settings;
  static HWND start;
  static HWND end;
  static std::unique_ptr<ReferenceHost> host;
  // These are static and shared by every test in the suite, so the tests depend on their order:
  // the last one sends MSG_WINDOW_EXIT, and the press test changes the host's settings.
  static int32_t initAnswer;
};

HWND Buttons::settings = nullptr;
HWND Buttons::start = nullptr;
HWND Buttons::end = nullptr;
std::unique_ptr<ReferenceHost> Buttons::host;
int32_t Buttons::initAnswer = -1;

TEST_F(Buttons, InitAddsTwoPushButtonsToTheSettingsWindow) {
  ASSERT_NE(settings, nullptr) << "no settings window: error " << GetLastError();
  EXPECT_EQ(initAnswer, 0);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);

  const HWND buttons[2] = {start, end};
  for (int i = 0; i < 2; ++i) {
    const ExpectedButton& expected = kExpectedButtons[i];
    SCOPED_TRACE(expected.id);
    HWND button = buttons[i];
    EXPECT_EQ(GetParent(button), settings);

    char className[64] = {};
    GetClassNameA(button, className, sizeof className);
    EXPECT_EQ(lstrcmpiA(className, "BUTTON"), 0) << className;

    char caption[64] = {};
    // GetWindowTextA counts bytes in the ANSI code page, so 22 is the caption's length in code
    // page 932 without its terminator.
    EXPECT_EQ(GetWindowTextA(button, caption, sizeof caption), 22);
    EXPECT_EQ(std::string(caption), ToCodePage932(expected.caption));
    // Both the raw bytes and the decoded text are compared, so a caption could not pass by
    // matching in only one form.
    EXPECT_TRUE(FromCodePage932(caption) == FromUtf8(expected.caption));

    // Exactly what was asked for: a plain push button, no tab stop, no extended style.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(button, GWL_STYLE)), kExpectedButtonStyle);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(button, GWL_EXSTYLE)), 0u);

    EXPECT_EQ(GetDlgCtrlID(button), static_cast<int>(expected.id));
    // The buttons must belong to the plug-in's module instance, which was handed to the host
    // before MSG_WINDOW_INIT.
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(button, GWLP_HINSTANCE)),
              reinterpret_cast<HINSTANCE>(Plugin().module));

    RECT rect{};
    GetWindowRect(button, &rect);
    // The rectangle's two corners are mapped from screen coordinates to the settings window's
    // client area, where the expected positions are given.
    MapWindowPoints(nullptr, settings, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, expected.x);
    EXPECT_EQ(rect.top, expected.y);
    EXPECT_EQ(rect.right, expected.x + expected.width);
    EXPECT_EQ(rect.bottom, expected.y + expected.height);
  }
  EXPECT_TRUE(host->faults.empty());
}

TEST_F(Buttons, BothButtonsShareTheCreatedFont) {
  ASSERT_NE(start, nullptr);
  const HFONT font = reinterpret_cast<HFONT>(SendMessageA(start, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(end, WM_GETFONT, 0, 0)), font);
  EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));

  LOGFONTA logFont{};
  // GetObjectA returns the number of bytes it filled, so the full size of LOGFONTA shows the
  // handle is a font and was read completely.
  ASSERT_EQ(GetObjectA(font, sizeof logFont, &logFont), static_cast<int>(sizeof logFont));
  EXPECT_EQ(logFont.lfHeight, 12);
  EXPECT_EQ(logFont.lfWidth, 0);
  EXPECT_EQ(logFont.lfEscapement, 0);
  EXPECT_EQ(logFont.lfOrientation, 0);
  EXPECT_EQ(logFont.lfWeight, 500);
  EXPECT_EQ(logFont.lfItalic, 0);
  EXPECT_EQ(logFont.lfUnderline, 0);
  EXPECT_EQ(logFont.lfStrikeOut, 0);
  EXPECT_EQ(logFont.lfCharSet, 128);
  EXPECT_EQ(logFont.lfOutPrecision, 0);
  EXPECT_EQ(logFont.lfClipPrecision, 0);
  EXPECT_EQ(logFont.lfQuality, 2);
  EXPECT_EQ(logFont.lfPitchAndFamily, 0x30);
  EXPECT_EQ(std::string(logFont.lfFaceName), ToCodePage932(kExpectedFontFace));
  // The face name's length in code page 932 bytes, checked as well because the comparisons above
  // stop at the first zero byte.
  EXPECT_EQ(std::strlen(logFont.lfFaceName), 15u);
  EXPECT_TRUE(FromCodePage932(logFont.lfFaceName) == FromUtf8(kExpectedFontFace));
}

TEST_F(Buttons, PressTakesTheFocusAwayAndAnswersIsFilterActive) {
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);
  // Both buttons are subclassed here, and their previous procedures are saved so they can be
  // restored at the end of this test.
  g_buttonProc[0] = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(start, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpyOnButton)));
  g_buttonProc[1] = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(end, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpyOnButton)));

  struct Case { Button button; int32_t isFilterActive; };
  // Any non-zero IsFilterActive answer counts as on, so 7 must behave like 1. Each button is
  // pressed once with the filter on and once with it off.
  const Case cases[] = {{Button::Start, 1}, {Button::End, 0}, {Button::End, 7}, {Button::Start, 0}};
  // Service calls are added to the same sequence as the WM_KILLFOCUS entries, so the order between
  // the focus change and the host calls can be checked.
  host->onServiceCall = [](HostService service) { g_sequence.push_back(HostServiceName(service)); };
  for (const Case& c : cases) {
    const bool pressedStart = c.button == Button::Start;
    SCOPED_TRACE(testing::Message() << (pressedStart ? "start" : "end") << ", IsFilterActive "
                                    << c.isFilterActive);
    g_sequence.clear();
    host->calls.clear();
    HostSettings settings = WindowSettings();
    settings.isFilterActiveAnswer = c.isFilterActive;
    ApplySettings(*host, settings);

    // The press is expected to give back exactly the IsFilterActive answer the host was set to
    // give in this case.
    EXPECT_EQ(PressButton(*host, c.button, 100), c.isFilterActive);

    // The focus goes first, then the host redraws and is asked whether to render again;
    // when the filter is on, frame 100 is processed at once and carries the request out.
    std::vector<std::string> expected = {
        std::string("WM_KILLFOCUS to ") + (pressedStart ? "start" : "end") + " (0, 0)",
        "RefreshFilterWindow", "IsFilterActive"};
    if (c.isFilterActive != 0) {
      expected.insert(expected.end(), {"GetSelection", "SetSelection", "GetSelection"});
    }
    EXPECT_EQ(g_sequence, expected);

    // Otherwise the next call carries it out.
    if (c.isFilterActive == 0) {
      std::vector<int16_t> audio;
      host->ProcessFrame(100, audio);
    }
    const std::vector<HostCall> changes = host->CallsOf(HostService::SetSelection);
    // Exactly one SetSelection is expected in each case, made either during the press or at the
    // next frame. Worked with both sliders at 3 and frame 100: start gives 100 - 3 = 97 and keeps
    // the end at 199, while end gives 100 + 3 = 103 and keeps the start at 0.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].start, pressedStart ? 97 : 0);
    EXPECT_EQ(changes[0].end, pressedStart ? 199 : 103);
  }
  // The hook and the original button procedures are restored, so the last test sees the buttons
  // unchanged.
  host->onServiceCall = nullptr;
  SetWindowLongPtrA(start, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_buttonProc[0]));
  SetWindowLongPtrA(end, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_buttonProc[1]));
  EXPECT_TRUE(host->faults.empty());
}

// Last in the suite: the font goes, the buttons stay until the settings window ends.
TEST_F(Buttons, ExitDeletesTheFontAndLeavesTheButtons) {
  ASSERT_NE(start, nullptr);
  const HFONT font = reinterpret_cast<HFONT>(SendMessageA(start, WM_GETFONT, 0, 0));
  ASSERT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));

  EXPECT_EQ(host->SendWindowMessage(MSG_WINDOW_EXIT, 0, 0), 0);

  // GetObjectType returns 0 for a handle that no longer names a GDI object, which shows the font
  // was deleted.
  EXPECT_EQ(GetObjectType(font), 0u);
  LOGFONTA logFont{};
  EXPECT_EQ(GetObjectA(font, sizeof logFont, &logFont), 0);
  EXPECT_TRUE(IsWindow(start));
  EXPECT_TRUE(IsWindow(end));
  EXPECT_EQ(GetParent(start), settings);
  EXPECT_TRUE(host->faults.empty());
}

}  // namespace
