#include "packer/command/json_result.h"

#include "packer/host/host_file.h"
#include "packer/host/tool_messages.h"
#include "packer/readback/list_command.h"

namespace fs = std::filesystem;

nlohmann::ordered_json linkedJson(const LinkRequest &link, uint64_t payloadBytes)
{
    std::error_code error;
    nlohmann::ordered_json out;
    out["output"] = pathText(link.output);
    // The error_code overload does not throw, so a failed size query cannot end the report of a
    // launcher that is already linked.
    out["launcherBytes"] = fs::file_size(link.output, error);
    out["payloadBytes"] = payloadBytes;
    nlohmann::ordered_json config = launcherConfigJson(link.config, link.console ? "console" : "gui");
    config["description"] = link.fileDescription;
    config["copyright"] = link.legalCopyright;
    out["config"] = config;
    return out;
}

nlohmann::ordered_json builtJson(const BuildOutcome &outcome)
{
    nlohmann::ordered_json out = linkedJson(outcome.link, outcome.payloadBytes);
    out["files"] = outcome.files;
    out["inputBytes"] = outcome.inputBytes;
    // Set before the loop so that a build without patterns reports an empty array and not a
    // missing key.
    out["excludes"] = nlohmann::ordered_json::array();
    for (const ExcludePattern &pattern : outcome.excludes)
        out["excludes"].push_back({{"pattern", pattern.text}, {"matched", pattern.matches}});
    return out;
}

nlohmann::ordered_json verifiedJson(const fs::path &launcher, const LauncherVerdict &verdict)
{
    nlohmann::ordered_json out = {
        {"launcher", pathText(launcher)}, {"sound", verdict.problems.empty()}, {"problems", verdict.problems}};
    out.update(framesJson(verdict.indexed, verdict.frames));
    return out;
}

nlohmann::ordered_json extractedJson(const fs::path &launcher, const fs::path &directory,
                                     const ExtractSummary &summary)
{
    return {{"launcher", pathText(launcher)},
            {"directory", pathText(directory)},
            {"written", summary.written},
            {"bytesWritten", summary.bytesWritten},
            {"inPlace", summary.inPlace}};
}

std::string jsonResultText(const std::string &command, bool ok, const nlohmann::ordered_json &fields)
{
    nlohmann::ordered_json out = {{"command", command}, {"ok", ok}};
    // `fields` is null when a command failed early, and update() throws on null. A key in `fields`
    // would replace "command" or "ok" if it had the same name.
    if (fields.is_object())
        out.update(fields);
    out["warnings"] = printedWarnings();
    out["errors"] = printedErrors();
    // Names are whatever the file system gave: a name that is not UTF-8
    // shows with U+FFFD rather than ending the result.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
