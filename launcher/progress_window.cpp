#include "launcher/progress_window.h"

#include <commctrl.h>
#include <wchar.h>

#include "base/system_library.h"
#include "paths/bounded_string.h"

// The window calls, looked up in user32, gdi32 and comctl32 when the window
// is due. The ones marked optional came with later Windows versions; without
// them the window is laid out for 96 DPI, as those versions draw it.
struct WindowCalls {
    ATOM(WINAPI *registerClass)(const WNDCLASSW *);
    HWND(WINAPI *createWindow)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    LRESULT(WINAPI *defWindowProc)(HWND, UINT, WPARAM, LPARAM);
    BOOL(WINAPI *showWindow)(HWND, int);
    BOOL(WINAPI *peekMessage)(LPMSG, HWND, UINT, UINT, UINT);
    BOOL(WINAPI *translateMessage)(const MSG *);
    LRESULT(WINAPI *dispatchMessage)(const MSG *);
    LRESULT(WINAPI *sendMessage)(HWND, UINT, WPARAM, LPARAM);
    BOOL(WINAPI *destroyWindow)(HWND);
    DWORD(WINAPI *msgWait)(DWORD, const HANDLE *, BOOL, DWORD, DWORD);
    BOOL(WINAPI *initCommonControls)(const INITCOMMONCONTROLSEX *);
    BOOL(WINAPI *getCursorPos)(POINT *);
    HMONITOR(WINAPI *monitorFromPoint)(POINT, DWORD);
    BOOL(WINAPI *getMonitorInfo)(HMONITOR, MONITORINFO *);
    BOOL(WINAPI *setWindowPos)(HWND, HWND, int, int, int, int, UINT);
    BOOL(WINAPI *adjustWindowRect)(RECT *, DWORD, BOOL, DWORD);
    BOOL(WINAPI *systemParametersInfo)(UINT, UINT, void *, UINT);
    HFONT(WINAPI *createFontIndirect)(const LOGFONTW *);
    BOOL(WINAPI *deleteObject)(HGDIOBJ);
    UINT(WINAPI *getDpiForWindow)(HWND);                                     // optional
    BOOL(WINAPI *adjustWindowRectForDpi)(RECT *, DWORD, BOOL, DWORD, UINT);  // optional
    BOOL(WINAPI *systemParametersInfoForDpi)(UINT, UINT, void *, UINT, UINT);  // optional
};

// The layout at 96 DPI, in pixels of the client area: one line of text
// above the bar, both as wide as the window less its margins.
enum {
    layoutWidth = 380,
    layoutHeight = 84,
    layoutMargin = 16,
    textTop = 14,
    textHeight = 22,
    barTop = 46,
    barHeight = 20,
    messageCapacity = 320,
    shownProductUnits = 256,
};

static const DWORD windowStyle = WS_CAPTION | WS_POPUP;
static const DWORD windowExStyle = WS_EX_TOPMOST;

static WindowCalls calls;
static HANDLE doneEvent, windowThread;
static const wchar_t *windowTitle;
static const volatile uint64_t *workDone;
static uint64_t workTotal;
static DWORD windowDelayMs;
static HWND volatile shownWindow;
static HWND messageText, progressBar;
static HFONT messageFont;
static wchar_t message[messageCapacity];

static bool lookUp(void **slot, const wchar_t *library, const char *name)
{
    *slot = systemLibraryExport(library, name);
    return *slot != nullptr;
}

