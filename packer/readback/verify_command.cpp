#include "packer/readback/verify_command.h"

#include "packer/config/unpack_spec_check.h"
#include "packer/host/host_file.h"
#include "packer/host/onefile_error.h"
#include "packer/image/resource_reader.h"
#include "packer/payload/payload_digest.h"
#include "packer/readback/launcher_image_check.h"
#include "packer/readback/launcher_reader.h"
#include "packer/readback/payload_judgement.h"

namespace fs = std::filesystem;

namespace {

// A launcher starts an x86 program as well as an x86-64 one; whether its
// maker allowed that is no longer written anywhere.
const LaunchTargetRule startableTarget = {true};

// The review `build` gives the configuration, entry names and the
// launcher's file name taken into account.
void checkConfiguration(const LauncherFile &file, const fs::path &exe, const std::vector<std::u16string> &names,
                        LauncherVerdict &verdict)
{
    LauncherConfigReview review = reviewLauncherConfig(file.config, file.subsystem == "console",
                                                       pathText(exe.filename()), names.empty() ? nullptr : &names);
    for (const std::string &problem : review.problems)
        verdict.problems.push_back(problem);
    verdict.warnings = review.warnings;
    // Every start records which payload it unpacked by this digest: one
    // changed under it would make later starts trust another payload's record.
    if (file.payloadDigest != payloadDigestOf(std::string_view(file.image).substr(file.payloadOffset, file.payloadBytes)))
        verdict.problems.push_back("the payload's digest is not the one its configuration holds: later starts would "
                                   "trust another payload's record");
    for (const std::string &problem : derivedFieldProblems(file, names.empty() ? u"" : names.front(), exe))
        verdict.problems.push_back(problem);
}

// The block's count of entries and bytes is what the progress window's bar
// measures a first start by; the writer takes it from the payload itself.
void checkPayloadTotals(const LauncherFile &file, const PayloadJudgement &judgement,
                        std::vector<std::string> &problems)
{
    PayloadTotals held;
    for (const JudgedEntry &entry : judgement.entries) {
        held.entries++;
        held.contentBytes += entry.size;
    }
    const PayloadTotals &stated = file.payloadTotals;
    if (!judgement.readToEnd || (stated.entries == held.entries && stated.contentBytes == held.contentBytes))
        return;
    problems.push_back("the configuration counts " + std::to_string(stated.entries) + " entries of " +
                       std::to_string(stated.contentBytes) + " bytes, the payload holds " +
                       std::to_string(held.entries) + " of " + std::to_string(held.contentBytes));
}

}  // namespace

LauncherVerdict verifyLauncher(const fs::path &exe)
{
    return verifyLauncherImage(readWholeFile(exe, "launcher"), exe);
}

LauncherVerdict verifyLauncherImage(std::string image, const fs::path &exe, std::vector<std::u16string> *entryNames)
{
    LauncherVerdict verdict;
    LauncherFile file;
    try {
        file = readLauncherImage(std::move(image), exe, &verdict.problems);
    } catch (const OnefileError &error) {
        verdict.problems.push_back(error.what());
        return verdict;
    }
    PayloadJudgement judgement =
        judgePayload(std::string_view(file.image).substr(file.payloadOffset, file.payloadBytes), startableTarget);
    verdict.problems.insert(verdict.problems.end(), judgement.problems.begin(), judgement.problems.end());
    verdict.indexed = judgement.indexed;
    verdict.frames = judgement.frames;
    checkPayloadTotals(file, judgement, verdict.problems);
    std::vector<std::u16string> names;
    for (const JudgedEntry &entry : judgement.entries)
        names.push_back(entry.name);
    checkConfiguration(file, exe, names, verdict);
    checkLauncherImage(file, pathText(exe), verdict.problems);
    if (entryNames)
        *entryNames = names;
    return verdict;
}
