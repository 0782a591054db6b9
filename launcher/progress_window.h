// The first-start progress window of a launcher built with --progress-window.
//
// A first start of a large application can take seconds with nothing on the
// screen. When the unpacking has not finished after a delay, a thread of its
// own shows a small window with the application's name in its caption, a
// line "Preparing NAME for its first start..." and a bar that follows the
// work done against the whole (payload/extraction.h weighs files and bytes
// as a first start spends its time on them), until the main thread says
// the unpacking is over (before the child starts). It stands centred on the
// work area of the monitor under the mouse pointer, laid out for that
// monitor's DPI (the launcher's manifest declares per-monitor awareness for
// its own windows; the child's manifest speaks for the child). The window
// system is loaded by that thread only, and only once the delay has passed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

enum { progressWindowDelayMs = 1000, progressBarSteps = 1000, progressWindowCloseMs = 5000 };

// Starts the thread. After `delayMs` without finishProgressWindow it shows
// the window titled `title` with the bar at *done / total (read, not
// written, while the main thread moves it; full from `total` on, and for a
// total of 0). Nothing happens, and the start goes on, when the thread or
// the window cannot be made.
void startProgressWindow(const wchar_t *title, const volatile uint64_t *done, uint64_t total, DWORD delayMs);

// Closes the window if it is shown and waits for its thread to end, at most
// progressWindowCloseMs; safe to call when startProgressWindow was not.
void finishProgressWindow(void);

// Whether the window is shown now, and the bar's position (0 to
// progressBarSteps) it last showed; for tests.
bool progressWindowShown(void);
HWND progressWindowHandle(void);
