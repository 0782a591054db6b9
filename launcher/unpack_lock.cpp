#include "launcher/unpack_lock.h"

#include <stdint.h>
#include <stdlib.h>

void unpackLockName(const wchar_t *directory, wchar_t *name, size_t capacity)
{
    static const wchar_t prefix[] = L"Local\\TamrixOnefile-";
    static const wchar_t digits[] = L"0123456789abcdef";
    const size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    if (capacity < prefixLength + 17)
        abort();
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t *p = directory; *p; p++) {
        wchar_t unit = *p;
        if (unit >= L'a' && unit <= L'z')
            unit = (wchar_t)(unit - L'a' + L'A');
        hash = (hash ^ (uint16_t)unit) * 0x100000001b3ull;
    }
    for (size_t i = 0; i < prefixLength; i++)
        name[i] = prefix[i];
    for (int i = 15; i >= 0; i--, hash >>= 4)
        name[prefixLength + i] = digits[hash & 15];
    name[prefixLength + 16] = 0;
}

HANDLE lockUnpackDirectory(const wchar_t *directory)
{
    wchar_t name[64];
    unpackLockName(directory, name, 64);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr)
        return nullptr;
    DWORD waited = WaitForSingleObject(lock, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

void unlockUnpackDirectory(HANDLE lock)
{
    if (lock == nullptr)
        return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}
