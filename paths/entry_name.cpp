#include "paths/entry_name.h"

struct FoldRun {
    uint16_t first;  // the first unit with an upper case
    uint16_t count;  // units in the run
    uint16_t step;   // 1, or 2 where upper and lower case alternate
    uint16_t delta;  // added modulo 2^16 to reach the upper case
};

// Derived from Debian's Unicode data when the build is configured.
static const FoldRun foldRuns[] = {
#include "paths/name_fold_table.inc"
};

enum { foldRunCount = sizeof foldRuns / sizeof foldRuns[0] };

uint16_t foldNameUnit(uint16_t unit)
{
    // Most names are ASCII, whose only upper cases are A-Z.
    if (unit < 0x80)
        return (unit >= u'a' && unit <= u'z') ? (uint16_t)(unit - 0x20) : unit;
    // The last run that starts at or before the unit.
    size_t low = 0, high = foldRunCount;
    while (high - low > 1) {
        size_t middle = low + (high - low) / 2;
        if (foldRuns[middle].first <= unit)
            low = middle;
        else
            high = middle;
    }
    const FoldRun &run = foldRuns[low];
    if (unit < run.first)
        return unit;
    unsigned offset = (unsigned)(unit - run.first);
    if (offset % run.step != 0 || offset / run.step >= run.count)
        return unit;
    return (uint16_t)(unit + run.delta);
}

static bool isForbiddenUnit(EntryNameUnit unit)
{
    if (unit < 0x20)
        return true;
    switch (unit) {
    case u'<': case u'>': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        return true;
    default:
        return false;
    }
}

// `base` holds folded units; `name` is upper-case ASCII of the same length.
static bool sameText(const uint16_t *base, const char *name, size_t length)
{
    for (size_t index = 0; index < length; index++)
        if (base[index] != (uint16_t)(unsigned char)name[index])
            return false;
    return true;
}

// Windows counts ¹ ² ³ among the digits of COM and LPT ports.
static bool isPortDigit(uint16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || unit == 0xB9 || unit == 0xB2 || unit == 0xB3;
}

// Windows opens a device for these base names in any directory, whatever
// follows the first dot and with spaces before it: "CON", "nul.txt",
// "NUL .tar.gz", "Com\u00B9.log". Refusing the whole family keeps every
// Windows version's reading of them out, COM0 and LPT0 included.
static bool isDeviceName(const EntryNameUnit *units, size_t count)
{
    size_t length = 0;
    while (length < count && units[length] != u'.')
        length++;
    while (length > 0 && units[length - 1] == u' ')
        length--;
    if (length < 3 || length > 7)
        return false;
    // Every device name starts with one of these letters.
    uint16_t head = foldNameUnit((uint16_t)units[0]);
    if (head != u'C' && head != u'P' && head != u'A' && head != u'N' && head != u'L')
        return false;
    uint16_t base[7];
    for (size_t index = 0; index < length; index++)
        base[index] = foldNameUnit((uint16_t)units[index]);
    switch (length) {
    case 3:
        return sameText(base, "CON", 3) || sameText(base, "PRN", 3) || sameText(base, "AUX", 3) ||
               sameText(base, "NUL", 3);
    case 4:
        return (sameText(base, "COM", 3) || sameText(base, "LPT", 3)) && isPortDigit(base[3]);
    case 6:
        return sameText(base, "CONIN$", 6);
    case 7:
        return sameText(base, "CONOUT$", 7);
    default:
        return false;
    }
}

EntryNameVerdict entryComponentVerdict(const EntryNameUnit *units, size_t count)
{
    if (count == 0)
        return entryNameEmptyComponent;
    if (units[0] == u'.' && (count == 1 || (count == 2 && units[1] == u'.')))
        return entryNameDotComponent;
    if (count > maxComponentUnits)
        return entryNameLongComponent;
    for (size_t index = 0; index < count; index++) {
        if (units[index] == u':')
            return entryNameColon;
        if (isForbiddenUnit(units[index]))
            return entryNameForbiddenUnit;
    }
    if (units[count - 1] == u'.' || units[count - 1] == u' ')
        return entryNameTrailingDotOrSpace;
    if (isDeviceName(units, count))
        return entryNameDeviceName;
    return entryNameAcceptable;
}

// Whether the whole name is `reserved` (ASCII, 0-terminated) as Windows
// compares names.
static bool isReservedName(const EntryNameUnit *units, size_t count, const char16_t *reserved)
{
    size_t index = 0;
    for (; index < count && reserved[index] != 0; index++)
        if (foldNameUnit((uint16_t)units[index]) != foldNameUnit((uint16_t)reserved[index]))
            return false;
    return index == count && reserved[index] == 0;
}

EntryNameVerdict entryNameVerdict(const EntryNameUnit *units, size_t count)
{
    if (count == 0)
        return entryNameEmpty;
    if (count > maxEntryNameUnits)
        return entryNameTooLong;
    size_t start = 0;
    for (size_t index = 0; index <= count; index++) {
        if (index < count && units[index] != u'\\')
            continue;
        EntryNameVerdict verdict = entryComponentVerdict(units + start, index - start);
        if (verdict != entryNameAcceptable)
            return verdict;
        start = index + 1;
    }
    if (isReservedName(units, count, UNPACK_RECORD_NAME) || isReservedName(units, count, UNPACK_RECORD_PARTIAL_NAME) ||
        isReservedName(units, count, UNPACK_IN_USE_NAME))
        return entryNameReserved;
    return entryNameAcceptable;
}
