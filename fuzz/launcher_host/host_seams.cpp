// The system beneath the launcher's readers on the build machine: the C
// library's 16-bit wide functions, the launcher's failure routes, and fake
// file, path and thread calls behind the launcher's own tables.
#include <setjmp.h>
#include <wchar.h>

#include <map>
#include <string>
#include <vector>

#include "base/launcher_config_block.h"
#include "base/error_report.h"
#include "fuzz/launcher_host/launcher_run.h"
#include "paths/entry_name.h"
#include "payload/extraction.h"
#include "payload/file_checksum.h"
#include "payload/file_system.h"
#include "payload/target_file.h"
#include "payload/unpack_directory.h"
#include "payload/directory_claim.h"
#include "payload/older_version_record.h"
#include "payload/quick_check.h"
#include "payload/record_writer.h"
#include <shlobj.h>

#include "paths/default_spec.h"
#include "paths/path_spec.h"
#include "paths/path_system.h"
#include "paths/start_component.h"
#include "payload/stream_reader.h"
#include "tests/payload_bytes.h"

#undef abort
#undef exit

// Runs the launcher's Windows code on the build machine by answering its system calls from maps,
// vectors and fixed values held here. A run packs its arguments into a context struct and gives
// runLauncherCode a plain callback; a launcher ending then comes back as a LauncherEnd instead of
// stopping the process. File calls go through fileSystemCalls, which is empty until
// resetLauncherHost fills it, so a reset must come before the first run that touches files. Files,
// handles, environment and launcher buffers are global and stay from one run to the next until the
// following reset, which lets one run check a record that another wrote.
std::map<std::u16string, FakeFile> fakeFiles;
std::vector<std::u16string> fakeAttributeQueries;

// ---- the C library with 16-bit units ----------------------------------------

