/*
 * Builds the plug-in's settings window on Win32 and measures whether its text shows.
 * OpenSettingsWindow registers the window class once, creates a tool window whose client area
 * matches the table, and hands the SettingsWindow to the window procedure through the creation
 * parameters. It then adds one row per slider, takes over host.onServiceCall, sends
 * MSG_WINDOW_INIT and pumps messages. Each message goes to the plug-in through the host first;
 * trackbar scrolls write trackValues, and WM_NCDESTROY unhooks everything and frees the font. The
 * measuring half reads each label's and button's text in the control's own font and reports
 * extent, room and missing glyphs.
 */
#include "refhost/settings_window.h"

#include <commctrl.h>

#include <cstdio>

#include "selection/button_ids.h"

namespace {

// Registered at most once per module; RegisterSettingsClass finds it already there for any later
// window.
constexpr char kWindowClass[] = "BrisdaleHostSettings";

// The rows fill the window's top, above the plug-in's buttons (which start at y 100).
constexpr int kRowTop = 10;
// Row k starts at y 10 + 30k (track 2 at y 70), so 24-pixel rows leave 6 pixels between them.
constexpr int kRowPitch = 30;
constexpr int kRowHeight = 24;
constexpr int kLabelX = 10;
constexpr int kLabelWidth = 44;
constexpr int kTrackbarX = 56;
constexpr int kTrackbarWidth = 200;
// The value box starts 6 pixels past the trackbar's right edge (56 + 200 = 256).
constexpr int kValueX = 262;
constexpr int kValueWidth = 48;
constexpr int kValueHeight = 20;

// The host's own controls in a Japanese Windows UI face, 12 pixels to the em.
HFONT CreateHostFont() {
  // The negative height asks GDI for a 12-pixel character height rather than cell height; the
  // Shift-JIS charset matches the code-page-932 labels.
  return CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                     L"ＭＳ Ｐゴシック");
}

