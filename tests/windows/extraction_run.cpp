#include "extraction_run.h"

#include <wchar.h>

#include "payload/directory_creation.h"
#include "payload/extraction.h"
#include "payload/unpack_directory.h"

void extractPayloadInto(const std::wstring &directory, const std::string &frameAndTrailer, bool keepKnownDirectories)
{
    wcscpy(unpackDirectory, directory.c_str());
    launchTarget[0] = 0;
    if (!keepKnownDirectories)
        knownDirectoryCount = 0;
    unpackWorkDone = 0;
    unpackPayloadRegion((const unsigned char *)frameAndTrailer.data(), frameAndTrailer.size());
}
