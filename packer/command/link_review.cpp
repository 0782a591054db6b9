#include "packer/command/link_review.h"

#include <string>
#include <vector>

#include "packer/app/launch_target.h"
#include "packer/app/name_check.h"
#include "packer/host/host_file.h"
#include "packer/readback/launcher_reader.h"
#include "packer/readback/list_command.h"
#include "packer/host/onefile_error.h"
#include "packer/host/tool_messages.h"
#include "packer/config/output_place.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/utf16.h"

namespace fs = std::filesystem;

UnpackSpecReview reviewLinkRequest(const LinkRequest &request, const LaunchTargetRule &rule)
{
    std::vector<GivenPath> inputs = {{"PAYLOAD-FILE", request.payloadFile}};
    if (request.icon)
        inputs.push_back({"--icon", *request.icon});
    std::vector<std::string> problems = outputPlaceProblems({{"-o", request.output}}, inputs, fs::path());
    if (std::string version = versionTextProblem(request.config.versionText); !version.empty())
        problems.push_back(version);
    std::vector<std::u16string> names = readableEntryNames(request.payloadFile);
    // A first entry whose name the launcher refuses is refused for that.
    PayloadTargetHead target = readPayloadTargetHead(request.payloadFile, launchTargetHeadBytes);
    bool judged = target.read && entryNameProblem(target.name).empty();
    if (std::string problem = judged ? launchTargetProblem(target.name, target.head, target.size, rule) : "";
        !problem.empty())
        problems.push_back("cannot launch '" + displayedName(target.name) + "', the payload's first entry: " +
                           problem);
    if (problems.size() == 1)
        throw OnefileError(problems.front());
    if (!problems.empty()) {
        for (const std::string &problem : problems)
            printError(problem);
        throw OnefileProblemsReported();
    }
    return reviewUnpackPlace(request.config, pathText(request.output.filename()), names.empty() ? nullptr : &names);
}
