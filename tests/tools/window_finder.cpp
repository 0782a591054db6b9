// window_finder TITLE: waits (up to 100 s) for a dialog whose title is
// TITLE, prints what it shows, and closes it, as a person would click OK.
// Output, UTF-8, one line each: "title <title>", "text <text>" for every
// static text in it with any text, "button <text>" for every button, then
// "closed"; "none" when no such dialog appeared.
#include <windows.h>

#include <cstdio>
#include <string>

static std::wstring wanted;
static HWND found;

static void printLine(const char *key, const std::wstring &text)
{
    char bytes[4096];
    int count = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), bytes, sizeof bytes, nullptr, nullptr);
    std::printf("%s %.*s\n", key, count > 0 ? count : 0, bytes);
}

static std::wstring textOf(HWND window)
{
    wchar_t text[2048] = {0};
    GetWindowTextW(window, text, 2048);
    return text;
}

static std::wstring classOf(HWND window)
{
    wchar_t name[64] = {0};
    GetClassNameW(window, name, 64);
    return name;
}

// A dialog gets its title before its texts and is shown only once it has
// them all, so a dialog still hidden is not read yet.
static BOOL CALLBACK findDialog(HWND window, LPARAM)
{
    if (classOf(window) == L"#32770" && textOf(window) == wanted && IsWindowVisible(window)) {
        found = window;
        return FALSE;
    }
    return TRUE;
}

static BOOL CALLBACK printChild(HWND child, LPARAM)
{
    std::wstring kind = classOf(child), text = textOf(child);
    if (!text.empty() && (kind == L"Static" || kind == L"Button"))
        printLine(kind == L"Static" ? "text" : "button", text);
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 64;
    wanted = argv[1];
    for (int i = 0; i < 5000 && found == nullptr; i++) {
        EnumWindows(findDialog, 0);
        if (found == nullptr)
            Sleep(20);
    }
    if (found == nullptr) {
        std::printf("none\n");
        return 1;
    }
    printLine("title", textOf(found));
    EnumChildWindows(found, printChild, 0);
    PostMessageW(found, WM_COMMAND, IDOK, 0);
    std::printf("closed\n");
    return 0;
}
