// Another version's record as the older-version removal reads it
// (openOlderVersionRecord, nextRecordedFile), and the in-use file as a
// start reads its claim (claimUnpackDirectory), by the launcher's own code
// over the fake file system (fuzz/launcher_host). Seeds are records the
// launcher's writer made. Promises checked: a record that opens gives at
// least one file and never more than its bytes can hold, each with a name
// the extraction would write; none opens for an identity of zeros, for a
// version that is not older, or lying in a directory or folder it does not
// name; reading never ends the process; a claim says "another
// application's" only for an in-use file that names another identity
// whole, or a record that does; and a record the writer makes opens and
// gives back every name written, in order.
#include <cstring>

#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/launcher_host/record_fixture.h"
#include "fuzz/support/fuzz_input.h"
#include "packer/app/name_check.h"

namespace {

// The smallest entry: a count, one unit, the facts.
const size_t smallestEntryBytes = 2 + 2 + 28;

bool opens(const std::u16string &path, const unsigned char *identity, uint64_t versionOrder,
           std::vector<std::u16string> &names)
{
    bool opened = false;
    require(launcherWalkOlderRecord(path, identity, versionOrder, opened, names) == LauncherEnd::returned,
            "the walk never ends the process");
    require(opened || names.empty(), "a record that does not open gives no file");
    return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes((const char *)data, size);
    const unsigned char *identity = fuzzRecordIdentity;
    const uint64_t later = fuzzRecordVersionOrder + 1;
    resetLauncherHost(recordDirectory);
    fakeFiles[recordPath()].bytes = bytes;
    std::vector<std::u16string> names;
    if (opens(recordPath(), identity, later, names)) {
        require(!names.empty(), "a record that opens names a file");
        require(names.size() <= size / smallestEntryBytes, "no more files than the record's bytes hold");
        for (const std::u16string &name : names)
            require(entryNameProblem(name).empty(), "every file given is a name the extraction writes");
    }
    static const unsigned char zeros[16] = {0};
    std::vector<std::u16string> none;
    require(!opens(recordPath(), zeros, later, none), "no record opens for an identity of zeros");
    require(!opens(recordPath(), identity, fuzzRecordVersionOrder, none), "no record opens for a version not older");
    for (const std::u16string &elsewhere : {recordDirectory + u" copy", recordDirectory + u"\\inner"}) {
        std::u16string path = elsewhere + u"\\.onefile-record";
        fakeFiles[path].bytes = bytes;
        require(!opens(path, identity, later, none), "a record never opens in a directory it does not name");
    }

    // The same bytes as the in-use file, beside no record.
    resetLauncherHost(recordDirectory);
    std::u16string inUse = recordDirectory + u"\\.onefile-in-use";
    fakeFiles[inUse].bytes = bytes;
    bool own = false;
    require(launcherClaimDirectory(identity, own) == LauncherEnd::returned, "the claim never ends the process");
    std::string claim = std::string("onefile-in-use:1") + std::string((const char *)identity, 16);
    bool claimed = size >= 32 && bytes.compare(0, 16, "onefile-in-use:1") == 0;
    bool namesAnother = claimed && std::memcmp(data + 16, identity, 16) != 0;
    require(own == !namesAnother, "only a whole claim of another identity is another application's");
    if (own && !claimed)
        require(fakeFiles[inUse].bytes == claim, "the directory is then claimed for this identity");
    if (claimed)
        require(fakeFiles[inUse].bytes == bytes, "a claim and the place after it stay as they are");

    // The writer's record opens and gives every name back.
    static bool writerChecked = false;
    if (writerChecked)
        return 0;
    writerChecked = true;
    resetLauncherHost(recordDirectory);
    placeRecordFiles();
    require(launcherWriteRecord(recordDigest, recordPayloadLength, recordNames) == LauncherEnd::returned,
            "the writer returns");
    require(opens(recordPath(), identity, later, names) && names == recordNames,
            "a record the writer made opens and gives back its names");
    return 0;
}
