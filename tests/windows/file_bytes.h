// Whole files and made-up contents for the Windows-side extraction tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <string>

// The CRC-32 of `bytes`, as an entry stores it.
inline uint32_t crcOf(const std::string &bytes)
{
    return (uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size());
}

// The file's bytes, or "<missing>" where it cannot be opened.
inline std::string readWhole(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char chunk[65536];
    DWORD count = 0;
    while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) && count > 0)
        bytes.append(chunk, count);
    CloseHandle(file);
    return bytes;
}

// Replaces the file with `bytes`.
inline void writeWhole(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
}

// `size` bytes that vary with `seed` and compress little.
inline std::string patterned(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t index = 0; index < size; index++) {
        seed = seed * 1103515245u + 12345u;
        bytes[index] = (char)(seed >> 16);
    }
    return bytes;
}
