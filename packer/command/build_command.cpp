#include "packer/command/build_command.h"

#include <cerrno>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packer/app/app_walk.h"
#include "packer/host/host_file.h"
#include "packer/image/icon_resource.h"
#include "packer/host/interrupt_cleanup.h"
#include "packer/readback/payload_facts.h"
#include "packer/host/utf16.h"
#include "packer/image/version_resource_reader.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/host/output_file.h"
#include "packer/command/pack_report.h"
#include "packer/config/output_place.h"
#include "packer/payload/payload_writer.h"
#include "packer/image/pe_sections.h"
#include "packer/config/unpack_spec_check.h"

namespace fs = std::filesystem;

// The payload's bytes on their way to the link step: beside the output (so
// that a missing output directory shows before any compressing, and large
// payloads land where the launcher will), removed afterwards unless kept; a
// kept payload replaces the file of that name only once the launcher is made.
class PayloadPlace {
public:
    explicit PayloadPlace(const BuildRequest &request)
    {
        if (!request.keepPayload.empty()) {
            kept_ = std::make_unique<PendingOutput>(request.keepPayload);
            return;
        }
        const fs::path &output = request.link.output;
        fs::path directory = output.parent_path().empty() ? fs::path(".") : output.parent_path();
        temporary_ = std::make_unique<TemporaryFile>(directory, temporaryPrefix(output, "payload"),
                                                     output);
    }
    const fs::path &path() const { return kept_ ? kept_->temporaryPath() : temporary_->path(); }
    void keep()
    {
        if (kept_)
            kept_->commit(false);
    }

private:
    std::unique_ptr<PendingOutput> kept_;
    std::unique_ptr<TemporaryFile> temporary_;
};

// zstd's levels; 0 would be its own default, which the option does not mean.
static int chosenLevel(const std::optional<int> &level, std::vector<std::string> &problems)
{
    if (!level)
        return defaultCompressionLevel;
    if (*level < 1 || *level > 22)
        problems.push_back("--level must be between 1 and 22, not " + std::to_string(*level));
    return *level;
}

static int chosenWindowLog(const std::optional<int> &windowLog, std::vector<std::string> &problems)
{
    if (!windowLog)
        return defaultMaxWindowLog;
    if (*windowLog < 10 || *windowLog > decoderMaxWindowLog)
        problems.push_back("--window-log must be between 10 and " + std::to_string(decoderMaxWindowLog) + ", not " +
                           std::to_string(*windowLog));
    return *windowLog;
}

// Every problem on a line of its own, so that one run shows them all.
static void refuseProblems(const std::vector<std::string> &problems)
{
    if (problems.empty())
        return;
    for (const std::string &problem : problems)
        printError(problem);
    throw OnefileProblemsReported();
}

static std::vector<GivenPath> givenOutputs(const BuildRequest &request)
{
    std::vector<GivenPath> outputs = {{"-o", request.link.output}};
    if (!request.keepPayload.empty())
        outputs.push_back({"--keep-payload", request.keepPayload});
    if (!request.depfile.empty())
        outputs.push_back({"--depfile", request.depfile});
    return outputs;
}

static std::vector<GivenPath> givenInputs(const BuildRequest &request)
{
    std::vector<GivenPath> inputs;
    if (request.link.icon)
        inputs.push_back({"--icon", *request.link.icon});
    return inputs;
}

// The configuration as the launcher will take it, with these entries:
// warnings at once, problems for the caller to refuse.
static void reviewConfigOf(const LinkRequest &link, const AppWalk &walk, std::vector<std::string> &problems)
{
    std::vector<std::u16string> names;
    for (const AppFile &file : walk.files)
        names.push_back(file.name);
    LauncherConfigReview review =
        reviewLauncherConfig(link.config, std::nullopt, pathText(link.output.filename()), &names);
    for (const std::string &warning : review.warnings)
        printWarning(warning);
    problems.insert(problems.end(), review.problems.begin(), review.problems.end());
}

// The launcher shows the application's own icon unless told otherwise; an
// application without one gives none, and one whose icon cannot be read is
// packed all the same, without it.
static void takeLaunchTargetIcon(LinkRequest &link, const AppFile &target)
{
    if (link.icon)
        return;
    try {
        link.iconImages = readExecutableIcon(target.source);
    } catch (const OnefileError &error) {
        printWarning(std::string(error.what()) + "; the launcher gets no icon");
    }
}

// A console program behind a GUI launcher gets no console of its own when it
// is started from Explorer, and a console does not wait for it; a GUI program
// behind a console launcher opens a console window it does not use. So the
// launcher takes the target's subsystem unless told otherwise, and an
// explicit choice that differs is named.
static bool chooseSubsystem(const AppFile &target, std::optional<bool> console)
{
    std::string subsystem;
    try {
        subsystem = peSubsystem(readImageHeaders(target.source));
    } catch (const OnefileError &) {
        return console.value_or(false);
    }
    if (!console)
        return subsystem == "console";
    if (subsystem == "console" && !*console)
        printWarning(target.displayName + " is a console program: with --gui a console does not wait for its "
                                          "launcher");
    if (subsystem == "gui" && *console)
        printWarning(target.displayName + " is a GUI program: with --console its launcher opens a console window "
                                          "that nothing uses");
    return *console;
}

