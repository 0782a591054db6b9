#include "paths/path_spec.h"

#include <shlobj.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "base/launcher_config_block.h"
#include "paths/bounded_string.h"
#include "paths/child_environment.h"
#include "paths/environment.h"
#include "paths/path_system.h"
#include "paths/random_text.h"

enum { nameCapacity = 1024, valueCapacity = 1024 };

// The output as expansion sees it: the write position always holds the
// terminator, and freeSpace counts the units from it to the buffer's end.
struct Expansion {
    wchar_t *start;
    wchar_t *position;
    size_t freeSpace;
};

// The placeholder being collected. A name that outgrows the scratch is
// remembered as too long instead of being written past its end.
struct OpenName {
    bool open;
    bool tooLong;
    size_t length;
    wchar_t units[nameCapacity];
};

// Length of the terminated text at `text` within `size` units. A query that
// was handed this size must have left a terminator inside it.
static size_t boundedLength(const wchar_t *text, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (text[i] == 0)
            return i;
    abort();
}

// The system queries take a DWORD size; a larger free space is offered as
// much as a DWORD can say, which keeps every write inside the buffer.
static DWORD querySize(size_t freeSpace)
{
    return freeSpace > MAXDWORD ? MAXDWORD : (DWORD)freeSpace;
}

static void advanceOverValue(Expansion &out)
{
    size_t length = boundedLength(out.position, out.freeSpace);
    out.position += length;
    out.freeSpace -= length;
}

static void appendValue(Expansion &out, const wchar_t *value)
{
    appendWideString(out.position, value, out.freeSpace);
    advanceOverValue(out);
}

// Folder values never end the text in a backslash, so "{TEMP}\x" has one.
static void removeTrailingBackslashes(Expansion &out)
{
    while (out.position > out.start && out.position[-1] == L'\\') {
        out.position--;
        out.position[0] = 0;
        out.freeSpace++;
    }
}

static wchar_t asciiLower(wchar_t unit)
{
    return (unit >= L'A' && unit <= L'Z') ? (wchar_t)(unit - L'A' + L'a') : unit;
}

// Only ASCII letters fold: a locale must not make two different names equal.
static bool sameIgnoringAsciiCase(const wchar_t *a, const wchar_t *b)
{
    for (; *a != 0 && *b != 0; a++, b++)
        if (asciiLower(*a) != asciiLower(*b))
            return false;
    return *a == *b;
}

// A failed or too small query leaves nothing usable; an empty TEMP would make
// "{TEMP}\x" the root-relative "\x", so it fails like a failed folder lookup.
static bool addTemp(Expansion &out)
{
    DWORD result = pathSystemCalls.getTempPath(querySize(out.freeSpace), out.position);
    if (result == 0 || result >= out.freeSpace) {
        out.position[0] = 0;
        return false;
    }
    advanceOverValue(out);
    return true;
}

// A path cut short to fit is used as cut; the terminator is forced because
// not every system terminates a truncated module path.
static bool addProgram(Expansion &out)
{
    DWORD size = querySize(out.freeSpace);
    DWORD result = pathSystemCalls.getModuleFileName(nullptr, out.position, size);
    if (result == 0) {
        out.position[0] = 0;
        return false;
    }
    if (result >= size)
        out.position[size - 1] = 0;
    advanceOverValue(out);
    return true;
}

static bool addProgramBase(Expansion &out)
{
    if (!expandPathSpec(out.position, L"{PROGRAM}", out.freeSpace))
        return false;
    size_t length = boundedLength(out.position, out.freeSpace);
    if (length > 3 && sameIgnoringAsciiCase(out.position + length - 4, L".exe"))
        out.position[length - 4] = 0;
    advanceOverValue(out);
    return true;
}

static bool addProgramDirectory(Expansion &out)
{
    if (!expandPathSpec(out.position, L"{PROGRAM}", out.freeSpace))
        return false;
    wchar_t *lastBackslash = wcsrchr(out.position, L'\\');
    if (lastBackslash != nullptr)
        *lastBackslash = 0;
    advanceOverValue(out);
    return true;
}

// The variable is set by the launcher that owns this run; anything but
// digits there means the environment was tampered with.
static void appendParentId(Expansion &out, const wchar_t *parent)
{
    for (const wchar_t *unit = parent; *unit != 0; unit++)
        if (!iswdigit(*unit))
            abort();
    appendValue(out, parent);
}

static bool addProcessId(Expansion &out)
{
    wchar_t *parent = getEnvironmentValue(CHILD_PARENT_NAME);
    if (parent != nullptr) {
        appendParentId(out, parent);
        free(parent);
        return true;
    }
    char printed[valueCapacity];
    snprintf(printed, sizeof printed, "%ld", (long)pathSystemCalls.getCurrentProcessId());
    appendAsciiAsWide(out.position, printed, out.freeSpace);
    advanceOverValue(out);
    return true;
}

static bool addFolder(Expansion &out, int folder)
{
    wchar_t value[valueCapacity] = {0};
    if (pathSystemCalls.getFolderPath(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, value) != 0)
        return false;
    // The lookup writes at most MAX_PATH units; the terminator keeps one that
    // misbehaves from sending the copy past the scratch.
    value[valueCapacity - 1] = 0;
    appendValue(out, value);
    return true;
}

static bool addHome(Expansion &out)
{
    return addFolder(out, CSIDL_PROFILE);
}

static bool addCacheDirectory(Expansion &out)
{
    return addFolder(out, CSIDL_LOCAL_APPDATA);
}

static bool addCompany(Expansion &out)
{
    appendValue(out, configText(configCompanyName));
    return true;
}

static bool addProduct(Expansion &out)
{
    appendValue(out, configText(configProductName));
    return true;
}

