#include "launcher/progress_window.h"

#include <commctrl.h>

#include "base/system_library.h"

// The window calls, looked up in user32 and comctl32 when the window is due.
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
};

static WindowCalls calls;
static HANDLE doneEvent, windowThread;
static const wchar_t *windowTitle;
static const volatile size_t *inputPosition;
static size_t inputLength;
static DWORD windowDelayMs;
static HWND volatile shownWindow;

static bool lookUp(void **slot, const wchar_t *library, const char *name)
{
    *slot = systemLibraryExport(library, name);
    return *slot != nullptr;
}

static bool loadWindowCalls(void)
{
    const wchar_t *user = L"user32.dll";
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
           lookUp((void **)&calls.initCommonControls, L"comctl32.dll", "InitCommonControlsEx");
}

static LRESULT CALLBACK progressWindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // Closing is the main thread's call: the user's click must not end the start.
    if (message == WM_CLOSE)
        return 0;
    return calls.defWindowProc(window, message, w, l);
}

static WPARAM barPosition(void)
{
    size_t position = *inputPosition;
    if (inputLength == 0 || position >= inputLength)
        return progressBarSteps;
    return (WPARAM)((unsigned long long)position * progressBarSteps / inputLength);
}

static HWND createProgressWindow(HWND *bar)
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
    HWND window = calls.createWindow(WS_EX_TOPMOST, windowClass.lpszClassName, windowTitle,
                                     WS_CAPTION | WS_POPUP | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 360, 90,
                                     nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    *bar = calls.createWindow(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 16, 20, 320, 20, window, nullptr,
                              instance, nullptr);
    if (*bar != nullptr)
        calls.sendMessage(*bar, PBM_SETRANGE32, 0, progressBarSteps);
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
    HWND bar = nullptr;
    HWND window = createProgressWindow(&bar);
    if (window == nullptr)
        return 0;
    shownWindow = window;
    while (calls.msgWait(1, &doneEvent, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
        pumpMessages();
        if (bar != nullptr)
            calls.sendMessage(bar, PBM_SETPOS, barPosition(), 0);
    }
    shownWindow = nullptr;
    calls.destroyWindow(window);
    return 0;
}

void startProgressWindow(const wchar_t *title, const volatile size_t *position, size_t length, DWORD delayMs)
{
    windowTitle = title;
    inputPosition = position;
    inputLength = length;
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