extern "C" size_t hostWcslen(const wchar_t *text)
{
    size_t length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

extern "C" wchar_t *hostWcsrchr(const wchar_t *text, wchar_t unit)
{
    const wchar_t *found = nullptr;
    for (;; text++) {
        if (*text == unit)
            found = text;
        // The end is tested after the match, so a search for the zero unit gives the address of
        // the terminator, as wcsrchr must.
        if (*text == 0)
            return (wchar_t *)found;
    }
}

extern "C" wchar_t *hostWcsdup(const wchar_t *text)
{
    // The terminator is counted too: with 16-bit units, "ab" takes 6 bytes. The copy comes from
    // malloc, so its owner releases it with free.
    size_t bytes = (hostWcslen(text) + 1) * sizeof(wchar_t);
    wchar_t *copy = (wchar_t *)malloc(bytes);
    if (copy != nullptr)
        memcpy(copy, text, bytes);
    return copy;
}

// The launcher formats only numbers ("%06ld", "%lld"): they go through the
// narrow formatter and are widened unit by unit.
extern "C" int hostSwprintf(wchar_t *out, size_t capacity, const wchar_t *format, ...)
{
    char narrowFormat[32];
    size_t length = hostWcslen(format);
    // The terminator is copied as well, so at most 31 units fit. std::abort is the real one here,
    // as the macro is undefined above: a format this buffer can't hold stops the process and isn't
    // taken for a launcher ending.
    if (length >= sizeof narrowFormat)
        std::abort();
    for (size_t i = 0; i <= length; i++)
        narrowFormat[i] = (char)format[i];
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    int printed = vsnprintf(text, sizeof text, narrowFormat, arguments);
    va_end(arguments);
    // The terminator needs a unit of its own: "%06ld" with 42 prints 6 characters and so needs a
    // capacity of 7. On failure `out` is left as it was.
    if (printed < 0 || (size_t)printed >= capacity || (size_t)printed >= sizeof text)
        return -1;
    for (int i = 0; i <= printed; i++)
        out[i] = (wchar_t)(unsigned char)text[i];
    return printed;
}

// What msvcrt does in the "C" locale: one unit per byte.
extern "C" size_t hostMbstowcs(wchar_t *out, const char *text, size_t capacity)
{
    // Counting goes on past the capacity, so the result is the length of the whole text. With
    // capacity 4, "abc" is stored with its terminator and gives 3, while "abcd" fills all four
    // units, gets no terminator and gives 4.
    size_t count = 0;
    for (; text[count] != 0; count++) {
        if (count < capacity)
            out[count] = (wchar_t)(unsigned char)text[count];
    }
    if (count < capacity)
        out[count] = 0;
    return count;
}

// ---- how a run ends ---------------------------------------------------------

static jmp_buf *runEnd;

// Jumps to the innermost run, where `end` becomes the result of setjmp. It must not be `returned`:
// that is 0, which longjmp turns into 1, the value of fatalError.
[[noreturn]] static void endRun(LauncherEnd end)
{
    // Outside a run there is no frame to jump to, so the process really stops.
    if (runEnd == nullptr)
        std::abort();
    longjmp(*runEnd, (int)end);
}

extern "C" void hostAbort(void)
{
    endRun(LauncherEnd::aborted);
}

// The status is dropped: exit(0) and exit(1) both end the run as `exited`.
extern "C" void hostExit(int)
{
    endRun(LauncherEnd::exited);
}

void fatalError(const char *)
{
    endRun(LauncherEnd::fatalError);
}

void fatalSpecError(const wchar_t *)
{
    endRun(LauncherEnd::specError);
}

void (*failureLineGate)(void);
// The reports do nothing and return, so launcher code that reports a failure and carries on isn't
// cut short here.
void reportSystemError(const char *, DWORD) {}
void reportPathLine(const char *, const wchar_t *, const char *) {}
void reportPathSystemError(const char *, const wchar_t *, const char *, DWORD, const char *) {}

LauncherEnd runLauncherCode(void (*body)(void *), void *context)
{
    jmp_buf here;
    // Kept so that a run started inside another gives the outer one its jump target back. It is
    // not changed after setjmp, so its value still holds after a longjmp.
    jmp_buf *outer = runEnd;
    // setjmp gives 0 the first time and the body runs. If the launcher stops, control comes back
    // here with the ending's number, for example 2 for specError, and the body is skipped. A body
    // that returns leaves `how` at 0, which is `returned`.
    int how = setjmp(here);
    if (how == 0) {
        runEnd = &here;
        body(context);
    }
    // Needed on both ways out: `here` dies with this function, and a later ending must not jump
    // into it.
    runEnd = outer;
    return (LauncherEnd)how;
}

// ---- the fake file system ---------------------------------------------------

namespace {

// The cast holds because wchar_t is 16 bits in this build. The text is copied up to its first zero
// unit.
std::u16string units(const wchar_t *text)
{
    return std::u16string((const char16_t *)text, hostWcslen(text));
}

// Handles are indexes into this table, plus one.
struct OpenFile {
    // The path is kept rather than a pointer to the file, so a handle whose file was deleted or
    // moved away finds nothing instead of pointing at freed memory.
    std::u16string path;
    // Closing only clears this flag. The entry stays, so a handle number is not given out again
    // before the next reset.
    bool open;
};
std::vector<OpenFile> openFiles;
// Set by a failed create or attribute query and cleared by a reset. Other failures and successful
// calls leave the old value in place.
DWORD lastError;

HANDLE handleFor(const std::u16string &path)
{
    openFiles.push_back({path, true});
    // The size after the push is the index plus one: the first handle is 1, and 0 stays free to
    // mean no handle.
    return (HANDLE)(uintptr_t)openFiles.size();
}

FakeFile *fileOf(HANDLE handle)
{
    uintptr_t index = (uintptr_t)handle;
    // This also turns away INVALID_HANDLE_VALUE, which as an unsigned number is far above any
    // index in the table.
    if (index == 0 || index > openFiles.size() || !openFiles[index - 1].open)
        return nullptr;
    auto found = fakeFiles.find(openFiles[index - 1].path);
    return found == fakeFiles.end() ? nullptr : &found->second;
}

HANDLE WINAPI fakeCreateFile(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE)
{
    std::u16string name = units(path);
    bool exists = fakeFiles.count(name) != 0;
    bool mustExist = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING;
    if ((mustExist && !exists) || (disposition == CREATE_NEW && exists)) {
        lastError = exists ? ERROR_FILE_EXISTS : ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // Every other disposition that gets this far starts from an empty file, with the attributes
    // and times of a new one.
    if (disposition != OPEN_EXISTING)
        fakeFiles[name] = FakeFile();
    return handleFor(name);
}

BOOL WINAPI fakeReadFile(HANDLE handle, LPVOID bytes, DWORD count, LPDWORD read, LPOVERLAPPED position)
{
    FakeFile *file = fileOf(handle);
    // No file pointer is kept, so a read has to bring its own offset in the OVERLAPPED structure.
    if (file == nullptr || position == nullptr)
        return FALSE;
    uint64_t at = ((uint64_t)position->OffsetHigh << 32) | position->Offset;
    // A 10-byte file read at 8 for 4 bytes gives 2. Read at 12 it gives none, and the call still
    // succeeds with a count of 0.
    size_t available = at < file->bytes.size() ? file->bytes.size() - (size_t)at : 0;
    size_t n = available < count ? available : count;
    // When nothing is copied the offset may lie past the end, so it is left out and the pointer
    // stays within the string.
    memcpy(bytes, file->bytes.data() + (n > 0 ? at : 0), n);
    *read = (DWORD)n;
    return TRUE;
}

BOOL WINAPI fakeWriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    FakeFile *file = fileOf(handle);
    if (file == nullptr)
        return FALSE;
    // The position is ignored and the bytes go to the end, so the file comes out right only when
    // its pieces are written in order.
    file->bytes.append((const char *)bytes, count);
    *written = count;
    return TRUE;
}

BOOL WINAPI fakeCloseHandle(HANDLE handle)
{
    uintptr_t index = (uintptr_t)handle;
    if (index == 0 || index > openFiles.size() || !openFiles[index - 1].open)
        std::abort();  // a handle closed twice, or never opened
    openFiles[index - 1].open = false;
    return TRUE;
}

BOOL WINAPI fakeGetFileAttributesEx(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID information)
{
    std::u16string name = units(path);
    // Noted before the lookup, so queries for missing files are in the list too.
    fakeAttributeQueries.push_back(name);
    auto found = fakeFiles.find(name);
    if (found == fakeFiles.end()) {
        lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    const FakeFile &file = found->second;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    data.dwFileAttributes = file.attributes;
    // FILETIME takes the low half first: 0x0000000100000002 becomes low 2 and high 1.
    data.ftCreationTime = {(DWORD)file.creationTime, (DWORD)(file.creationTime >> 32)};
    data.ftLastWriteTime = {(DWORD)file.lastWriteTime, (DWORD)(file.lastWriteTime >> 32)};
    data.nFileSizeHigh = (DWORD)((uint64_t)file.bytes.size() >> 32);
    data.nFileSizeLow = (DWORD)file.bytes.size();
    memcpy(information, &data, sizeof data);
    return TRUE;
}

BOOL WINAPI fakeDeleteFile(LPCWSTR path)
{
    return fakeFiles.erase(units(path)) != 0;
}

BOOL WINAPI fakeMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD)
{
    auto found = fakeFiles.find(units(from));
    if (found == fakeFiles.end())
        return FALSE;
    // Copied before the erase, which ends the iterator. This order also keeps the file when both
    // names are the same. A file already at the target is replaced, whatever the flags say.
    FakeFile file = found->second;
    fakeFiles.erase(found);
    fakeFiles[units(to)] = file;
    return TRUE;
}

DWORD WINAPI fakeGetLastError(void)
{
    return lastError;
}

}  // namespace

// Only the calls the readers make are filled in; any other is a null
// pointer, and a call through it shows at once.
FileSystemCalls fileSystemCalls;
const FileSystemCalls systemFileSystemCalls = {};
PathSystemCalls pathSystemCalls;
const PathSystemCalls systemPathCalls = {};

static FileSystemCalls fakeFileSystemCalls()
{
    FileSystemCalls calls = {};
    calls.createFile = fakeCreateFile;
    calls.readFile = fakeReadFile;
    calls.writeFile = fakeWriteFile;
    calls.closeHandle = fakeCloseHandle;
    calls.getFileAttributesEx = fakeGetFileAttributesEx;
    calls.deleteFile = fakeDeleteFile;
    calls.moveFileEx = fakeMoveFileEx;
    calls.getLastError = fakeGetLastError;
    return calls;
}

// ---- what extraction stands on ------------------------------------------------

// Every file is missing: each entry is written.
uint32_t comparableChecksum(uint32_t storedChecksum)
{
    return storedChecksum;
}

uint32_t fileChecksum(const wchar_t *path, uint64_t, bool *foundNothing)
{
    // Whether the file exists is the one thing looked up; its contents are not summed, and the
    // result is 0 either way.
    if (foundNothing != nullptr)
        *foundNothing = fakeFiles.count(units(path)) == 0;
    return 0;
}

// onlyThisRunWritesAt answers false for every path, so no proven place is ever relied on.
void forgetProvenPlaces(void) {}

// No directory is made, so every file is looked for first.
bool onlyThisRunWritesAt(const wchar_t *)
{
    return false;
}

// No directory of the fake file system is a link.
bool leadsElsewhere(const wchar_t *, size_t)
{
    return false;
}

HANDLE openTargetForWriting(const wchar_t *targetPath, size_t, bool)
{
    std::u16string name = units(targetPath);
    // A file already there is replaced by an empty one. The open has no way to fail here.
    fakeFiles[name] = FakeFile();
    return handleFor(name);
}

// ---- threads, locks and the environment -------------------------------------

// The record check runs every share on the calling thread when no thread
// can be made.
extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    return nullptr;
}
extern "C" BOOL WINAPI GetProcessAffinityMask(HANDLE, PDWORD_PTR process, PDWORD_PTR system)
{
    *process = *system = 0xF;
    return TRUE;
}
extern "C" HANDLE WINAPI GetCurrentProcess(void)
{
    // The same pseudo handle, -1, that Windows gives for the current process.
    return (HANDLE)(intptr_t)-1;
}
extern "C" BOOL WINAPI CloseHandle(HANDLE)
{
    return TRUE;
}
extern "C" LONG WINAPI InterlockedCompareExchange(volatile LONG *target, LONG exchange, LONG comparand)
{
    // The builtin takes the expected value before the new one, the reverse of the Windows call.
    // Both return the value held before.
    return __sync_val_compare_and_swap(target, comparand, exchange);
}
extern "C" LONG WINAPI InterlockedExchange(volatile LONG *target, LONG value)
{
    return __sync_lock_test_and_set(target, value);
}
extern "C" LONG WINAPI InterlockedIncrement(volatile LONG *target)
{
    // Returns the new value, unlike InterlockedExchangeAdd64 below: from 5 this gives 6, while
    // adding 3 there gives 5 and leaves 8.
    return __sync_add_and_fetch(target, 1);
}
extern "C" LONG64 WINAPI InterlockedExchangeAdd64(volatile LONG64 *target, LONG64 value)
{
    return __sync_fetch_and_add(target, value);
}
// Without its memory the write ring writes every piece on the calling
// thread.
extern "C" LPVOID WINAPI VirtualAlloc(LPVOID, SIZE_T, DWORD, DWORD)
{
    return nullptr;
}
extern "C" BOOL WINAPI VirtualFree(LPVOID, SIZE_T, DWORD)
{
    return TRUE;
}
extern "C" DWORD WINAPI GetCurrentThreadId(void)
{
    return 1;
}
// With no second thread there is nobody to keep out or to wake, so locks and wake-ups do nothing.
extern "C" void WINAPI AcquireSRWLockExclusive(SRWLOCK *) {}
extern "C" void WINAPI ReleaseSRWLockExclusive(SRWLOCK *) {}
extern "C" void WINAPI WakeAllConditionVariable(CONDITION_VARIABLE *) {}
extern "C" void WINAPI WakeConditionVariable(CONDITION_VARIABLE *) {}
extern "C" BOOL WINAPI SleepConditionVariableSRW(CONDITION_VARIABLE *, SRWLOCK *, DWORD, DWORD)
{
    std::abort();  // every share is done on this thread before the wait
}

