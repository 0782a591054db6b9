// The shell's folder constants, for the host build of the launcher's readers.
#pragma once

#include <windows.h>

#define CSIDL_PROFILE 0x0028
#define CSIDL_LOCAL_APPDATA 0x001c
#define SHGFP_TYPE_CURRENT 0
