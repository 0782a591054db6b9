// Included before every launcher source of the host build. The launcher
// runs on Windows, where wchar_t is 16 bits (-fshort-wchar here): the C
// library's wide functions, which take 32-bit units on this machine, are
// replaced by the ones in host_seams.cpp, and so are abort() and exit(),
// which a fuzz target must survive to judge what the launcher refused.
#pragma once

#ifndef _WIN32
#define _WIN32 1
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#ifdef __cplusplus
extern "C" {
#endif
size_t hostWcslen(const wchar_t *text);
wchar_t *hostWcsrchr(const wchar_t *text, wchar_t unit);
wchar_t *hostWcsdup(const wchar_t *text);
int hostSwprintf(wchar_t *out, size_t capacity, const wchar_t *format, ...);
size_t hostMbstowcs(wchar_t *out, const char *text, size_t capacity);
[[noreturn]] void hostAbort(void);
[[noreturn]] void hostExit(int status);
#ifdef __cplusplus
}
#endif

#define wcslen hostWcslen
#define wcsrchr hostWcsrchr
#define _wcsdup hostWcsdup
#define swprintf hostSwprintf
#define mbstowcs hostMbstowcs
#define abort hostAbort
#define exit hostExit
// The packer's build of the entry-name rule shares this unit-level helper's
// name; both builds are linked into one fuzz target.
#define foldNameUnit launcherFoldNameUnit
