// The one rule for entry names, compiled into the launcher and the packer
// alike: a name is a relative path whose components Windows writes exactly
// where the name says, inside the unpack directory, as a plain file. The
// packer refuses to pack other names; the launcher refuses to unpack them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A UTF-16 unit: the launcher's own wide text on Windows, char16_t in the
// packer (a POSIX program even where it runs on Windows).
#if defined(_WIN32)
typedef wchar_t EntryNameUnit;
#else
typedef char16_t EntryNameUnit;
#endif
static_assert(sizeof(EntryNameUnit) == 2, "entry names are UTF-16");

// The longest name the launcher's name buffer holds, and the longest
// component Windows file systems hold, in units.
enum { maxEntryNameUnits = 1023, maxComponentUnits = 255 };

// What is wrong with a name, in the order the checks run.
enum EntryNameVerdict {
    entryNameAcceptable,
    entryNameEmpty,                // no units at all
    entryNameTooLong,              // more than maxEntryNameUnits units
    entryNameEmptyComponent,       // a leading, trailing or doubled backslash
    entryNameDotComponent,         // "." or "..": the path would climb or stay
    entryNameLongComponent,        // more than maxComponentUnits units
    entryNameColon,                // a drive ("C:") or a stream ("a:b")
    entryNameForbiddenUnit,        // < > " / | ? * or a control character
    entryNameTrailingDotOrSpace,   // Windows drops them and writes another name
    entryNameDeviceName,           // CON, NUL.txt, COM1, LPT², CONIN$...
    entryNameReserved,             // a file the launcher keeps for itself
};

// The files the launcher itself keeps at the top of the unpack directory
// (the record of what it wrote, the name it is written under before it is
// renamed into place, and the file a launcher holds open while it uses a
// version's directory, which names the application that claimed it); no
// entry may have one of these names in any letter case.
#define UNPACK_RECORD_NAME u".onefile-record"
#define UNPACK_RECORD_PARTIAL_NAME u".onefile-record.partial"
#define UNPACK_IN_USE_NAME u".onefile-in-use"


// Judges one component (the units between two backslashes; a backslash in
// it counts as a forbidden unit). Needs `count` readable units.
EntryNameVerdict entryComponentVerdict(const EntryNameUnit *units, size_t count);

// Judges a whole name: `count` units, components joined by single
// backslashes, no terminator counted. Returns the first problem found, or
// entryNameAcceptable. One pass over the units; a component's units are
// case-folded only when its base name is as short as a device name; the
// whole name is compared with the launcher's own names up to the first unit
// that differs.
EntryNameVerdict entryNameVerdict(const EntryNameUnit *units, size_t count);

// The unit as the Windows file system compares it: its simple Unicode
// upper-case mapping, unit by unit (surrogates and units without an upper
// case stay). Two names whose units fold alike name one file.
uint16_t foldNameUnit(uint16_t unit);
