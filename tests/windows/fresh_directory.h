// Scratch directories for the Windows-side tests, below the temporary one.
#pragma once

#include <string>

// A directory that this call made and that no earlier run has used:
// "<temp><name>-<process id>-<n>" for the first n not taken. Wine soon gives
// a new process the id of an ended one, so a directory named by the id alone
// may still hold an earlier run's files, and removing them first is not
// sure (std::filesystem cannot walk a tree past MAX_PATH, and Wine now and
// then loses a cmd.exe at its start). Nothing removes it afterwards.
std::wstring freshTempDirectory(const std::wstring &name);
