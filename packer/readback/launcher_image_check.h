// A launcher's image checked against the one the link step would write for
// what it carries: the prebuilt image this tool holds, with the launcher's
// own configuration, payload and resource texts laid out as the writer lays
// them. Nothing of the headers, the sections or the padding may differ.
#pragma once

#include <string>
#include <vector>

#include "packer/readback/launcher_reader.h"

// Adds to `problems` one line for each part of `file` that is not what the
// link step writes (a header, the section table, a prebuilt section, the
// configuration block, the resources, the padding between them), a file cut
// short or longer than its sections without being a certificate table, and
// a PE checksum that does not match the file as it stands. A signed launcher
// passes: its certificate table must follow the last section and end the
// file, as signing tools append it, and its checksum must be the one they
// set, over the whole file. `shownName` names the launcher in messages.
// Never throws.
void checkLauncherImage(const LauncherFile &file, const std::string &shownName, std::vector<std::string> &problems);
