// The application directory as the packer sees it: the regular files to pack,
// each with its entry name, in the order they go into the entry stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/app/launch_target.h"
#include "packer/app/exclude_rules.h"

struct AppFile {
    std::filesystem::path source;  // the file on the build machine
    std::u16string name;           // entry name: relative path, '\' separated
    std::string displayName;       // the relative path as the user wrote it, for messages
    uint64_t size = 0;
    uint32_t crc = 0;              // zlib's crc32 from 0; set by checksumAppFiles
};

struct AppWalk {
    std::vector<AppFile> files;         // the launch target first, then by name
    std::vector<std::string> problems;  // one line each; empty when all can be packed
    std::vector<std::string> emptyDirectories;  // as displayed, sorted: the payload holds files only
    std::vector<std::filesystem::path> directories;  // APP-DIR and every directory below it, for a depfile
    std::vector<ExcludePattern> excludes;  // the --exclude patterns, with what each matched
};

// Walks `appDirectory`, leaving out what the `excludes` patterns match
// (exclude_rules.h), as if it were not there (symbolic links that stay inside it are followed, to
// files and to directories; links out of it, links to nothing, links to a
// directory that holds them, fifos, sockets and devices are problems) and
// finds `launchTarget`
// ('/' or '\' separated, relative) among its regular files. Every name the
// launcher cannot write, every pair of names that differ only in case, and a
// launch target that is not a regular file inside the directory is reported
// in `problems`, as is a launch target the launcher could not start by
// `rule` (launch_target.h), a pattern that cannot be one and a launch target
// a pattern leaves out; nothing is read but the directory itself and the
// launch target's headers. Throws OnefileError when the directory cannot be
// listed.
AppWalk walkApplication(const std::filesystem::path &appDirectory, const std::string &launchTarget,
                        const LaunchTargetRule &rule = {}, const std::vector<std::string> &excludes = {});

// Reads every file once and sets its crc. Throws OnefileError when a file
// cannot be read or its size changed since the walk.
void checksumAppFiles(std::vector<AppFile> &files);
