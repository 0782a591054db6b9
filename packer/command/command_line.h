// What every command of the command line shares: where its lines and its
// JSON result go, and the options that more than one command takes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "packer/app/launch_target.h"
#include "packer/config/default_config.h"
#include "packer/link/link_step.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// What a command run with --json hands over at its end; the lines for
// people go to standard error meanwhile.
struct CommandResult {
    bool json = false;
    nlohmann::ordered_json fields;
    std::FILE *lines() const { return json ? stderr : stdout; }
};

// Adds an option or argument `name` whose UTF-8 text becomes `path`.
CLI::Option *addPathOption(CLI::App &command, const std::string &name, std::filesystem::path &path,
                           const std::string &description);

// Adds the options of the configuration a launcher is linked with (the
// output, the unpack spec, the version texts, the subsystem, the fixed
// arguments, the checks, the icon) that build and link both take.
void addConfigOptions(CLI::App &command, LinkRequest &link, ConfigOptions &options, std::optional<bool> &console,
                      LaunchTargetRule &launchRule);

// Adds --json, which sets result.json.
CLI::Option *addJsonFlag(CLI::App &command, CommandResult &result);
