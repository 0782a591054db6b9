#include "build/build_command.h"

#include "build/onefile_error.h"

void buildLauncher(const BuildRequest &)
{
    throw OnefileError("build is not available yet");
}
