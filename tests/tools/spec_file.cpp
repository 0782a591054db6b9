/*
 * Turns key and value pairs into lines of text and back. Reading takes the whole file into memory,
 * cuts it at line feeds and takes each value from hexadecimal to UTF-8 bytes to UTF-16; writing
 * goes the other way through narrow().
 */
#include "spec_file.h"

#include <windows.h>

#include <cstdio>

std::wstring widen(const std::string &utf8)
{
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here.
    if (utf8.empty())
        return {};
    // This call only measures. With an explicit length no terminator is counted, so the string
    // gets exactly n units.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

static std::string fromHex(const std::string &hex)
{
    std::string bytes;
    // A digit left without a partner is dropped: "616" gives the single byte 0x61. A pair that
    // does not start with a hexadecimal digit can make stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return bytes;
}

SpecLines readSpecFile(const std::wstring &path)
{
    SpecLines lines;
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return lines;
    std::string content;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, n);
    fclose(file);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // The last line counts even without a line feed.
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        size_t space = line.find(' ');
        if (space != std::string::npos)
            lines.emplace_back(line.substr(0, space), widen(fromHex(line.substr(space + 1))));
        else if (!line.empty())
            lines.emplace_back(line, std::wstring());
        start = end + 1;
    }
    return lines;
}

void appendSpecLine(std::string &out, const std::string &key, const std::wstring &value)
{
    static const char digits[] = "0123456789abcdef";
    out += key;
    out += ' ';
    // Unsigned, so that the byte 0xc3 gives the indexes 12 and 3, "c3"; a negative char would
    // index before the table.
    for (unsigned char c : narrow(value)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    out += '\n';
}
