#include "packer/host/host_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "packer/host/onefile_error.h"

namespace fs = std::filesystem;

fs::path pathFromUtf8(const std::string &text) { return fs::u8path(text); }

std::wstring longFormOfFullPath(const std::wstring &full)
{
    const std::wstring longPrefix = L"\\\\?\\", sharePrefix = L"\\\\?\\UNC\\";
    if (full.rfind(L"\\\\.\\", 0) == 0)
        return full;
    std::wstring form = full.rfind(longPrefix, 0) == 0 ? full
                        : full.rfind(L"\\\\", 0) == 0 ? sharePrefix + full.substr(2)
                                                     : longPrefix + full;
    // The root keeps its separator: the one after a drive ("C:\") or a
    // volume, or after a share's name. One at the end of any other path
    // names nothing more.
    bool share = form.rfind(sharePrefix, 0) == 0;
    size_t root = form.find(L'\\', share ? sharePrefix.size() : longPrefix.size());
    if (share && root != std::wstring::npos)
        root = form.find(L'\\', root + 1);
    if (root == std::wstring::npos)
        return form;
    size_t end = form.size();
    while (end > root + 1 && form[end - 1] == L'\\')
        end--;
    form.resize(end);
    return form;
}

#ifdef _WIN32
std::string pathText(const fs::path &path)
{
    const std::wstring &text = path.native();
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return fs::path(L"\\\\" + text.substr(8)).u8string();
    if (text.rfind(L"\\\\?\\", 0) == 0)
        return fs::path(text.substr(4)).u8string();
    return path.u8string();
}

// The system forms the full path as Windows reads what people type: either
// separator, "." and "..", a path on the current drive or relative to it.
// The long form takes none of that, so it comes from the full path.
fs::path longFilePath(const fs::path &path)
{
    const std::wstring &text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0)
        return longFormOfFullPath(text);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(text.c_str(), (DWORD)full.size(), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return longFormOfFullPath(full);
        }
        full.resize(length);
    }
}
#else
std::string pathText(const fs::path &path) { return path.u8string(); }

fs::path longFilePath(const fs::path &path) { return path; }
#endif

