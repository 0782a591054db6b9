// The few file-system calls that differ between the packer's two hosts,
// Linux and Windows. Paths travel through the packer as UTF-8 text: on
// Windows the path's own form is UTF-16, as the file system gives names.
#pragma once

#include <cstdio>
#include <filesystem>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// The path named by UTF-8 `text`.
std::filesystem::path pathFromUtf8(const std::string &text);

// The UTF-8 text of `path`, for messages and names; on Windows without the
// "\\?\" of the long form (longFilePath), as people write paths.
std::string pathText(const std::filesystem::path &path);

// `path` as the host's file calls take it at any length. On Windows the
// full path in the "\\?\" form ("\\?\UNC\" for a share), which lifts
// the 260-unit limit of the file calls, as the launcher's own file calls
// do; formed as longFormOfFullPath says from the full path the system
// makes of any spelling (either separator, ".", "..", a trailing one).
// On Linux the path itself. Paths joined to the result keep the form, so
// the joined names must be plain components (no "/", ".", "..").
std::filesystem::path longFilePath(const std::filesystem::path &path);

// The "\\?\" form of `full`, a full path as the system forms it from what
// was typed ("C:\app\", "\\server\share\app"): "\\?\C:\app",
// "\\?\UNC\server\share\app", without separators at the end past the
// root's own. A path in the long form loses only those; one in the device
// form ("\\.\") stays. Text only, on either host.
std::wstring longFormOfFullPath(const std::wstring &full);

// std::fopen for a path with any characters; nullptr when it fails.
std::FILE *openFile(const std::filesystem::path &path, const char *mode);

// Creates a new, empty file in `directory` named `prefix` and six random
// characters, and returns its path. Throws OnefileError naming `forWhat`
// when it cannot.
std::filesystem::path createUniqueFile(const std::filesystem::path &directory, const std::string &prefix,
                                       const std::filesystem::path &forWhat);

// Makes `path` readable and executable by everyone the umask allows (a new
// unique file is private). Nothing on Windows, where the directory's
// permissions apply.
void makeShareable(const std::filesystem::path &path);

// The names in `directory` (not "." or ".."), each joined to it, in the
// order the file system gives them. Works at any path length on both hosts
// (std::filesystem's listing on Windows does not). Sets `error` when the
// directory cannot be listed.
std::vector<std::filesystem::path> listDirectory(const std::filesystem::path &directory, std::error_code &error);

// What a name is once links are followed, and a file's size.
enum class FileKind { missing, regular, directory, other };
FileKind fileKind(const std::filesystem::path &path, uint64_t *size = nullptr);

// Whether `path` is a link: a symbolic link on Linux; on Windows a reparse
// point (a symbolic link or a junction), or a name that the file system
// resolves to another place (as Wine shows a Linux link to a file).
bool isLink(const std::filesystem::path &path);

// The full path of `path` with every link resolved; sets `error` when it
// does not resolve (a link to nothing).
std::filesystem::path resolvedPath(const std::filesystem::path &path, std::error_code &error);

// Whether `a` and `b` both exist and are one file or directory, whatever
// names they are reached by (a link, a short name, another drive letter or
// a share for the same directory): the file system's own identity of it.
bool isSameFile(const std::filesystem::path &a, const std::filesystem::path &b);

// Whether `stream` is a terminal or a console.
bool isTerminal(std::FILE *stream);