static bool addVersion(Expansion &out)
{
    appendValue(out, configText(configVersionText));
    return true;
}

// A value made once per run: the stored one when there is one, else `make`
// fills the scratch, which is stored for every later expansion and the child.
static void appendSharedValue(Expansion &out, const char *variable, void (*make)(wchar_t (&)[valueCapacity]))
{
    wchar_t *stored = getEnvironmentValue(variable);
    if (stored != nullptr) {
        appendValue(out, stored);
        free(stored);
        return;
    }
    wchar_t value[valueCapacity];
    make(value);
    setEnvironmentValue(variable, value);
    appendValue(out, value);
}

// The seed mixes the counter, a stack address and the process id, so two
// launchers started in the same tick still differ.
static void makeRandomValue(wchar_t (&value)[valueCapacity])
{
    LARGE_INTEGER counter;
    pathSystemCalls.queryPerformanceCounter(&counter);
    uint64_t ticks = (uint64_t)counter.QuadPart;
    uint64_t address = (uint64_t)(uintptr_t)&counter;
    uint32_t seed = (uint32_t)(ticks >> 32) ^ (uint32_t)ticks ^ (uint32_t)(address >> 32) ^ (uint32_t)address ^
                    (uint32_t)pathSystemCalls.getCurrentProcessId();
    wchar_t text[randomTextLength + 1];
    makeRandomText(seed, text);
    value[0] = 0;
    appendWideString(value, text, valueCapacity);
}

static int64_t systemTime(void)
{
    FILETIME time;
    pathSystemCalls.getSystemTimeAsFileTime(&time);
    return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

static void makeMicroseconds(wchar_t (&value)[valueCapacity])
{
    long microseconds = (long)((systemTime() / 10) % 1000000);
    swprintf(value, valueCapacity, L"%06ld", microseconds);
}

static void makeStartTime(wchar_t (&value)[valueCapacity])
{
    swprintf(value, valueCapacity, L"%lld", (long long)systemTime());
}

static bool addRandom(Expansion &out)
{
    appendSharedValue(out, CHILD_RANDOM_NAME, makeRandomValue);
    return true;
}

static bool addMicroseconds(Expansion &out)
{
    appendSharedValue(out, CHILD_TIME_US_NAME, makeMicroseconds);
    return true;
}

static bool addStartTime(Expansion &out)
{
    appendSharedValue(out, CHILD_START_TIME_NAME, makeStartTime);
    return true;
}

struct Placeholder {
    const wchar_t *name;
    bool (*add)(Expansion &out);
    bool trimsBackslashes;
};

static const Placeholder placeholders[] = {
    {L"TEMP", addTemp, true},
    {L"PROGRAM", addProgram, false},
    {L"PROGRAM_BASE", addProgramBase, false},
    {L"PROGRAM_DIR", addProgramDirectory, false},
    {L"PID", addProcessId, false},
    {L"HOME", addHome, true},
    {L"CACHE_DIR", addCacheDirectory, true},
    {L"COMPANY", addCompany, false},
    {L"PRODUCT", addProduct, false},
    {L"VERSION", addVersion, false},
    {L"FILE_VERSION", addVersion, false},
    {L"PRODUCT_VERSION", addVersion, false},
    {L"RANDOM", addRandom, false},
    {L"TIME_US", addMicroseconds, false},
    {L"TIME", addStartTime, false},
};

static const Placeholder *findPlaceholder(const OpenName &name)
{
    if (name.tooLong)
        return nullptr;
    for (const Placeholder &placeholder : placeholders)
        if (sameIgnoringAsciiCase(name.units, placeholder.name))
            return &placeholder;
    return nullptr;
}

static bool addPlaceholder(Expansion &out, const OpenName &name)
{
    const Placeholder *placeholder = findPlaceholder(name);
    if (placeholder == nullptr || !placeholder->add(out))
        return false;
    if (placeholder->trimsBackslashes)
        removeTrailingBackslashes(out);
    return true;
}

static void openName(OpenName &name)
{
    name.open = true;
    name.tooLong = false;
    name.length = 0;
    name.units[0] = 0;
}

// No name in the table comes near the scratch; a longer one can only be
// unknown, so it is kept as "too long" and fails when the brace closes.
static void collectNameUnit(OpenName &name, wchar_t unit)
{
    if (name.length + 1 >= nameCapacity) {
        name.tooLong = true;
        return;
    }
    name.units[name.length++] = unit;
    name.units[name.length] = 0;
}

static bool addLiteral(Expansion &out, wchar_t unit)
{
    if (out.freeSpace < 2)
        return false;
    out.position[0] = unit;
    out.position[1] = 0;
    out.position++;
    out.freeSpace--;
    return true;
}

// A "}" with no open placeholder fails: the grammar has no literal braces,
// so a stray one is a typing mistake, not part of a directory name.
static bool closeName(Expansion &out, OpenName &name)
{
    if (!name.open)
        return false;
    name.open = false;
    return addPlaceholder(out, name);
}

static bool scanUnit(Expansion &out, OpenName &name, wchar_t unit)
{
    if (unit == L'{') {
        openName(name);
        return true;
    }
    if (unit == L'}')
        return closeName(out, name);
    if (name.open) {
        collectNameUnit(name, unit);
        return true;
    }
    return addLiteral(out, unit);
}

bool expandPathSpec(wchar_t *output, const wchar_t *spec, size_t size)
{
    if (size == 0)
        abort();
    Expansion out = {output, output, size};
    output[0] = 0;
    OpenName name;
    name.open = false;
    for (const wchar_t *unit = spec; *unit != 0; unit++)
        if (!scanUnit(out, name, *unit))
            return false;
    out.position[0] = 0;
    return true;
}