// Starts empty and has no link to the build machine's environment. Names must match unit for unit,
// letter case included.
static std::map<std::u16string, std::u16string> environment;

extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD capacity)
{
    auto found = environment.find(units(name));
    // A missing variable gives 0, and so does one set to an empty text.
    if (found == environment.end())
        return 0;
    const std::u16string &text = found->second;
    // "abc" with capacity 3 gives 4, the room needed with the terminator, and writes nothing. With
    // capacity 4 it is copied and gives 3.
    if (text.size() + 1 > capacity)
        return (DWORD)text.size() + 1;
    memcpy(value, text.c_str(), (text.size() + 1) * 2);
    return (DWORD)text.size();
}

extern "C" BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (value == nullptr)
        environment.erase(units(name));
    else
        environment[units(name)] = units(value);
    return TRUE;
}

// ---- resetting -------------------------------------------------------------

void resetLauncherHost(const std::u16string &directory)
{
    fileSystemCalls = fakeFileSystemCalls();
    fakeFiles.clear();
    fakeAttributeQueries.clear();
    // Handle numbers start again at 1, so a handle kept across a reset would be refused or would
    // name another file.
    openFiles.clear();
    environment.clear();
    lastError = 0;
    // A directory too long for the launcher's buffer is cut, leaving one unit for the terminator.
    size_t units = directory.size() < unpackDirectoryCapacity - 1 ? directory.size() : unpackDirectoryCapacity - 1;
    memcpy(unpackDirectory, directory.data(), units * 2);
    unpackDirectory[units] = 0;
    launchTarget[0] = 0;
}

