#include "launcher/command_line.h"

wchar_t childCommandLine[childCommandLineCapacity];

void appendCommandLineArgument(const wchar_t *)
{
}
