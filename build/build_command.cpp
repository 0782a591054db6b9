#include "build/build_command.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build/app_walk.h"
#include "build/icon_resource.h"
#include "build/onefile_error.h"
#include "build/output_file.h"
#include "build/pack_report.h"
#include "build/pe_sections.h"
#include "build/unpack_spec_check.h"
#include "build/payload_writer.h"
#include "build/unpack_spec_check.h"
#include "build/host_file.h"

namespace fs = std::filesystem;

// The payload's bytes on their way to the link step: beside the output (so
// that a missing output directory shows before any compressing, and large
// payloads land where the launcher will), removed afterwards unless kept.
class PayloadPlace {
public:
    explicit PayloadPlace(const BuildRequest &request)
    {
        if (!request.keepPayload.empty()) {
            path_ = request.keepPayload;
            return;
        }
        const fs::path &output = request.link.output;
        fs::path directory = output.parent_path().empty() ? fs::path(".") : output.parent_path();
        path_ = createUniqueFile(directory, "." + pathText(output.filename()) + ".payload-", output);
        temporary_ = true;
    }
    ~PayloadPlace()
    {
        std::error_code ignored;
        if (temporary_)
            fs::remove(path_, ignored);
    }
    PayloadPlace(const PayloadPlace &) = delete;
    PayloadPlace &operator=(const PayloadPlace &) = delete;
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
    bool temporary_ = false;
};

static int chosenLevel(int level)
{
    if (level == 0)
        return defaultCompressionLevel;
    if (level < 1 || level > 22)
        throw OnefileError("--level must be between 1 and 22, not " + std::to_string(level));
    return level;
}

static int chosenWindowLog(int windowLog)
{
    if (windowLog == 0)
        return defaultMaxWindowLog;
    if (windowLog < 10 || windowLog > decoderMaxWindowLog)
        throw OnefileError("--window-log must be between 10 and " + std::to_string(decoderMaxWindowLog) + ", not " +
                           std::to_string(windowLog));
    return windowLog;
}

// Every problem on a line of its own, so that one run shows them all.
static void refuseProblems(const std::vector<std::string> &problems, const fs::path &appDirectory)
{
    if (problems.empty())
        return;
    for (const std::string &problem : problems)
        std::fprintf(stderr, "onefile: error: %s\n", problem.c_str());
    throw OnefileError("nothing was written: " + std::to_string(problems.size()) +
                       (problems.size() == 1 ? " problem" : " problems") + " in " + pathText(appDirectory));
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
        std::fprintf(stderr, "onefile: warning: %s; the launcher gets no icon\n", error.what());
    }
}

// A console program behind a GUI launcher gets no console of its own when it
// is started from Explorer, and a console does not wait for it; a GUI program
// behind a console launcher opens a console window it does not use.
static void warnAboutSubsystem(const AppFile &target, bool consoleLauncher)
{
    std::string subsystem;
    try {
        subsystem = peSubsystem(readImageHeaders(target.source));
    } catch (const OnefileError &) {
        return;
    }
    if (subsystem == "console" && !consoleLauncher)
        std::fprintf(stderr, "onefile: warning: %s is a console program: --console gives it a launcher that a "
                             "console waits for\n", target.displayName.c_str());
    if (subsystem == "gui" && consoleLauncher)
        std::fprintf(stderr, "onefile: warning: %s is a GUI program: with --console its launcher opens a console "
                             "window that nothing uses\n", target.displayName.c_str());
}

void buildLauncher(const BuildRequest &request)
{
    int level = chosenLevel(request.level);
    int maxWindowLog = chosenWindowLog(request.windowLog);
    reportUnpackSpecReview(reviewUnpackSpec(request.link.config.unpackSpec), true, stderr);
    AppWalk walk = walkApplication(request.appDirectory, request.launchTarget);
    refuseProblems(walk.problems, request.appDirectory);
    warnAboutSubsystem(walk.files.front(), request.link.console);
    checksumAppFiles(walk.files);
    PayloadPlace payload(request);
    PackReport report(walk.files, stderr, stdout);
    writePayloadFile(walk.files, payload.path(), level,
                     [&](uint64_t bytesIn, uint64_t bytesOut) { report.progress(bytesIn, bytesOut); },
                     maxWindowLog);
    LinkRequest link = request.link;
    link.payloadFile = payload.path();
    takeLaunchTargetIcon(link, walk.files.front());
    linkLauncher(link);
    report.finish(link.output);
}
