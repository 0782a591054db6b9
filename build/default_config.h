// The configuration a launcher gets when `onefile` is given no other.
#pragma once

#define ONEFILE_DEFAULT_UNPACK_SPEC "{PROGRAM_DIR}\\.vexa\\runtime-1.0.12"
#define ONEFILE_DEFAULT_COMPANY "Tamrix"
#define ONEFILE_DEFAULT_PRODUCT "Vexa"
#define ONEFILE_DEFAULT_VERSION "1.0.12.0"