HWND CreateChild(HWND parent, DWORD exStyle, const char* windowClass, const char* text,
                 DWORD style, int x, int y, int width, int height, HFONT font) {
  // Children get no control ID, so only the plug-in's own buttons can be found with GetDlgItem.
  HWND child = CreateWindowExA(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y,
                               width, height, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
  // A refused control comes back null, which AddSliderRows checks after each row.
  if (child != nullptr) SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  return child;
}

// Shows trackValues on the trackbars and in the number boxes.
void ShowTrackValues(SettingsWindow& settings) {
  const int32_t* values = settings.host->trackValues();
  for (int track = 0; track < TRACK_COUNT; ++track) {
    SendMessageA(settings.rows[track].trackbar, TBM_SETPOS, TRUE, values[track]);
    char number[16];
    // 16 characters hold any 32-bit value with its sign and the terminating NUL.
    std::snprintf(number, sizeof number, "%d", static_cast<int>(values[track]));
    SetWindowTextA(settings.rows[track].value, number);
  }
}

// A trackbar moved: its position becomes the slider's value.
void TakeTrackbarPosition(SettingsWindow& settings, HWND trackbar) {
  // The handle is matched against every row; a scroll from any other window changes no value but
  // the numbers are still shown again.
  for (int track = 0; track < TRACK_COUNT; ++track) {
    if (settings.rows[track].trackbar != trackbar) continue;
    settings.host->trackValues()[track] =
        static_cast<int32_t>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
  }
  ShowTrackValues(settings);
}

// Returns false on the first row Windows refuses; the caller's DestroyWindow then removes the
// children already made.
bool AddSliderRows(SettingsWindow& settings) {
  const FilterTable& table = *settings.host->pluginTable();
  HWND window = settings.window;
  for (int track = 0; track < TRACK_COUNT; ++track) {
    const int y = kRowTop + track * kRowPitch;
    SliderRow& row = settings.rows[track];
    row.label = CreateChild(window, 0, "STATIC", table.trackLabels[track],
                            SS_LEFT | SS_CENTERIMAGE, kLabelX, y, kLabelWidth, kRowHeight,
                            settings.hostFont);
    // Created without a size: Wine's trackbar places its thumb for the range only when
    // it is sized, so the range comes first.
    row.trackbar = CreateChild(window, 0, TRACKBAR_CLASSA, "", TBS_HORZ | TBS_BOTH | TBS_NOTICKS,
                               kTrackbarX, y, 0, 0, settings.hostFont);
    row.value = CreateChild(window, WS_EX_CLIENTEDGE, "EDIT", "", ES_RIGHT | ES_READONLY,
                            kValueX, y + (kRowHeight - kValueHeight) / 2, kValueWidth,
                            kValueHeight, settings.hostFont);
    // Checked only once all three are attempted, so a failure may leave some of them created.
    if (row.label == nullptr || row.trackbar == nullptr || row.value == nullptr) return false;
    // The range is set before the position, so the position is not clamped to the trackbar's
    // default 0..100 range; FALSE defers drawing until the resize.
    SendMessageA(row.trackbar, TBM_SETRANGEMIN, FALSE, table.trackMinimums[track]);
    SendMessageA(row.trackbar, TBM_SETRANGEMAX, FALSE, table.trackMaximums[track]);
    SendMessageA(row.trackbar, TBM_SETPOS, FALSE, settings.host->trackValues()[track]);
    MoveWindow(row.trackbar, kTrackbarX, y, kTrackbarWidth, kRowHeight, FALSE);
  }
  ShowTrackValues(settings);
  return true;
}

LRESULT CALLBACK SettingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE is the first message carrying CREATESTRUCT, whose lpCreateParams is the &settings
  // passed to CreateWindowExA; setting settings.window here is what OpenSettingsWindow tests
  // afterwards.
  if (message == WM_NCCREATE) {
    auto* settings = static_cast<SettingsWindow*>(
        reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(settings));
    settings->window = window;
    settings->host->settingsWindow = window;
  }
  auto* settings = reinterpret_cast<SettingsWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE, and any after WM_NCDESTROY, find no settings and skip the
  // plug-in.
  if (settings == nullptr) return DefWindowProcA(window, message, wParam, lParam);

  // Every message of the window reaches the plug-in first, as a host passes them on; a
  // nonzero answer makes the reference host process its current frame again.
  settings->host->SendWindowMessage(message, wParam, lParam);
  switch (message) {
    case WM_HSCROLL:
      // For a trackbar, lParam of WM_HSCROLL is the trackbar's handle.
      TakeTrackbarPosition(*settings, reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CLOSE:
      // The plug-in has already seen WM_CLOSE itself; MSG_WINDOW_EXIT follows while the window
      // still exists.
      settings->host->SendWindowMessage(MSG_WINDOW_EXIT, 0, 0);
      DestroyWindow(window);
      return 0;
    // Children are gone by this last message, so the font they used can be deleted; onServiceCall
    // is cleared because its lambda holds a reference to settings.
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      settings->window = nullptr;
      settings->host->settingsWindow = nullptr;
      settings->host->onServiceCall = nullptr;
      DeleteObject(settings->hostFont);
      settings->hostFont = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterSettingsClass() {
  WNDCLASSA windowClass{};
  if (GetClassInfoA(GetModuleHandleA(nullptr), kWindowClass, &windowClass)) return true;
  windowClass.lpfnWndProc = SettingsWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour index plus one is how a window class asks for that colour's brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassA(&windowClass) != 0;
}

std::wstring WindowTextOf(HWND control) {
  const int length = GetWindowTextLengthW(control);
  // One extra character for the NUL GetWindowTextW writes; the string is then cut to the count
  // actually copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, &text[0], length + 1)));
  return text;
}

std::string ToUtf8(const std::wstring& text) {
  // The first call only sizes the result; an explicit length means no terminator is counted, and
  // empty text gives an empty string.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0],
                        length, nullptr, nullptr);
  }
  return bytes;
}

}  // namespace