static bool loadWindowCalls(void)
{
    const wchar_t *user = L"user32.dll", *gdi = L"gdi32.dll";
    lookUp((void **)&calls.getDpiForWindow, user, "GetDpiForWindow");
    lookUp((void **)&calls.adjustWindowRectForDpi, user, "AdjustWindowRectExForDpi");
    lookUp((void **)&calls.systemParametersInfoForDpi, user, "SystemParametersInfoForDpi");
    return lookUp((void **)&calls.registerClass, user, "RegisterClassW") &&
           lookUp((void **)&calls.createWindow, user, "CreateWindowExW") &&
           lookUp((void **)&calls.defWindowProc, user, "DefWindowProcW") &&
           lookUp((void **)&calls.showWindow, user, "ShowWindow") &&
           lookUp((void **)&calls.peekMessage, user, "PeekMessageW") &&
           lookUp((void **)&calls.translateMessage, user, "TranslateMessage") &&
           lookUp((void **)&calls.dispatchMessage, user, "DispatchMessageW") &&
           lookUp((void **)&calls.sendMessage, user, "SendMessageW") &&
           lookUp((void **)&calls.destroyWindow, user, "DestroyWindow") &&
           lookUp((void **)&calls.msgWait, user, "MsgWaitForMultipleObjects") &&
           lookUp((void **)&calls.getCursorPos, user, "GetCursorPos") &&
           lookUp((void **)&calls.monitorFromPoint, user, "MonitorFromPoint") &&
           lookUp((void **)&calls.getMonitorInfo, user, "GetMonitorInfoW") &&
           lookUp((void **)&calls.setWindowPos, user, "SetWindowPos") &&
           lookUp((void **)&calls.adjustWindowRect, user, "AdjustWindowRectEx") &&
           lookUp((void **)&calls.systemParametersInfo, user, "SystemParametersInfoW") &&
           lookUp((void **)&calls.createFontIndirect, gdi, "CreateFontIndirectW") &&
           lookUp((void **)&calls.deleteObject, gdi, "DeleteObject") &&
           lookUp((void **)&calls.initCommonControls, L"comctl32.dll", "InitCommonControlsEx");
}

static int scaled(int pixels, UINT dpi)
{
    return MulDiv(pixels, (int)dpi, USER_DEFAULT_SCREEN_DPI);
}

static UINT windowDpi(HWND window)
{
    UINT dpi = calls.getDpiForWindow != nullptr ? calls.getDpiForWindow(window) : 0;
    return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The system's message font at `dpi`; null when there is none, and the
// controls then keep their own.
static HFONT createMessageFont(UINT dpi)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    BOOL found = calls.systemParametersInfoForDpi != nullptr
                     ? calls.systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
                     : calls.systemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return found ? calls.createFontIndirect(&metrics.lfMessageFont) : nullptr;
}

static void sizeControls(UINT dpi)
{
    HFONT font = createMessageFont(dpi);
    int width = scaled(layoutWidth - 2 * layoutMargin, dpi), left = scaled(layoutMargin, dpi);
    calls.setWindowPos(messageText, nullptr, left, scaled(textTop, dpi), width, scaled(textHeight, dpi),
                       SWP_NOZORDER | SWP_NOACTIVATE);
    calls.setWindowPos(progressBar, nullptr, left, scaled(barTop, dpi), width, scaled(barHeight, dpi),
                       SWP_NOZORDER | SWP_NOACTIVATE);
    // The text keeps the font it has until a new one is in place.
    if (font == nullptr)
        return;
    calls.sendMessage(messageText, WM_SETFONT, (WPARAM)font, TRUE);
    if (messageFont != nullptr)
        calls.deleteObject(messageFont);
    messageFont = font;
}

