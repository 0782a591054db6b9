// The unpack directory's record as a later start reads it, by the
// launcher's own quick check (fuzz/launcher_host), over files held by the
// fake file system. The files are a fixed few; seeds are records the
// launcher's writer made of them. Promises checked: a record that holds
// names only files the fakes hold, asks about each of them, and leaves the
// launch target at the first one's path below the unpack directory; the
// check never ends the process; and a record the writer makes of the
// files holds.
#include "fuzz/launcher_host/launcher_run.h"
#include "fuzz/launcher_host/record_fixture.h"
#include "fuzz/support/fuzz_input.h"
#include "packer/app/name_check.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    resetLauncherHost(recordDirectory);
    placeRecordFiles();
    fakeFiles[recordPath()].bytes.assign((const char *)data, size);
    bool holds = false;
    require(launcherRecordHolds(recordDigest, recordPayloadLength, holds) == LauncherEnd::returned,
            "the quick check never ends the process");
    if (holds) {
        require(!fakeAttributeQueries.empty(), "a record that holds names a file");
        for (const std::u16string &path : fakeAttributeQueries)
            require(fakeFiles.count(path) != 0 && path != recordPath(), "a record that holds names held files");
        const std::u16string target = launcherLaunchTarget();
        require(target.rfind(recordDirectory + u"\\", 0) == 0 &&
                    entryNameProblem(target.substr(recordDirectory.size() + 1)).empty(),
                "the launch target is an entry below the unpack directory");
    } else {
        require(launcherLaunchTarget().empty(), "a record that does not hold leaves the launch target alone");
    }

    // The writer's record of the same files holds.
    static bool writerChecked = false;
    if (writerChecked)
        return 0;
    writerChecked = true;
    resetLauncherHost(recordDirectory);
    placeRecordFiles();
    require(launcherWriteRecord(recordDigest, recordPayloadLength, recordNames) == LauncherEnd::returned, "the writer returns");
    require(launcherRecordHolds(recordDigest, recordPayloadLength, holds) == LauncherEnd::returned && holds,
            "a record the writer made holds");
    return 0;
}