std::u16string launcherLaunchTarget()
{
    return units(launchTarget);
}

EntryNameVerdict launcherEntryNameVerdict(const uint16_t *units, size_t count)
{
    return entryNameVerdict((const wchar_t *)units, count);
}

bool launcherStartComponent(const std::u16string &spec, size_t (&offsets)[4], int &kind)
{
    StartComponent found;
    // When nothing is found, `offsets` and `kind` keep what the caller had in them.
    if (!findStartComponent((const wchar_t *)spec.c_str(), &found))
        return false;
    offsets[0] = found.componentStart;
    offsets[1] = found.valueStart;
    offsets[2] = found.valueEnd;
    offsets[3] = found.componentEnd;
    kind = found.kind;
    return true;
}

bool launcherIsStartValue(int kind, const std::u16string &text)
{
    return isStartValue((StartValueKind)kind, (const wchar_t *)text.data(), text.size());
}

// ---- what the fuzz targets run ---------------------------------------------

namespace {

struct FrameRun {
    const unsigned char *frame;
    size_t length;
};

// The region as a start reads it: with an index, compared and decoded by
// frames (on this thread, as no thread can be made); without, as one stream.
void unpackFrame(void *context)
{
    FrameRun *run = (FrameRun *)context;
    unpackPayloadRegion(run->frame, run->length);
}

// Serves both directions: the check fills `holds` and needs no names, the writer reads `names` and
// leaves `holds` alone.
struct RecordRun {
    const unsigned char *digest;
    uint64_t payloadLength;
    bool holds;
    const std::vector<std::u16string> *names;
};

void checkRecord(void *context)
{
    RecordRun *run = (RecordRun *)context;
    run->holds = unpackRecordHolds(run->digest, run->payloadLength, launchTarget);
}

void writeRecord(void *context)
{
    RecordRun *run = (RecordRun *)context;
    // The order is begin, then one note for each file, then commit. The paths are built from
    // unpackDirectory, so the reset that sets it has to come first: "C:\x" and "a.txt" give
    // "C:\x\a.txt".
    beginUnpackRecord(run->digest, run->payloadLength, fuzzRecordIdentity, fuzzRecordVersionOrder);
    for (const std::u16string &name : *run->names) {
        std::u16string path = units(unpackDirectory) + u"\\" + name;
        noteEntryInPlace((const wchar_t *)name.c_str(), (const wchar_t *)path.c_str());
    }
    commitUnpackRecord();
}

struct WalkRun {
    const wchar_t *recordPath;
    const unsigned char *identity;
    uint64_t versionOrder;
    bool opened;
    std::vector<std::u16string> *names;
};

void walkOlderRecord(void *context)
{
    WalkRun *run = (WalkRun *)context;
    run->opened = openOlderVersionRecord(run->recordPath, run->identity, run->versionOrder);
    static RecordedFile file;
    // The same structure is filled again for each file, so its name is copied out before the next
    // call.
    while (nextRecordedFile(&file))
        run->names->push_back(units(file.name));
    closeOlderVersionRecord();
}

struct ClaimRun {
    const unsigned char *identity;
    bool own;
};

void claimDirectory(void *context)
{
    ClaimRun *run = (ClaimRun *)context;
    run->own = claimUnpackDirectory(run->identity);
}

struct SpecRun {
    const wchar_t *spec;
    wchar_t output[unpackDirectoryCapacity];
    bool expanded;
};

void expandSpec(void *context)
{
    SpecRun *run = (SpecRun *)context;
    run->expanded = expandPathSpec(run->output, run->spec, unpackDirectoryCapacity);
}

// Follows the Windows rule for short buffers: if the text doesn't fit, nothing is written and the
// result is the room needed, terminator included. Otherwise it is the length without the
// terminator.
DWORD WINAPI fixedText(const char16_t *text, LPWSTR buffer, DWORD size)
{
    std::u16string value(text);
    if (value.size() + 1 > size)
        return (DWORD)value.size() + 1;
    memcpy(buffer, value.c_str(), (value.size() + 1) * 2);
    return (DWORD)value.size();
}

DWORD WINAPI fakeTempPath(DWORD size, LPWSTR buffer)
{
    return fixedText(u"C:\\Users\\fuzz\\AppData\\Local\\Temp\\", buffer, size);
}

DWORD WINAPI fakeModuleFileName(HMODULE, LPWSTR path, DWORD size)
{
    DWORD length = fixedText(u"C:\\Program Files\\Fuzz\\fuzz.exe", path, size);
    // GetModuleFileNameW doesn't report the room needed, so a text that didn't fit becomes 0 here.
    // The path has 30 units: a size of 31 gives 30, a size of 30 gives 0.
    return length < size ? length : 0;
}

HRESULT WINAPI fakeFolderPath(HWND, int folder, HANDLE, DWORD, LPWSTR path)
{
    // Only the profile folder is told apart; any other folder asked for gets the local application
    // data path.
    fixedText(folder == CSIDL_PROFILE ? u"C:\\Users\\fuzz" : u"C:\\Users\\fuzz\\AppData\\Local", path, MAX_PATH);
    return S_OK;
}

DWORD WINAPI fakeProcessId(void)
{
    // Process, counter and time are constants, so the same spec expands to the same text in every
    // run and a finding can be repeated.
    return 4242;
}

BOOL WINAPI fakeCounter(LARGE_INTEGER *counter)
{
    counter->QuadPart = 123456789;
    return TRUE;
}

void WINAPI fakeTime(LPFILETIME time)
{
    *time = {0x12345678u, 0x01DA0000u};
}

}  // namespace