// The window's outer size for its client area at `dpi`.
static SIZE outerSize(UINT dpi)
{
    RECT rect = {0, 0, scaled(layoutWidth, dpi), scaled(layoutHeight, dpi)};
    if (calls.adjustWindowRectForDpi != nullptr)
        calls.adjustWindowRectForDpi(&rect, windowStyle, FALSE, windowExStyle, dpi);
    else
        calls.adjustWindowRect(&rect, windowStyle, FALSE, windowExStyle);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// The work area (the screen less the taskbar) of the monitor the user is
// on: the one under the mouse pointer.
static RECT userWorkArea(void)
{
    POINT pointer = {0, 0};
    calls.getCursorPos(&pointer);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!calls.getMonitorInfo(calls.monitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return {0, 0, 0, 0};
    return monitor.rcWork;
}

// Sized for the DPI of the monitor it stands on and centred on its work area.
static void placeWindow(HWND window, const RECT &work)
{
    UINT dpi = windowDpi(window);
    SIZE size = outerSize(dpi);
    int left = work.left + (work.right - work.left - size.cx) / 2;
    int top = work.top + (work.bottom - work.top - size.cy) / 2;
    calls.setWindowPos(window, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    sizeControls(dpi);
}

static LRESULT CALLBACK progressWindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // Closing is the main thread's call: the user's click must not end the start.
    if (message == WM_CLOSE)
        return 0;
    // Moved to a monitor of another DPI: the system proposes the new frame.
    if (message == WM_DPICHANGED && messageText != nullptr) {
        const RECT *frame = (const RECT *)l;
        calls.setWindowPos(window, nullptr, frame->left, frame->top, frame->right - frame->left,
                           frame->bottom - frame->top, SWP_NOZORDER | SWP_NOACTIVATE);
        sizeControls(HIWORD(w));
        return 0;
    }
    return calls.defWindowProc(window, message, w, l);
}

static WPARAM barPosition(void)
{
    uint64_t done = *workDone;
    if (workTotal == 0 || done >= workTotal)
        return progressBarSteps;
    // Contents inside one image and 2^32 entries of unpackFileWork stay far
    // below 2^64 / progressBarSteps.
    return (WPARAM)(done * progressBarSteps / workTotal);
}

// "Preparing PRODUCT for its first start...", a very long name cut short.
static void composeMessage(void)
{
    message[0] = 0;
    appendWideString(message, L"Preparing ", messageCapacity);
    size_t length = wcslen(message);
    for (size_t index = 0; index < shownProductUnits && windowTitle[index] != 0; index++)
        message[length++] = windowTitle[index];
    message[length] = 0;
    appendWideString(message, L" for its first start...", messageCapacity);
}

static bool createControls(HWND window, HINSTANCE instance)
{
    composeMessage();
    messageText = calls.createWindow(0, L"STATIC", message, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX |
                                     SS_ENDELLIPSIS, 0, 0, 0, 0, window, nullptr, instance, nullptr);
    progressBar = calls.createWindow(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window, nullptr,
                                     instance, nullptr);
    if (progressBar != nullptr)
        calls.sendMessage(progressBar, PBM_SETRANGE32, 0, progressBarSteps);
    return messageText != nullptr && progressBar != nullptr;
}

// Made hidden on the user's monitor, so that it learns that monitor's DPI,
// then sized, centred and shown without taking the focus.
static HWND createProgressWindow(void)
{
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    calls.initCommonControls(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = progressWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"TamrixOnefileProgress";
    calls.registerClass(&windowClass);
    RECT work = userWorkArea();
    HWND window = calls.createWindow(windowExStyle, windowClass.lpszClassName, windowTitle, windowStyle, work.left,
                                     work.top, layoutWidth, layoutHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    if (!createControls(window, instance)) {
        calls.destroyWindow(window);
        return nullptr;
    }
    placeWindow(window, work);
    calls.sendMessage(progressBar, PBM_SETPOS, barPosition(), 0);
    calls.showWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

static void pumpMessages(void)
{
    MSG message;
    while (calls.peekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        calls.translateMessage(&message);
        calls.dispatchMessage(&message);
    }
}

static DWORD WINAPI progressThread(void *)
{
    if (WaitForSingleObject(doneEvent, windowDelayMs) != WAIT_TIMEOUT || !loadWindowCalls())
        return 0;
    HWND window = createProgressWindow();
    if (window == nullptr)
        return 0;
    shownWindow = window;
    while (calls.msgWait(1, &doneEvent, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
        pumpMessages();
        calls.sendMessage(progressBar, PBM_SETPOS, barPosition(), 0);
    }
    shownWindow = nullptr;
    calls.destroyWindow(window);
    if (messageFont != nullptr)
        calls.deleteObject(messageFont);
    return 0;
}

void startProgressWindow(const wchar_t *title, const volatile uint64_t *done, uint64_t total, DWORD delayMs)
{
    windowTitle = title;
    workDone = done;
    workTotal = total;
    windowDelayMs = delayMs;
    doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (doneEvent == nullptr)
        return;
    windowThread = CreateThread(nullptr, 64 * 1024, progressThread, nullptr, 0, nullptr);
}

void finishProgressWindow(void)
{
    if (windowThread == nullptr)
        return;
    SetEvent(doneEvent);
    // A window system that does not answer must not hold up the start: the
    // child starts after a bounded wait, and the thread ends with the process.
    if (WaitForSingleObject(windowThread, progressWindowCloseMs) == WAIT_OBJECT_0)
        CloseHandle(doneEvent);
    CloseHandle(windowThread);
    windowThread = nullptr;
    doneEvent = nullptr;
}

bool progressWindowShown(void)
{
    return shownWindow != nullptr;
}

HWND progressWindowHandle(void)
{
    return shownWindow;
}
