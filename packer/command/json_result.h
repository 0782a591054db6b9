// The JSON result of every command run with `--json` (`list`'s fields are
// listingJson's): one object on standard output once the command has ended,
// whatever happened, while the lines for people go to standard error.
// Every result has
//   "command": the command's name, "ok": whether it did what it was asked,
//   "warnings" and "errors": the messages it printed, in order,
// and the command's own fields beside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "packer/command/build_command.h"
#include "packer/link/link_step.h"
#include "packer/readback/extract_command.h"
#include "packer/readback/verify_command.h"

// What a linked launcher is: "output", "launcherBytes", "payloadBytes" and
// "config" (the chosen configuration as `list --json` shows it, with the
// version information's "description" and "copyright").
nlohmann::ordered_json linkedJson(const LinkRequest &link, uint64_t payloadBytes);

// The build's fields: those of linkedJson, "files", "inputBytes" and
// "excludes" (each pattern with the number of paths it matched).
nlohmann::ordered_json builtJson(const BuildOutcome &outcome);

// "launcher", "sound", "problems" (one text each), and the payload's
// "index" and "frames" as `list --json` shows them.
nlohmann::ordered_json verifiedJson(const std::filesystem::path &launcher, const LauncherVerdict &verdict);

// "launcher", "directory", "written", "bytesWritten" and "inPlace".
nlohmann::ordered_json extractedJson(const std::filesystem::path &launcher, const std::filesystem::path &directory,
                                     const ExtractSummary &summary);

// The whole result as text, indented by two, with a line end: `fields` (none
// when the command failed before it had any) after "command" and "ok", and
// the messages printed so far (tool_messages.h).
std::string jsonResultText(const std::string &command, bool ok, const nlohmann::ordered_json &fields);
