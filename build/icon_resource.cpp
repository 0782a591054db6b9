#include "build/icon_resource.h"

#include <sstream>
#include <string>

#include "build/host_command.h"

namespace fs = std::filesystem;

// wrestool -l prints one line per resource: "--type=14 --name=1 ..." for an
// icon group. The first group is the one Windows shows for the program.
static std::optional<std::string> firstIconGroup(const fs::path &exe)
{
    CommandOutcome listed = runHostCommand({"wrestool", "-l", exe.string()});
    if (listed.status != 0)
        return std::nullopt;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("--type=14 ", 0) != 0)
            continue;
        size_t name = line.find("--name=");
        if (name == std::string::npos)
            continue;
        size_t end = line.find(' ', name);
        return line.substr(name + 7, end == std::string::npos ? std::string::npos : end - name - 7);
    }
    return std::nullopt;
}

std::optional<fs::path> extractIcon(const fs::path &exe, const fs::path &directory)
{
    std::optional<std::string> group = firstIconGroup(exe);
    if (!group)
        return std::nullopt;
    fs::path icon = directory / "application.ico";
    CommandOutcome extracted = runHostCommand(
        {"wrestool", "-x", "--type=14", "--name=" + *group, "-o", icon.string(), exe.string()});
    std::error_code error;
    if (extracted.status != 0 || !fs::is_regular_file(icon, error) || fs::file_size(icon, error) == 0)
        return std::nullopt;
    return icon;
}
