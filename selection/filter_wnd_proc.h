#pragma once
// FilterWndProc: the settings window's procedure, which adds the two buttons.
#include "host/filter_host.h"
#include "selection/button_ids.h"

int32_t HOST_CALL FilterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                void* hostContext, FilterTable* filter);
