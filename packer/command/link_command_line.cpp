#include "packer/command/link_command_line.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

#include "packer/command/json_result.h"
#include "packer/command/link_review.h"
#include "packer/config/output_place.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/host_file.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/readback/payload_facts.h"

void addLinkCommand(CLI::App &app, LinkCommandLine &line, CommandResult &result)
{
    line.command = app.add_subcommand(
        "link", "Link a payload file, unchanged, into a new launcher; a payload that verify would find a problem "
                "in is refused.\n"
                "Example: onefile link payload.bin -o app.exe --version 2.1.0.0");
    addPathOption(*line.command, "PAYLOAD-FILE", line.link.payloadFile, "The attached payload's bytes")->required();
    addConfigOptions(*line.command, line.link, line.options, line.console, line.rule);
    addJsonFlag(*line.command, result);
}

// A payload says only which program it launches: its name gives the
// product where no option does, and the output's name where it cannot be read.
static void chooseLinkConfig(LinkRequest &link, const ConfigOptions &options, std::optional<bool> console)
{
    std::string entry = payloadLaunchTargetName(link.payloadFile);
    std::string product = launchTargetBaseName(entry);
    if (product.empty())
        product = pathText(link.output.stem());
    ApplicationParts application{pathText(link.output.filename()), entry, link.config.fixedArguments};
    ChosenConfig chosen = chooseConfig(options, std::nullopt, product, application);
    takeChosenTexts(link, chosen);
    link.console = console.value_or(false);
}

int runLinkCommand(LinkCommandLine &line, CommandResult &result)
{
    LinkRequest &link = line.link;
    chooseLinkConfig(link, line.options, line.console);
    for (const std::string &problem : launcherOptionProblems(link.config))
        throw OnefileError(problem);
    // Warnings about a launcher that is not made would be noise.
    LinkReview review = reviewLinkRequest(link, line.rule);
    link.payloadTotals = review.payloadTotals;
    linkLauncher(link);
    reportUnpackSpecReview(review.unpackSpec, false);
    if (std::string warning = launcherNameWarning(link.output); !warning.empty())
        printWarning(warning);
    for (const std::string &warning : reviewFixedArguments(link.config.fixedArguments))
        printWarning(warning);
    std::error_code error;
    result.fields = linkedJson(link, std::filesystem::file_size(link.payloadFile, error));
    return 0;
}
