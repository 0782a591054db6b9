#include "launcher/main_sequence.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "base/launcher_config_block.h"
#include "launcher/child_process.h"
#include "launcher/console_control.h"
#include "base/error_report.h"
#include "launcher/progress_window.h"
#include "launcher/unpack_lock.h"
#include "launcher/unpack_removal.h"
#include "launcher/version_removal.h"
#include "paths/bounded_string.h"
#include "paths/child_environment.h"
#include "paths/default_spec.h"
#include "paths/environment.h"
#include "paths/path_spec.h"
#include "payload/extraction.h"
#include "base/payload_format.h"
#include "payload/directory_claim.h"
#include "payload/quick_check.h"
#include "payload/record_format.h"
#include "payload/record_writer.h"
#include "payload/stream_reader.h"

// What a start knows, gathered by launcherMain and handed down to each
// step: the configuration, the unpack directory, and the launcher's own
// path and directory once it has looked them up. Stored statically, so that
// no step needs the heap or a large stack.
struct StartState {
    const wchar_t *argumentZero;  // as the C runtime gave it; null: none
    const wchar_t *unpackSpec;
    const unsigned char *payload;  // header and trailer included
    uint64_t payloadLength;
    bool quickCheck;
    const unsigned char *payloadDigest;  // 16 bytes
    wchar_t *unpackDirectory;            // payload/unpack_directory.h's
    wchar_t launcherPath[launcherPathCapacity];
    wchar_t launcherDirectory[launcherPathCapacity];
};

static StartState startState;

enum { processIdCapacity = 128 };

const SequenceCalls systemSequenceCalls = {SetDllDirectoryW, SetConsoleCtrlHandler, GetModuleFileNameW};
SequenceCalls sequenceCalls = systemSequenceCalls;

bool consoleSubsystemLauncher;

SequenceConfiguration sequenceConfiguration = {nullptr, attachedPayload, &launcherConfigBlock.payloadLength,
                                               nullptr, nullptr};

static_assert((int)payloadDigestBytes == (int)configPayloadDigestBytes, "the record keeps the digest the block holds");

// What the build configured, from the block or from what a test put in
// sequenceConfiguration. A block with unknown flags never gets here
// (checkConfiguration).
static void gatherConfiguration(StartState *start, const wchar_t *argumentZero)
{
    const SequenceConfiguration &configured = sequenceConfiguration;
    start->argumentZero = argumentZero;
    start->unpackSpec = configured.unpackSpec != nullptr ? configured.unpackSpec : configText(configUnpackSpec);
    start->payload = configured.payload;
    start->payloadLength = *configured.payloadLength;
    start->quickCheck = configured.quickCheck != nullptr ? *configured.quickCheck
                                                         : (launcherConfigBlock.flags & configQuickCheck) != 0;
    start->payloadDigest =
        configured.payloadDigest != nullptr ? configured.payloadDigest : launcherConfigBlock.payloadDigest;
    start->unpackDirectory = unpackDirectory;
}

static void removeStaleValues(void)
{
    setEnvironmentValue(CHILD_START_TIME_NAME, nullptr);
    setEnvironmentValue(CHILD_TIME_US_NAME, nullptr);
    setEnvironmentValue(CHILD_RANDOM_NAME, nullptr);
}

static void announceParent(void)
{
    char narrow[processIdCapacity];
    wchar_t wide[processIdCapacity] = {0};
    snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
    appendAsciiAsWide(wide, narrow, processIdCapacity);
    setEnvironmentValue(CHILD_PARENT_NAME, wide);
}

void normalizeUnpackDirectory(void)
{
    wchar_t fullPath[unpackDirectoryCapacity];
    DWORD length = GetFullPathNameW(unpackDirectory, unpackDirectoryCapacity, fullPath, nullptr);
    if (length == 0 || length >= unpackDirectoryCapacity)
        abort();
    memcpy(unpackDirectory, fullPath, (length + 1) * sizeof(wchar_t));
}

// Everything the block says is used as it stands later on; a block that
// does not hold together is from a damaged image.
static void checkConfiguration(void)
{
    if (!configBlockIsSound(launcherConfigBlock))
        fatalError("Error, couldn't read launcher configuration.");
}