LauncherEnd launcherUnpack(const unsigned char *frame, size_t length)
{
    // Region and trailer must lie in one piece of memory. This copy lives until the function
    // returns, so it outlasts both the run and the closing of the stream.
    std::string region((const char *)frame, length);
    region += payload_bytes::trailer(length);
    FrameRun run = {(const unsigned char *)region.data(), region.size()};
    LauncherEnd end = runLauncherCode(unpackFrame, &run);
    // A run stopped by a longjmp skips the launcher's own closing. A decoder still set shows that,
    // and the stream is closed before the next run can meet it.
    if (payloadStream.decoder != nullptr)
        closePayloadStream();
    return end;
}

LauncherEnd launcherRecordHolds(const unsigned char *digest, uint64_t payloadLength, bool &holds)
{
    // `holds` starts as false, so a check that is stopped midway counts as a record that doesn't
    // hold.
    RecordRun run = {digest, payloadLength, false, nullptr};
    LauncherEnd end = runLauncherCode(checkRecord, &run);
    holds = run.holds;
    return end;
}

LauncherEnd launcherWriteRecord(const unsigned char *digest, uint64_t payloadLength,
                                const std::vector<std::u16string> &names)
{
    RecordRun run = {digest, payloadLength, false, &names};
    return runLauncherCode(writeRecord, &run);
}

