/*
 * Collects the reasons to refuse a link request into one list: clashes between the output and the
 * inputs, the version text, then the judgement of the payload. Only a request with an empty list
 * reaches the review of the unpack place, whose findings are returned to the caller. The payload
 * is held in memory whole while it is judged.
 */
#include "packer/command/link_review.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/host/host_file.h"
#include "packer/readback/payload_judgement.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/config/output_place.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/utf16.h"

namespace fs = std::filesystem;

LinkReview reviewLinkRequest(const LinkRequest &request, const LaunchTargetRule &rule)
{
    std::vector<GivenPath> inputs = {{"PAYLOAD-FILE", request.payloadFile}};
    if (request.icon)
        inputs.push_back({"--icon", *request.icon});
    std::vector<std::string> problems = outputPlaceProblems({{"-o", request.output}}, inputs, fs::path());
    if (std::string version = versionTextProblem(request.config.versionText); !version.empty())
        problems.push_back(version);
    std::vector<std::u16string> names;
    PayloadTotals totals;
    std::error_code error;
    std::ifstream in;
    // Only a regular file is opened, and a failed query counts as false here; `names` and `totals`
    // then stay empty.
    if (fs::is_regular_file(request.payloadFile, error))
        in.open(request.payloadFile, std::ios::binary);
    std::string payload(in.is_open() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string());
    if (in.is_open() && in) {
        PayloadJudgement judgement = judgePayload(payload, rule);
        problems.insert(problems.end(), judgement.problems.begin(), judgement.problems.end());
        for (const JudgedEntry &entry : judgement.entries) {
            names.push_back(entry.name);
            totals.entries++;
            totals.contentBytes += entry.size;
        }
    }
    // A single problem travels as the exception's text for the caller to print. Several are
    // printed here, and the exception that follows brings no text to print, so no line appears
    // twice.
    if (problems.size() == 1)
        throw OnefileError(problems.front());
    if (!problems.empty()) {
        for (const std::string &problem : problems)
            printError(problem);
        throw OnefileProblemsReported();
    }
    return {reviewUnpackPlace(request.config, pathText(request.output.filename()), names.empty() ? nullptr : &names),
            totals};
}
