/*
 * Tells from the last four characters of an entry name whether it is a batch file, and holds the
 * text that refuses one.
 */
#include "packer/app/batch_target.h"

const char batchTargetProblem[] =
    "Windows starts a batch file through cmd.exe with the launcher's own command line, which starts the launcher "
    "again and again; launch a Windows program (.exe) instead: a script runs through an interpreter packed with "
    "it, given the script as a fixed argument (--launch node.exe --arg \"{UNPACK_DIR}\\app.js\")";

static char16_t lowerAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? (char16_t)(unit - u'A' + u'a') : unit;
}

bool isBatchFileName(const std::u16string &name)
{
    // A shorter name would make size() - 4 wrap round and substr throw.
    if (name.size() < 4)
        return false;
    std::u16string extension = name.substr(name.size() - 4);
    for (char16_t &unit : extension)
        unit = lowerAscii(unit);
    return extension == u".bat" || extension == u".cmd";
}