// The eight bytes not listed are zero.
const unsigned char fuzzRecordIdentity[16] = {'f', 'u', 'z', 'z', '-', 'a', 'p', 'p'};

LauncherEnd launcherWalkOlderRecord(const std::u16string &recordPath, const unsigned char *identity,
                                    uint64_t versionOrder, bool &opened, std::vector<std::u16string> &names)
{
    names.clear();
    WalkRun run = {(const wchar_t *)recordPath.c_str(), identity, versionOrder, false, &names};
    LauncherEnd end = runLauncherCode(walkOlderRecord, &run);
    // A walk that was stopped never reached its own close, so the record is closed here. Names
    // gathered before the stop stay in `names`, and `opened` may be true although the run didn't
    // return.
    if (end != LauncherEnd::returned)
        closeOlderVersionRecord();
    opened = run.opened;
    return end;
}

LauncherEnd launcherClaimDirectory(const unsigned char *identity, bool &own)
{
    ClaimRun run = {identity, false};
    LauncherEnd end = runLauncherCode(claimDirectory, &run);
    own = run.own;
    return end;
}

bool launcherConfigTexts(const unsigned char *bytes, size_t size, std::vector<std::u16string> &texts)
{
    static LauncherConfigBlock block;
    // The block is static and used again, so without this a shorter input would be read together
    // with the tail of an earlier one.
    memset(&block, 0, sizeof block);
    memcpy(&block, bytes, size < sizeof block ? size : sizeof block);
    texts.clear();
    // This has to pass before any text is fetched, as the argument count and the texts come
    // straight from the input. On refusal `texts` is left empty.
    if (!configBlockIsSound(block))
        return false;
    // The fixed texts come first and the arguments follow: with two arguments the last index is
    // configFixedTexts + 1.
    for (unsigned index = 0; index < configFixedTexts + block.fixedArgumentCount; index++)
        texts.push_back(units(configTextAt(block, index)));
    return true;
}

