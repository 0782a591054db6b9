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
#include "payload/stream_reader.h"
#include "payload/unpack_record.h"

static wchar_t launcherPath[launcherPathCapacity];
static wchar_t launcherDirectory[launcherPathCapacity];

enum { processIdCapacity = 128 };

const SequenceCalls systemSequenceCalls = {SetDllDirectoryW, SetConsoleCtrlHandler};
SequenceCalls sequenceCalls = systemSequenceCalls;

bool consoleSubsystemLauncher;

SequenceConfiguration sequenceConfiguration = {nullptr, attachedPayload, &launcherConfigBlock.payloadLength,
                                               nullptr, nullptr};

static_assert((int)payloadDigestBytes == (int)configPayloadDigestBytes, "the record keeps the digest the block holds");

static const wchar_t *unpackSpec(void)
{
    const wchar_t *spec = sequenceConfiguration.unpackSpec;
    return spec != nullptr ? spec : configText(configUnpackSpec);
}

// A block with unknown flags never gets here (checkConfiguration).
static bool quickCheckConfigured(void)
{
    const bool *quick = sequenceConfiguration.quickCheck;
    return quick != nullptr ? *quick : (launcherConfigBlock.flags & configQuickCheck) != 0;
}

static const unsigned char *payloadDigest(void)
{
    const unsigned char *digest = sequenceConfiguration.payloadDigest;
    return digest != nullptr ? digest : launcherConfigBlock.payloadDigest;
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

static void findLauncherPath(void)
{
    GetModuleFileNameW(nullptr, launcherPath, launcherPathCapacity);
    size_t end = 0;
    while (end < launcherPathCapacity && launcherPath[end] != 0)
        end++;
    if (end == launcherPathCapacity)
        abort();
    launcherPath[end] = 0;
}

// The directory text never ends in a backslash: D:\app.exe gives "D:".
static void findLauncherDirectory(void)
{
    launcherDirectory[0] = 0;
    if (launcherPath[0] == 0)
        return;
    memcpy(launcherDirectory, launcherPath, sizeof launcherDirectory);
    wchar_t *lastBackslash = wcsrchr(launcherDirectory, L'\\');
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
static bool claimsDirectory(void)
{
    return specIsDefaultFor(launcherConfigBlock, unpackSpec());
}

static bool removesOlderVersions(void)
{
    return (launcherConfigBlock.flags & configRemoveOlderVersions) != 0 && claimsDirectory();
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
static bool moveBesideForeignDirectory(void)
{
    static const wchar_t hex[] = L"0123456789abcdef";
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
static HANDLE holdAndLockUnpackDirectory(bool *firstStart)
{
    const unsigned char *identity = launcherConfigBlock.applicationIdentity;
    uint64_t order = removesOlderVersions() ? launcherConfigBlock.versionOrder : 0;
    if (claimsDirectory() || removesLeftovers())
        holdVersionInUse(unpackDirectory, identity, order);
    HANDLE unpackLock = lockUnpackDirectory(unpackDirectory);
    if (!claimsDirectory() || claimUnpackDirectory(identity) || !moveBesideForeignDirectory())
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
static void unpackWholePayload(const unsigned char *payload, uint64_t payloadLength, bool firstStart)
{
    // A record names the application and version only where older versions
    // or leftovers go: one of zeros is no application's, so no start ever
    // removes it.
    static const unsigned char noApplication[configApplicationIdentityBytes] = {0};
    bool removes = removesOlderVersions() || removesLeftovers();
    const unsigned char *identity = removes ? launcherConfigBlock.applicationIdentity : noApplication;
    bool recording =
        quickCheckConfigured() || (removes && !unpackRecordIsOwn(payloadDigest(), payloadLength, identity));
    if (recording)
        beginUnpackRecord(payloadDigest(), payloadLength, identity, removes ? launcherConfigBlock.versionOrder : 0);
    startFirstStartProgress(firstStart);
    unpackPayloadRegion(payload + payloadHeaderSize, payloadLength - payloadHeaderSize);
    finishProgressWindow();
    if (recording)
        commitUnpackRecord();
}

int launcherMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    wchar_t **argumentVector = __wargv;
    sequenceCalls.setDllDirectory(L"");

    removeStaleValues();
    announceParent();
    checkConfiguration();

    const wchar_t *spec = unpackSpec();
    bool expanded = expandPathSpec(unpackDirectory, spec, unpackDirectoryCapacity);
    normalizeUnpackDirectory();
    const unsigned char *payload = sequenceConfiguration.payload;
    uint64_t payloadLength = *sequenceConfiguration.payloadLength;
    if (!expanded)
        fatalSpecError(spec);

    registerConsoleHandler();
    checkPayloadHeader(payload, payloadLength);
    bool firstStart = unpackDirectoryIsNew(unpackDirectory);
    // Noted before the start's in-use file makes the directory.
    prepareUnpackRemoval(unpackDirectory, (launcherConfigBlock.flags & configRemoveAfterExit) != 0);
    // The record is read under the lock: a launcher that is writing files
    // and a new record holds it, so no record is trusted half-way.
    HANDLE unpackLock = holdAndLockUnpackDirectory(&firstStart);
    if (removesLeftovers())
        lookForLeftoversOf(spec);
    if (!quickCheckConfigured() || !unpackRecordHolds(payloadDigest(), payloadLength))
        unpackWholePayload(payload, payloadLength, firstStart);
    unlockUnpackDirectory(unpackLock);
    noteUnpackDirectoryMade();

    findLauncherPath();
    findLauncherDirectory();
    setEnvironmentValue(CHILD_LAUNCHER_DIRECTORY_NAME, launcherDirectory);
    setEnvironmentValue(CHILD_ORIGINAL_ARGV0_NAME, argumentVector != nullptr ? argumentVector[0] : L"");
    DWORD code = launchChild();
    stopOlderVersionRemoval();
    removeUnpackDirectoryOnce();
    return (int)code;
}
