// The sample application the demo packs: a console program that loads a DLL
// from a subdirectory and reads data files from nested folders, so that one
// run shows where the launcher put everything.
#include <windows.h>

#include <cstdio>
#include <string>

typedef const char *(*GreetFunction)(void);

static std::wstring ownDirectory()
{
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

static std::string utf8(const std::wstring &text)
{
    char bytes[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes, sizeof bytes, nullptr, nullptr);
    return n > 0 ? bytes : "?";
}

// The label padded to 26 characters, not bytes: a name such as
// "data\\ünïcode\\naïve.txt" takes more bytes than characters in UTF-8, and a
// character outside the BMP takes two UTF-16 units but one place on screen.
static std::wstring padded(const wchar_t *label)
{
    std::wstring text = label;
    size_t characters = 0;
    for (wchar_t unit : text)
        if (unit < 0xDC00 || unit > 0xDFFF)
            characters++;
    if (characters < 26)
        text.append(26 - characters, L' ');
    return text;
}

static void printWide(const wchar_t *label, const std::wstring &text)
{
    printf("%s %s\n", utf8(padded(label)).c_str(), utf8(text).c_str());
}

static void printFile(const std::wstring &dir, const wchar_t *relative)
{
    std::wstring path = dir + L"\\" + relative;
    FILE *file = _wfopen(path.c_str(), L"rb");
    char line[256] = "(missing)";
    if (file) {
        if (!fgets(line, sizeof line, file))
            line[0] = 0;
        fclose(file);
    }
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    printWide(relative, std::wstring(text.begin(), text.end()));
}

int wmain(int argc, wchar_t **argv)
{
    std::wstring dir = ownDirectory();
    printWide(L"running from", dir);
    wchar_t value[4096];
    if (GetEnvironmentVariableW(L"TAMRIX_ONEFILE_DIRECTORY", value, 4096))
        printWide(L"launcher directory", value);
    for (int i = 1; i < argc; i++)
        printWide(L"argument", argv[i]);

    HMODULE greeter = LoadLibraryW((dir + L"\\plugins\\greeter.dll").c_str());
    GreetFunction greet = greeter ? (GreetFunction)(void *)GetProcAddress(greeter, "greet") : nullptr;
    printf("%-26s %s\n", "plugins\\greeter.dll", greet ? greet() : "(not loaded)");
    printFile(dir, L"data\\config\\settings.txt");
    printFile(dir, L"data\\\u00fcn\u00efcode\\na\u00efve.txt");
    return greet ? 0 : 1;
}