bool launcherTakesDefaultSpec(const unsigned char *bytes, size_t size)
{
    static LauncherConfigBlock block;
    memset(&block, 0, sizeof block);
    memcpy(&block, bytes, size < sizeof block ? size : sizeof block);
    // The spec is fetched only once the block is found sound.
    return configBlockIsSound(block) && specIsDefaultFor(block, configTextAt(block, configUnpackSpec));
}

LauncherEnd launcherExpandSpec(const std::u16string &spec, const std::u16string (&texts)[3], std::u16string &output,
                               bool &expanded)
{
    // Filled by position, so the order must follow the members of PathSystemCalls. It is set on
    // every call, so expansion doesn't depend on a reset for these.
    pathSystemCalls = {fakeTempPath, fakeModuleFileName, fakeFolderPath, fakeProcessId, fakeCounter, fakeTime};
    // The launcher's header declares the block const, but its storage in this build is writable,
    // which is why the cast may be written through.
    LauncherConfigBlock &block = *(LauncherConfigBlock *)&launcherConfigBlock;
    memset(&block, 0, sizeof block);
    size_t at = 0;
    for (const std::u16string *text : {&spec, &texts[0], &texts[1], &texts[2]}) {
        // The texts lie one after another, each ended by a zero left from the memset. A spec "ab"
        // takes units 0 to 2 and the company starts at 3. Texts that would fill the block stop the
        // process, as the caller passed too much.
        if (at + text->size() + 1 >= configTextUnits)
            std::abort();
        memcpy(block.texts + at, text->data(), text->size() * 2);
        at += text->size() + 1;
    }
    static SpecRun run;
    run.spec = block.texts;
    // The structure is static, so without this a run stopped early would hand back the text of an
    // earlier expansion.
    run.output[0] = 0;
    run.expanded = false;
    LauncherEnd end = runLauncherCode(expandSpec, &run);
    output = units(run.output);
    expanded = run.expanded;
    return end;
}
