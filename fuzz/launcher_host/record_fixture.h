// The unpack directory the record target checks, shared with the seed
// maker: a few files in the fake file system, and the payload they belong to.
#pragma once

#include <string>
#include <vector>

#include "fuzz/launcher_host/launcher_run.h"

inline const std::u16string recordDirectory = u"C:\\Users\\fuzz\\AppData\\Local\\Fuzz\\1.0";
inline const unsigned char recordDigest[16] = {'f', 'u', 'z', 'z', '-', 'd', 'i', 'g', 'e', 's', 't', 0, 1, 2, 3, 4};
inline const uint64_t recordPayloadLength = 123456;
inline const std::vector<std::u16string> recordNames = {u"app.exe", u"lib\\core.dll", u"data\\a.txt", u"data\\b.txt"};

inline std::u16string recordPath()
{
    return recordDirectory + u"\\.onefile-record";
}

// Puts the files of recordNames in place, each with its own size and times.
inline void placeRecordFiles()
{
    uint64_t time = 0x01D9000000000000;
    for (const std::u16string &name : recordNames) {
        FakeFile &file = fakeFiles[recordDirectory + u"\\" + name];
        file.bytes = std::string(name.size() * 3, 'x');
        file.creationTime = time++;
        file.lastWriteTime = time++;
    }
}
