#include "base/error_dialog.h"

#include <string.h>
#include <wchar.h>

#include "base/launcher_config_block.h"
#include "base/system_library.h"

static wchar_t dialogText[errorDialogTextCapacity];
static size_t dialogLength;
static bool dialogCut;

// Only a visible window station has a desktop someone looks at; a service's
// has none, and there the dialog would wait unseen.
static bool systemOnInteractiveDesktop(void)
{
    typedef HWINSTA(WINAPI * StationCall)(void);
    typedef BOOL(WINAPI * InformationCall)(HANDLE, int, PVOID, DWORD, LPDWORD);
    StationCall station = (StationCall)systemLibraryExport(L"user32.dll", "GetProcessWindowStation");
    InformationCall information = (InformationCall)systemLibraryExport(L"user32.dll", "GetUserObjectInformationW");
    if (station == nullptr || information == nullptr)
        return false;
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    HWINSTA current = station();
    return current != nullptr && information(current, UOI_FLAGS, &flags, sizeof flags, &needed) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// MessageBoxTimeoutW is exported by user32 since Windows XP (and by Wine),
// though not declared in the headers.
static void systemShowDialog(const wchar_t *text, const wchar_t *title, DWORD timeoutMs)
{
    typedef int(WINAPI * TimeoutBox)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);
    TimeoutBox box = (TimeoutBox)systemLibraryExport(L"user32.dll", "MessageBoxTimeoutW");
    if (box != nullptr)
        box(nullptr, text, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST, 0, timeoutMs);
}

const ErrorDialogCalls systemErrorDialogCalls = {GetStdHandle, GetFileType, systemOnInteractiveDesktop,
                                                 systemShowDialog};
ErrorDialogCalls errorDialogCalls = systemErrorDialogCalls;

void beginDialogText(void)
{
    dialogLength = 0;
    dialogCut = false;
    dialogText[0] = 0;
}

static void addUnit(wchar_t unit)
{
    if (dialogLength + 4 >= errorDialogTextCapacity) {
        dialogCut = true;
        return;
    }
    dialogText[dialogLength++] = unit;
    dialogText[dialogLength] = 0;
}

void addDialogAscii(const char *text)
{
    for (; *text != 0; text++)
        addUnit((wchar_t)(unsigned char)*text);
}

void addDialogUnits(const wchar_t *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        addUnit(text[i]);
}

// A handle that is there but names nothing (closed, or never valid) gives
// an unknown type together with an error.
static bool handleIsUsable(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return errorDialogCalls.getFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

void showFailureDialogIfUnread(DWORD which)
{
    if (wcsncmp(dialogText, L"Error, ", 7) != 0 || handleIsUsable(errorDialogCalls.getStdHandle(which)) || !errorDialogCalls.onInteractiveDesktop())
        return;
    if (dialogCut)
        wcscpy(dialogText + dialogLength, L"...");
    const wchar_t *title = configText(configProductName);
    errorDialogCalls.showDialog(dialogText, title[0] != 0 ? title : L"Error", errorDialogTimeoutMs);
}