bool OpenSettingsWindow(ReferenceHost& host, SettingsWindow& settings) {
  settings.host = &host;
  // ICC_BAR_CLASSES registers the trackbar class used by every row.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  if (!RegisterSettingsClass()) return false;

  // A fixed-size tool window titled with the filter's name, whose client area is
  // exactly the table's size.
  const FilterTable& table = *host.pluginTable();
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_TOOLWINDOW;
  RECT frame = {0, 0, table.windowWidth, table.windowHeight};
  // Grows the rectangle by caption and borders, so the client area stays exactly windowWidth ×
  // windowHeight.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  settings.hostFont = CreateHostFont();
  // The returned handle is not kept: settings.window is set during WM_NCCREATE.
  CreateWindowExA(exStyle, kWindowClass, table.name, style, 40, 40, frame.right - frame.left,
                  frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr),
                  &settings);
  if (settings.window == nullptr) {
    // No window took ownership of the font, so it is freed here.
    DeleteObject(settings.hostFont);
    settings.hostFont = nullptr;
    return false;
  }
  if (!AddSliderRows(settings)) {
    DestroyWindow(settings.window);
    return false;
  }
  host.onServiceCall = [&settings](HostService service) {
    if (service == HostService::RefreshFilterWindow) ShowTrackValues(settings);
  };
  // Sent only after the rows exist, so the plug-in's buttons join a complete window.
  host.SendWindowMessage(MSG_WINDOW_INIT, 0, 0);
  ShowWindow(settings.window, SW_SHOWNORMAL);
  UpdateWindow(settings.window);
  // Handles what showing the window queued; PeekMessageA never blocks, so the pump returns when
  // the queue is empty.
  PumpMessages();
  return true;
}

void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void CloseSettingsWindow(SettingsWindow& settings) {
  // SendMessageA handles WM_CLOSE before returning, including the exit message and destruction.
  if (settings.window != nullptr) SendMessageA(settings.window, WM_CLOSE, 0, 0);
  PumpMessages();
}

// ---- Measuring a control's text -------------------------------------------------------

TextFit MeasureControlText(const char* name, HWND control, SIZE inset) {
  // A null control keeps zero extent and zero room, which Fits() accepts.
  TextFit fit{name, L"", L"", {0, 0}, {0, 0}, 0};
  if (control == nullptr) return fit;
  fit.text = WindowTextOf(control);
  RECT client{};
  GetClientRect(control, &client);
  // A 75×23 client with a 2×2 edge leaves room 71×19.
  fit.room = {client.right - 2 * inset.cx, client.bottom - 2 * inset.cy};

  HDC dc = GetDC(control);
  // A control without its own font answers null, and the DC's default font is measured instead.
  const HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  fit.face = face;
  GetTextExtentPoint32W(dc, fit.text.c_str(), static_cast<int>(fit.text.size()), &fit.extent);
  std::vector<WORD> glyphs(fit.text.size() + 1);
  GetGlyphIndicesW(dc, fit.text.c_str(), static_cast<int>(fit.text.size()), glyphs.data(),
                   GGI_MARK_NONEXISTING_GLYPHS);
  for (size_t i = 0; i < fit.text.size(); ++i) {
    // GGI_MARK_NONEXISTING_GLYPHS writes 0xFFFF for each character the font lacks.
    if (glyphs[i] == 0xFFFF) ++fit.missingGlyphs;
  }
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return fit;
}

SIZE PushButtonEdge() { return {GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE)}; }

std::vector<TextFit> MeasureTexts(const SettingsWindow& settings) {
  std::vector<TextFit> fits;
  for (const SliderRow& row : settings.rows) {
    fits.push_back(MeasureControlText("slider label", row.label, {0, 0}));
  }
  // The plug-in's buttons are found by the IDs in button_ids.h; a missing one measures as a null
  // control.
  fits.push_back(MeasureControlText("start button", GetDlgItem(settings.window, ID_SELECT_START),
                                    PushButtonEdge()));
  fits.push_back(MeasureControlText("end button", GetDlgItem(settings.window, ID_SELECT_END),
                                    PushButtonEdge()));
  return fits;
}

std::string DescribeFit(const TextFit& fit) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, ": %ldx%ld px in room %ldx%ld px, %d missing glyphs, face ",
                static_cast<long>(fit.extent.cx), static_cast<long>(fit.extent.cy),
                static_cast<long>(fit.room.cx), static_cast<long>(fit.room.cy), fit.missingGlyphs);
  return fit.control + " \"" + ToUtf8(fit.text) + "\"" + numbers + ToUtf8(fit.face) +
         (fit.Fits() ? ": fits" : ": DOES NOT FIT");
}