static void registerConsoleHandler(void)
{
    if (!sequenceCalls.setConsoleCtrlHandler(consoleControlHandler, TRUE))
        fatalError("Error, failed to register signal handler.");
    prepareStopBeforeChild();
}

// A payload shorter than its header cannot start with it; checking the length
// first keeps the comparison inside the linked array.
static void checkPayloadHeader(const unsigned char *payload, uint64_t length)
{
    if (length < payloadHeaderSize || memcmp(payload, payloadHeader, payloadHeaderSize) != 0)
        fatalError("Error, couldn't find attached data header.");
}

// The one query of the launcher's own path: its directory for the child's
// environment, and the child's argument 0.
static void findLauncherPath(StartState *start)
{
    wchar_t *path = start->launcherPath;
    if (sequenceCalls.getModuleFileName(nullptr, path, launcherPathCapacity) == 0)
        abort();
    size_t end = 0;
    while (end < launcherPathCapacity && path[end] != 0)
        end++;
    if (end == launcherPathCapacity)
        abort();
    path[end] = 0;
}

// The directory text never ends in a backslash: D:\app.exe gives "D:".
static void findLauncherDirectory(StartState *start)
{
    wchar_t *directory = start->launcherDirectory;
    directory[0] = 0;
    if (start->launcherPath[0] == 0)
        return;
    memcpy(directory, start->launcherPath, sizeof start->launcherDirectory);
    wchar_t *lastBackslash = wcsrchr(directory, L'\\');
    if (lastBackslash != nullptr)
        *lastBackslash = 0;
}

// Only a first start (the directory did not exist before it) of a GUI
// launcher may show the window; a console has its own way to show life.
static void startFirstStartProgress(bool firstStart)
{
    if ((launcherConfigBlock.flags & configProgressWindow) == 0 || consoleSubsystemLauncher || !firstStart)
        return;
    const wchar_t *title = configText(configProductName);
    startProgressWindow(title, &unpackWorkDone,
                        unpackWorkTotal(launcherConfigBlock.contentBytes, launcherConfigBlock.entryCount),
                        progressWindowDelayMs);
}

// The removal works in the unpack directory's parent, which only the
// default spec makes a folder of this application's versions alone: with
// any other spec, or a version order that its text does not give, the
// flag is not one the packer wrote, and nothing is removed.
// The default spec's directory belongs to the application its block
// names, whether its starts remove older versions or keep them: the key in
// its name tells applications apart by 32 bits of their identity only, so
// a start claims the directory for the whole identity.
static bool claimsDirectory(const StartState *start)
{
    return specIsDefaultFor(launcherConfigBlock, start->unpackSpec);
}

static bool removesOlderVersions(const StartState *start)
{
    return (launcherConfigBlock.flags & configRemoveOlderVersions) != 0 && claimsDirectory(start);
}

// A start that removes its directory after its end records it under the
// identity of its kind, for a later start to remove if this one is killed;
// a block without an identity (zeros) records and removes no leftover.
static bool removesLeftovers(void)
{
    static const unsigned char noApplication[configApplicationIdentityBytes] = {0};
    return (launcherConfigBlock.flags & configRemoveAfterExit) != 0 &&
           memcmp(launcherConfigBlock.applicationIdentity, noApplication, configApplicationIdentityBytes) != 0;
}

// A directory another application claimed (their keys agree) is left to
// it: this one unpacks beside it, into the directory's name, a "-" and its
// full identity in hex, which only the same application names. False where
// that would not fit.
static bool moveBesideForeignDirectory(StartState *start)
{
    static const wchar_t hex[] = L"0123456789abcdef";
    wchar_t *unpackDirectory = start->unpackDirectory;
    size_t units = wcslen(unpackDirectory);
    if (units + 1 + 2 * configApplicationIdentityBytes >= unpackDirectoryCapacity)
        return false;
    unpackDirectory[units++] = L'-';
    for (unsigned index = 0; index < configApplicationIdentityBytes; index++) {
        unsigned char byte = launcherConfigBlock.applicationIdentity[index];
        unpackDirectory[units++] = hex[byte >> 4];
        unpackDirectory[units++] = hex[byte & 15];
    }
    unpackDirectory[units] = 0;
    return true;
}

