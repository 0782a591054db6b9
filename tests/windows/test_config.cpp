// The build-time configuration of the test program, in place of the object
// that `onefile link` makes for a launcher.
#include "build/build_config.h"

extern "C" {
const wchar_t configUnpackSpec[] = L"{PROGRAM_DIR}\\.vexa\\runtime-1.0.12";
const wchar_t configCompanyName[] = L"Tamrix";
const wchar_t configProductName[] = L"Vexa";
const wchar_t configVersionText[] = L"1.0.12.0";
const unsigned char attachedPayload[] = {'Z', 'Q', 'Y'};
const uint64_t attachedPayloadLength = sizeof attachedPayload;
}
