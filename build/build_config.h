// The build-time configuration as the launcher sees it.
//
// `onefile link` emits these symbols into an object of their own for every
// launcher it makes (read-only data, no code); the tests define their own.
// The payload is referenced by address and its length is a constant: nothing
// searches the executable file for it.
#pragma once

#include <stdint.h>

extern "C" {
extern const wchar_t configUnpackSpec[];   // the unpack-directory path spec
extern const wchar_t configCompanyName[];  // also in the version information
extern const wchar_t configProductName[];
extern const wchar_t configVersionText[];  // file and product version text
extern const unsigned char attachedPayload[];
extern const uint64_t attachedPayloadLength;  // header and trailer included
}