// The unpack directory held (the default spec's, or where leftovers go)
// and locked, and claimed for this application where it is the default
// spec's. The one beside a foreign directory is taken whatever its claim
// says: only a launcher of the same full identity, or one that wrote its
// in-use file by hand, names it. A start that keeps older versions holds
// its directory as version 0, older than none, so it removes nothing.
static HANDLE holdAndLockUnpackDirectory(StartState *start, bool *firstStart)
{
    const wchar_t *unpackDirectory = start->unpackDirectory;
    const unsigned char *identity = launcherConfigBlock.applicationIdentity;
    uint64_t order = removesOlderVersions(start) ? launcherConfigBlock.versionOrder : 0;
    if (claimsDirectory(start) || removesLeftovers())
        holdVersionInUse(unpackDirectory, identity, order);
    HANDLE unpackLock = lockUnpackDirectory(unpackDirectory);
    if (!claimsDirectory(start) || claimUnpackDirectory(identity) || !moveBesideForeignDirectory(start))
        return unpackLock;
    unlockUnpackDirectory(unpackLock);
    *firstStart = unpackDirectoryIsNew(unpackDirectory);
    holdVersionInUse(unpackDirectory, identity, order);
    unpackLock = lockUnpackDirectory(unpackDirectory);
    claimUnpackDirectory(identity);
    return unpackLock;
}

// The full check: every entry decoded and compared with its file, written
// where it differs; the record of what the file system then says of each
// file goes in place once the whole payload proved sound, for the quick
// check, or for a later version's removal where the directory holds no
// record of this payload yet.
static void unpackWholePayload(const StartState *start, bool firstStart)
{
    // A record names the application and version only where older versions
    // or leftovers go: one of zeros is no application's, so no start ever
    // removes it.
    static const unsigned char noApplication[configApplicationIdentityBytes] = {0};
    bool removes = removesOlderVersions(start) || removesLeftovers();
    const unsigned char *identity = removes ? launcherConfigBlock.applicationIdentity : noApplication;
    bool recording = start->quickCheck ||
                     (removes && !unpackRecordIsOwn(start->payloadDigest, start->payloadLength, identity));
    if (recording)
        beginUnpackRecord(start->payloadDigest, start->payloadLength, identity,
                          removes ? launcherConfigBlock.versionOrder : 0);
    startFirstStartProgress(firstStart);
    unpackPayloadRegion(start->payload + payloadHeaderSize, start->payloadLength - payloadHeaderSize);
    finishProgressWindow();
    if (recording)
        commitUnpackRecord();
}

int launcherMain(const wchar_t *argumentZero)
{
    StartState *start = &startState;
    sequenceCalls.setDllDirectory(L"");

    removeStaleValues();
    announceParent();
    checkConfiguration();
    gatherConfiguration(start, argumentZero);

    const wchar_t *spec = start->unpackSpec;
    bool expanded = expandPathSpec(start->unpackDirectory, spec, unpackDirectoryCapacity);
    normalizeUnpackDirectory();
    if (!expanded)
        fatalSpecError(spec);

    registerConsoleHandler();
    checkPayloadHeader(start->payload, start->payloadLength);
    bool firstStart = unpackDirectoryIsNew(start->unpackDirectory);
    // Noted before the start's in-use file makes the directory.
    prepareUnpackRemoval(start->unpackDirectory, (launcherConfigBlock.flags & configRemoveAfterExit) != 0);
    // The record is read under the lock: a launcher that is writing files
    // and a new record holds it, so no record is trusted half-way.
    HANDLE unpackLock = holdAndLockUnpackDirectory(start, &firstStart);
    if (removesLeftovers())
        lookForLeftoversOf(spec);
    if (!start->quickCheck || !unpackRecordHolds(start->payloadDigest, start->payloadLength, launchTarget))
        unpackWholePayload(start, firstStart);
    unlockUnpackDirectory(unpackLock);
    noteUnpackDirectoryMade();

    findLauncherPath(start);
    findLauncherDirectory(start);
    setEnvironmentValue(CHILD_LAUNCHER_DIRECTORY_NAME, start->launcherDirectory);
    setEnvironmentValue(CHILD_ORIGINAL_ARGV0_NAME, start->argumentZero != nullptr ? start->argumentZero : L"");
    DWORD code = launchChild(start->launcherPath);
    stopOlderVersionRemoval();
    removeUnpackDirectoryOnce();
    return (int)code;
}
