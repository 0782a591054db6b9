#include "paths/default_spec.h"

#include "paths/entry_name.h"
#include "paths/version_order.h"

static const wchar_t cacheStart[] = L"{CACHE_DIR}\\";

enum { keyDigits = 8, maxSpecComponents = 4, minSpecComponents = 3 };

static size_t textLength(const wchar_t *text)
{
    size_t length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

static bool sameUnits(const wchar_t *a, const wchar_t *b, size_t count)
{
    for (size_t index = 0; index < count; index++)
        if (a[index] != b[index])
            return false;
    return true;
}

static bool acceptableComponent(const wchar_t *units, size_t count)
{
    if (count == 0 || entryComponentVerdict((const EntryNameUnit *)units, count) != entryNameAcceptable)
        return false;
    for (size_t index = 0; index < count; index++)
        if (units[index] == L'{' || units[index] == L'}')
            return false;
    return true;
}

// The application's component: the key alone, or a name, "-" and the key.
static bool endsInKey(const wchar_t *units, size_t count, const unsigned char *identity)
{
    static const char hex[] = "0123456789abcdef";
    if (count < keyDigits || (count > keyDigits && (count == keyDigits + 1 || units[count - keyDigits - 1] != L'-')))
        return false;
    const wchar_t *key = units + count - keyDigits;
    for (int index = 0; index < keyDigits; index++) {
        unsigned char byte = identity[index / 2];
        if (key[index] != (wchar_t)hex[index % 2 == 0 ? byte >> 4 : byte & 15])
            return false;
    }
    return true;
}

static bool namesAnApplication(const unsigned char *identity)
{
    for (int index = 0; index < configApplicationIdentityBytes; index++)
        if (identity[index] != 0)
            return true;
    return false;
}

bool specIsDefaultFor(const LauncherConfigBlock &block, const wchar_t *spec)
{
    const wchar_t *version = configTextAt(block, configVersionText);
    uint64_t order = 0;
    if (spec == nullptr || version == nullptr || !namesAnApplication(block.applicationIdentity))
        return false;
    size_t versionLength = textLength(version);
    if (!versionTextOrder((const EntryNameUnit *)version, versionLength, &order) || order != block.versionOrder)
        return false;
    size_t startLength = textLength(cacheStart), specLength = textLength(spec);
    if (specLength < startLength || !sameUnits(spec, cacheStart, startLength))
        return false;
    // The components after the start, each between backslashes.
    const wchar_t *starts[maxSpecComponents];
    size_t lengths[maxSpecComponents];
    size_t components = 0;
    for (size_t at = startLength, begin = at; at <= specLength; at++) {
        if (at < specLength && spec[at] != L'\\')
            continue;
        if (components == maxSpecComponents || !acceptableComponent(spec + begin, at - begin))
            return false;
        starts[components] = spec + begin;
        lengths[components] = at - begin;
        components++;
        begin = at + 1;
    }
    if (components < minSpecComponents)
        return false;
    size_t last = components - 1;
    return endsInKey(starts[last - 1], lengths[last - 1], block.applicationIdentity) &&
           lengths[last] == versionLength && sameUnits(starts[last], version, versionLength);
}
