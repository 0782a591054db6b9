// The names of the environment variables a launcher gives its child
// (docs/environment.md): the main sequence sets them, the path spec reads
// back the ones a parent launcher set and shares the values it expands
// with. Names only, as narrow ASCII for paths/environment.
#pragma once

// The directory that holds the launcher.
#define CHILD_LAUNCHER_DIRECTORY_NAME "TAMRIX_ONEFILE_DIRECTORY"
// The launcher's argv[0] as it was given.
#define CHILD_ORIGINAL_ARGV0_NAME "TAMRIX_ORIGINAL_ARGV0"
// The launcher's process id: {PID} of a launcher started under one.
#define CHILD_PARENT_NAME "TAMRIX_ONEFILE_PARENT"
// The values that {TIME}, {TIME_US} and {RANDOM} expanded to; a launcher
// removes the ones it inherits before it expands its own spec.
#define CHILD_START_TIME_NAME "TAMRIX_ONEFILE_START"
#define CHILD_TIME_US_NAME "TAMRIX_ONEFILE_TIME_US"
#define CHILD_RANDOM_NAME "TAMRIX_ONEFILE_RANDOM"
