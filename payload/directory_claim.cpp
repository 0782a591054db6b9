#include "payload/directory_claim.h"

#include <string.h>
#include <wchar.h>

#include "paths/entry_name.h"
#include "paths/long_path.h"
#include "payload/file_system.h"
#include "payload/record_format.h"
#include "payload/target_file.h"
#include "payload/unpack_directory.h"

// The in-use file names the application that claimed the directory:
// "onefile-in-use:1" and the 16-byte identity. Empty, it is unclaimed (made
// by holdVersionInUse just now, or by a launcher of before the claim).
// What follows the claim is a removal's place (launcher/version_removal).
static_assert(inUseClaimBytes == recordMagicBytes + recordIdentityBytes, "the claim is the magic and the identity");
static const char inUseMagic[recordMagicBytes + 1] = "onefile-in-use:1";

enum InUseClaim { inUseUnclaimed, inUseOwn, inUseForeign, inUseUnreadable };

static InUseClaim inUseClaim(const unsigned char *identity)
{
    unsigned char bytes[inUseClaimBytes];
    int count = startOfUnpackFile(UNPACK_IN_USE_NAME, bytes, sizeof bytes);
    if (count < 0)
        return inUseUnreadable;
    if (count != inUseClaimBytes || memcmp(bytes, inUseMagic, recordMagicBytes) != 0)
        return inUseUnclaimed;
    return memcmp(bytes + recordMagicBytes, identity, recordIdentityBytes) == 0 ? inUseOwn : inUseForeign;
}

// A directory a launcher of before the claim unpacked into tells its
// application by its record alone (this format's or the one before).
static bool recordNamesAnother(const unsigned char *identity)
{
    static const char earlierMagic[recordMagicBytes + 1] = "onefile-record:2";
    static const unsigned char none[recordIdentityBytes] = {0};
    unsigned char start[recordStartBytes];
    const unsigned char *named = identityInRecordStart(start);
    return readRecordStart(start) &&
           (memcmp(start, recordMagic, recordMagicBytes) == 0 || memcmp(start, earlierMagic, recordMagicBytes) == 0) &&
           memcmp(named, none, recordIdentityBytes) != 0 && memcmp(named, identity, recordIdentityBytes) != 0;
}

// The claim replaces what the file held; the handles that hold the file
// (reading, sharing reading and writing) stay open meanwhile.
static void writeInUseClaim(const wchar_t *path, const unsigned char *identity)
{
    wchar_t longForm[longPathCapacity];
    if (leadsElsewhere(path, wcslen(unpackDirectory) + 1))
        return;
    HANDLE file = fileSystemCalls.createFile(recordSystemForm(path, longForm), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, TRUNCATE_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    unsigned char claim[inUseClaimBytes];
    memcpy(claim, inUseMagic, recordMagicBytes);
    memcpy(claim + recordMagicBytes, identity, recordIdentityBytes);
    DWORD written = 0;
    fileSystemCalls.writeFile(file, claim, sizeof claim, &written, nullptr);
    fileSystemCalls.closeHandle(file);
}

bool claimUnpackDirectory(const unsigned char *identity)
{
    wchar_t path[targetPathCapacity];
    if (!unpackDirectoryFilePath(UNPACK_IN_USE_NAME, path))
        return true;
    switch (inUseClaim(identity)) {
    case inUseOwn:
    case inUseUnreadable:
        return true;
    case inUseForeign:
        return false;
    case inUseUnclaimed:
        break;
    }
    if (recordNamesAnother(identity))
        return false;
    writeInUseClaim(path, identity);
    return true;
}
