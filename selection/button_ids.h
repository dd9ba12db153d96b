#pragma once
// Control identifiers of the settings window's two buttons: FilterWndProc gives them to
// the buttons it creates, and a press reaches it as WM_COMMAND with the identifier in
// the low 16 bits of wParam. Kept apart from the window procedure so that a host can
// name the buttons without it.
#include "platform/win32.h"

constexpr UINT ID_SELECT_START = 40001;  // "選択開始フレームを変更": the selection's start
constexpr UINT ID_SELECT_END = 40002;    // "選択終了フレームを変更": the selection's end