std::FILE *openFile(const fs::path &path, const char *mode)
{
#ifdef _WIN32
    std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

#ifdef _WIN32
fs::path createUniqueFile(const fs::path &directory, const std::string &prefix, const fs::path &forWhat)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // _O_EXCL makes creation fail on a name already taken. Only that failure earns another draw,
    // up to 100 in all; any other ends the loop at once.
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = prefix;
        for (int i = 0; i < 6; i++)
            name += letters[random() % (sizeof letters - 1)];
        fs::path candidate = directory / pathFromUtf8(name);
        int fd = _wopen(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    throw OnefileError("cannot write " + pathText(forWhat) + ": " + std::strerror(errno));
}

void makeShareable(const fs::path &) {}

// GetFinalPathNameByHandleW gives "\\?\C:\..." or "\\?\UNC\server\...".
fs::path resolvedPath(const fs::path &path, std::error_code &error)
{
    error.clear();
    // Asking for no access rights is enough to query the name, and backup semantics are what let a
    // directory be opened.
    HANDLE file = CreateFileW(longFilePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = std::error_code((int)GetLastError(), std::system_category());
        return {};
    }
    std::wstring final(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, final.data(), (DWORD)final.size(), FILE_NAME_NORMALIZED);
    // Taken before CloseHandle, which may change it.
    DWORD lastError = GetLastError();
    CloseHandle(file);
    // On success the length leaves out the terminator, so it is below the buffer's size; a larger
    // value is the size that would have been needed.
    if (length == 0 || length >= final.size()) {
        // Wine names no file whose path passes MAX_PATH ("more data"), though
        // it opens it: a name that is no reparse point is its parent's
        // final path and its own name.
        fs::path full = longFilePath(path);
        // The recursion climbs one component at a time and ends at a root, which has no relative
        // path. When a parent fails, error stays set and the result is only the tail of the path,
        // so callers must test error first.
        DWORD attributes = GetFileAttributesW(full.c_str());
        if (lastError == ERROR_MORE_DATA && attributes != INVALID_FILE_ATTRIBUTES &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && full.has_relative_path() && full.has_filename())
            return resolvedPath(full.parent_path(), error) / full.filename();
        error = std::error_code((int)lastError, std::system_category());
        return {};
    }
    final.resize(length);
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + final.substr(8);
    if (final.rfind(L"\\\\?\\", 0) == 0)
        return final.substr(4);
    return final;
}

std::vector<fs::path> listDirectory(const fs::path &directory, std::error_code &error)
{
    error.clear();
    std::vector<fs::path> names;
    fs::path full = longFilePath(directory);
    WIN32_FIND_DATAW found;
    // A drive's root ends with its separator already.
    std::wstring separated = full.native().back() == L'\\' ? full.native() : full.native() + L"\\";
    HANDLE search = FindFirstFileExW((separated + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = std::error_code((int)GetLastError(), std::system_category());
        return names;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(fs::path(separated + name));
    } while (FindNextFileW(search, &found));
    DWORD lastError = GetLastError();
    FindClose(search);
    if (lastError != ERROR_NO_MORE_FILES)
        error = std::error_code((int)lastError, std::system_category());
    return names;
}

// Opened as a program would open it: through any link to its target.
FileKind fileKind(const fs::path &path, uint64_t *size)
{
    HANDLE file = CreateFileW(longFilePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FileKind::missing;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(file, &information);
    DWORD type = GetFileType(file);
    CloseHandle(file);
    if (!known || type != FILE_TYPE_DISK)
        return FileKind::other;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileKind::directory;
    // Only a regular file sets the size. The high half is widened before the shift: high 1 and low
    // 5 give 4294967301.
    if (size)
        *size = (uint64_t)information.nFileSizeHigh << 32 | information.nFileSizeLow;
    return FileKind::regular;
}

bool isLink(const fs::path &path)
{
    DWORD attributes = GetFileAttributesW(longFilePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    // A listed name that does not open is a link to nothing.
    std::error_code error;
    fs::path resolved = resolvedPath(path, error);
    if (error)
        return true;
    // The parent is resolved too, so that a link higher up in the path does not count: if C:\x\a
    // resolves to C:\y\a while its parent resolves to C:\x, the two differ and the name is a link.
    // Case is ignored, since the resolved name may be spelled otherwise than the one given.
    fs::path parent = resolvedPath(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
    return !error && _wcsicmp(resolved.c_str(), (parent / path.filename()).c_str()) != 0;
}

// The volume's serial number and the file's index on it.
static bool fileIdentity(const fs::path &path, BY_HANDLE_FILE_INFORMATION &information)
{
    HANDLE file = CreateFileW(longFilePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BOOL known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return known != 0;
}

bool isSameFile(const fs::path &a, const fs::path &b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return fileIdentity(a, first) && fileIdentity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }
#else
fs::path createUniqueFile(const fs::path &directory, const std::string &prefix, const fs::path &forWhat)
{
    std::string pattern = (directory / (prefix + "XXXXXX")).string();
    // mkstemp writes the six characters over the X's in place, so the pattern is the file's name
    // afterwards.
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw OnefileError("cannot write " + pathText(forWhat) + ": " + std::strerror(errno));
    close(fd);
    return pattern;
}

void makeShareable(const fs::path &path)
{
    // The umask can only be read by setting it, so the old value goes back at once. A mask of 022
    // gives mode 0755.
    mode_t mask = umask(0);
    umask(mask);
    chmod(path.c_str(), 0777 & ~mask);
}

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

bool isSameFile(const fs::path &a, const fs::path &b)
{
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

fs::path resolvedPath(const fs::path &path, std::error_code &error) { return fs::canonical(path, error); }

std::vector<fs::path> listDirectory(const fs::path &directory, std::error_code &error)
{
    std::vector<fs::path> names;
    // The forms that take an error code end the loop on a failure instead of throwing, and the
    // names read until then are returned.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path());
    return names;
}

FileKind fileKind(const fs::path &path, uint64_t *size)
{
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return FileKind::missing;
    if (fs::is_directory(status))
        return FileKind::directory;
    if (!fs::is_regular_file(status))
        return FileKind::other;
    // A file whose size cannot be read, such as one removed since the status call, counts as
    // missing.
    if (size)
        *size = fs::file_size(path, error);
    return error ? FileKind::missing : FileKind::regular;
}

bool isLink(const fs::path &path)
{
    // symlink_status looks at the name itself, not its target. A name that cannot be queried
    // counts as no link.
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
}
#endif