// The launch target's own names, unless the options say otherwise; a target
// whose version information is damaged gives none, with a warning.
static void chooseTexts(LinkRequest &link, const ConfigOptions &options, const AppFile &target)
{
    std::optional<ExecutableVersion> version;
    try {
        version = readExecutableVersion(target.source);
    } catch (const OnefileError &error) {
        printWarning(std::string(error.what()) + "; the launcher takes the defaults");
    }
    std::string entry = utf16ToUtf8(target.name);
    ApplicationParts application{pathText(link.output.filename()), entry, link.config.fixedArguments};
    ChosenConfig chosen = chooseConfig(options, version, launchTargetBaseName(entry), application);
    takeChosenTexts(link, chosen);
}

// A name in a make-style depfile, which make and ninja read alike.
static std::string depfileName(const fs::path &path)
{
    std::string escaped;
    for (char c : pathText(fs::absolute(path)))
        escaped += c == ' ' || c == '#' ? std::string("\\") + c : c == '$' ? std::string("$$") : std::string(1, c);
    return escaped;
}

// The output depends on every file packed, every directory (a file added or
// removed changes its directory) and the icon: a build system packs again
// only when one of them changed.
static void writeDepfile(const BuildRequest &request, const AppWalk &walk)
{
    std::string text = depfileName(request.link.output) + ":";
    for (const AppFile &file : walk.files)
        text += " \\\n  " + depfileName(file.source);
    for (const fs::path &directory : walk.directories)
        text += " \\\n  " + depfileName(directory);
    if (request.link.icon)
        text += " \\\n  " + depfileName(*request.link.icon);
    PendingOutput out(request.depfile);
    std::ofstream file(out.temporaryPath(), std::ios::binary);
    file << text << "\n";
    file.close();
    if (!file)
        throw OnefileError("cannot write the depfile " + pathText(request.depfile));
    out.commit(false);
}

// A large application pays for the full check at every start; one that
// chose no check hears what each would cost.
static void adviseOnCheck(const BuildRequest &request, const AppWalk &walk)
{
    if (request.options.checkChosen)
        return;
    uint64_t bytes = 0;
    for (const AppFile &file : walk.files)
        bytes += file.size;
    std::string advice = checkAdvice(walk.files.size(), bytes);
    if (!advice.empty())
        printLine(request.summaryStream, advice);
}

BuildOutcome buildLauncher(const BuildRequest &request)
{
    std::vector<std::string> problems;
    int level = chosenLevel(request.level, problems);
    int maxWindowLog = chosenWindowLog(request.windowLog, problems);
    AppWalk walk = walkApplication(request.appDirectory, request.launchTarget, request.launchRule,
                                   request.excludes);
    std::vector<std::string> places = outputPlaceProblems(givenOutputs(request), givenInputs(request),
                                                          request.appDirectory);
    problems.insert(problems.end(), places.begin(), places.end());
    problems.insert(problems.end(), walk.problems.begin(), walk.problems.end());
    LinkRequest link = request.link;
    // The configuration needs the launch target, which a walk with problems
    // may not have found.
    if (walk.problems.empty()) {
        try {
            chooseTexts(link, request.options, walk.files.front());
            reviewConfigOf(link, walk, problems);
        } catch (const OnefileError &error) {
            problems.push_back(error.what());
        }
    }
    refuseProblems(problems);
    if (std::string warning = launcherNameWarning(request.link.output); !warning.empty())
        printWarning(warning);
    for (const std::string &directory : walk.emptyDirectories)
        printWarning("the empty directory '" + directory + "' is not packed: the launcher unpacks files only");
    for (const ExcludePattern &pattern : walk.excludes)
        if (pattern.matches == 0)
            printWarning("--exclude '" + pattern.text + "' matched nothing in " + pathText(request.appDirectory));
    link.console = chooseSubsystem(walk.files.front(), request.console);
    if (std::string warning = progressWindowWarning(link.config, link.console); !warning.empty())
        printWarning(warning);
    checksumAppFiles(walk.files);
    PayloadPlace payload(request);
    PackReport report(walk.files, stderr, request.summaryStream);
    writePayloadFile(walk.files, payload.path(), level,
                     [&](uint64_t bytesRead, uint64_t bytesCompressed, uint64_t bytesOut) {
                         stopIfInterrupted();
                         report.progress(bytesRead, bytesCompressed, bytesOut);
                     },
                     maxWindowLog);
    link.payloadFile = payload.path();
    link.payloadTotals = payloadTotalsOf(walk.files);
    takeLaunchTargetIcon(link, walk.files.front());
    stopIfInterrupted();
    uint64_t payloadBytes = fs::file_size(payload.path());
    linkLauncher(link);
    payload.keep();
    if (!request.depfile.empty())
        writeDepfile(request, walk);
    report.finish(link.output, payloadBytes);
    adviseOnCheck(request, walk);
    BuildOutcome outcome;
    outcome.link = link;
    outcome.files = walk.files.size();
    for (const AppFile &file : walk.files)
        outcome.inputBytes += file.size;
    outcome.payloadBytes = payloadBytes;
    outcome.launcherBytes = fs::file_size(link.output);
    outcome.excludes = walk.excludes;
    return outcome;
}
