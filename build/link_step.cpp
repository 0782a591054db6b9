#include "build/link_step.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "build/host_command.h"
#include "build/onefile_error.h"
#include "build/output_file.h"
#include "build/pe_sections.h"
#include "build/utf16.h"

namespace fs = std::filesystem;

static constexpr uint64_t pageBytes = 4096;

fs::path runtimeDirectory()
{
    if (const char *dir = std::getenv("ONEFILE_RUNTIME_DIR"); dir && *dir)
        return dir;
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw OnefileError("cannot find the tool's own path: " + error.message());
    return self.parent_path().parent_path() / "lib" / "onefile";
}

static std::string toolPrefix()
{
    const char *prefix = std::getenv("ONEFILE_MINGW_PREFIX");
    return prefix && *prefix ? prefix : "x86_64-w64-mingw32-";
}

static bool onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Debian names the POSIX-threads compiler <prefix>gcc-posix; other
// distributions of mingw-w64 (MSYS2 among them) call theirs <prefix>gcc.
static std::string compilerFor(const std::string &prefix)
{
    return onPath(prefix + "gcc-posix") ? prefix + "gcc-posix" : prefix + "gcc";
}

static std::u16string wideConfigText(const std::string &text, const char *what)
{
    std::optional<std::u16string> wide = utf8ToUtf16(text);
    if (!wide)
        throw OnefileError(std::string(what) + " is not valid UTF-8");
    if (wide->find(u'\0') != std::u16string::npos)
        throw OnefileError(std::string(what) + " holds a zero character");
    return *wide;
}

static void emitWideSymbol(std::ostream &out, const char *name, const std::u16string &text)
{
    out << "    .globl " << name << "\n    .p2align 1\n" << name << ":\n    .short ";
    for (char16_t unit : text)
        out << (unsigned)unit << ", ";
    out << "0\n";
}

// gas string escapes: only the quote and the backslash need one.
static std::string asmQuoted(const std::string &text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// `padBytes` of zeros after the length constant move the payload's section
// to a page boundary in the file (see linkLauncher).
static void writePayloadObjectSource(const fs::path &file, const LinkRequest &request, const fs::path &payloadFile,
                                     uintmax_t padBytes)
{
    std::ofstream out(file);
    // The tag lets `onefile list` find the configuration again: the four
    // texts follow it, then the payload length.
    out << "    .section .rdata,\"dr\"\n    .p2align 4\n    .ascii " << asmQuoted(launcherImageTag) << "\n";
    emitWideSymbol(out, "configUnpackSpec", wideConfigText(request.config.unpackSpec, "the unpack spec"));
    emitWideSymbol(out, "configCompanyName", wideConfigText(request.config.companyName, "the company name"));
    emitWideSymbol(out, "configProductName", wideConfigText(request.config.productName, "the product name"));
    emitWideSymbol(out, "configVersionText", wideConfigText(request.config.versionText, "the version text"));
    out << "    .globl attachedPayloadLength\n    .p2align 3\nattachedPayloadLength:\n    .quad "
        << fs::file_size(payloadFile) << "\n";
    if (padBytes > 0)
        out << "    .fill " << padBytes << ",1,0\n";
    out << "    .section " << payloadSectionName << ",\"dr\"\n";
    out << "    .globl attachedPayload\n    .p2align 4\nattachedPayload:\n    .incbin "
        << asmQuoted(fs::absolute(payloadFile).string()) << "\n";
    if (!out)
        throw OnefileError("cannot write a temporary file in " + file.parent_path().string());
}

// Resource strings: every unit outside printable ASCII, and the quote and
// backslash, as a four-digit \x escape, which windres reads as one unit.
static std::string rcWideString(const std::u16string &text)
{
    std::string quoted = "L\"";
    char escape[8];
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
            quoted += (char)unit;
        } else {
            std::snprintf(escape, sizeof escape, "\\x%04X", (unsigned)unit);
            quoted += escape;
        }
    }
    return quoted + "\"";
}

// "1.0.12.0" gives 1,0,12,0; parts that are missing or not numbers give 0.
static std::string numericVersion(const std::string &text)
{
    unsigned parts[4] = {0, 0, 0, 0};
    std::istringstream in(text);
    std::string piece;
    for (int i = 0; i < 4 && std::getline(in, piece, '.'); i++) {
        char *end = nullptr;
        unsigned long value = std::strtoul(piece.c_str(), &end, 10);
        parts[i] = (!piece.empty() && *end == 0 && value <= 0xFFFF) ? (unsigned)value : 0;
    }
    std::ostringstream out;
    out << parts[0] << "," << parts[1] << "," << parts[2] << "," << parts[3];
    return out.str();
}

static void writeResourceScript(const fs::path &file, const LinkRequest &request, const fs::path &runtime)
{
    const LauncherConfig &config = request.config;
    std::u16string company = wideConfigText(config.companyName, "the company name");
    std::u16string product = wideConfigText(config.productName, "the product name");
    std::u16string version = wideConfigText(config.versionText, "the version text");
    std::string numeric = numericVersion(config.versionText);
    std::ofstream out(file);
    out << "1 24 " << asmQuoted((runtime / "launcher.manifest").string()) << "\n";
    if (request.icon)
        out << "1 ICON " << asmQuoted(fs::absolute(*request.icon).string()) << "\n";
    out << "1 VERSIONINFO\nFILEVERSION " << numeric << "\nPRODUCTVERSION " << numeric
        << "\nFILEOS 0x40004\nFILETYPE 0x1\nBEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n"
        << "    BLOCK \"040904B0\"\n    BEGIN\n"
        << "      VALUE \"CompanyName\", " << rcWideString(company) << "\n"
        << "      VALUE \"ProductName\", " << rcWideString(product) << "\n"
        << "      VALUE \"FileDescription\", " << rcWideString(product) << "\n"
        << "      VALUE \"FileVersion\", " << rcWideString(version) << "\n"
        << "      VALUE \"ProductVersion\", " << rcWideString(version) << "\n"
        << "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n"
        << "    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n";
    if (!out)
        throw OnefileError("cannot write a temporary file in " + file.parent_path().string());
}

// The line of a tool's output that says what went wrong.
static std::string mainLine(const std::string &output)
{
    std::istringstream in(output);
    std::string line, first;
    while (std::getline(in, line)) {
        if (first.empty())
            first = line;
        if (line.find("error") != std::string::npos || line.find("undefined") != std::string::npos)
            return line;
    }
    return first;
}

static void runStep(const std::vector<std::string> &argv, const char *what)
{
    CommandOutcome outcome = runHostCommand(argv);
    if (outcome.status != 0) {
        throw OnefileError(std::string(what) + " failed (" + argv[0] + "): " + mainLine(outcome.output));
    }
}

static void checkInputs(const LinkRequest &request, const fs::path &runtime)
{
    std::error_code error;
    if (!fs::is_regular_file(request.payloadFile, error))
        throw OnefileError("payload file not found: " + request.payloadFile.string());
    if (access(request.payloadFile.c_str(), R_OK) != 0)
        throw OnefileError("cannot read payload file: " + request.payloadFile.string());
    if (request.icon && !fs::is_regular_file(*request.icon, error))
        throw OnefileError("icon file not found: " + request.icon->string());
    if (!fs::is_regular_file(runtime / "liblauncher.a", error))
        throw OnefileError("launcher runtime not found in " + runtime.string() +
                           " (set ONEFILE_RUNTIME_DIR)");
}

namespace {

struct LinkInputs {
    const LinkRequest &request;
    fs::path runtime;
    fs::path scratch;
    fs::path resourceObject;
    std::string prefix;
};

void linkImage(const LinkInputs &in, const fs::path &payloadFile, uintmax_t padBytes, const fs::path &image)
{
    fs::path dataSource = in.scratch / "payload.s";
    fs::path dataObject = in.scratch / "payload.o";
    writePayloadObjectSource(dataSource, in.request, payloadFile, padBytes);
    runStep({in.prefix + "as", "-o", dataObject.string(), dataSource.string()}, "assembling the payload");
    bool console = in.request.console;
    runStep({compilerFor(in.prefix), console ? "-mconsole" : "-mwindows", "-municode", "-static", "-s",
             "-Wl,--gc-sections", "-Wl,--no-insert-timestamp", "-Wl,--build-id=none", "-o", image.string(),
             dataObject.string(), in.resourceObject.string(), "-L" + in.runtime.string(),
             console ? "-Wl,-u,wmain" : "-Wl,-u,wWinMain", console ? "-lentry_console" : "-lentry_gui",
             "-llauncher", "-lzstd", "-lz"},
            "linking the launcher");
}

// Where the payload's section starts in a linked image's file.
uint64_t payloadFileOffset(const fs::path &image)
{
    std::optional<PeSection> section = findPeSection(readImageHeaders(image), payloadSectionName);
    if (!section)
        throw OnefileError("the linked launcher has no payload section");
    return section->fileOffset;
}

}  // namespace

// Wine maps a section straight from the file only when it starts on a page
// of the file, and reads any other into private memory at every start: with
// the linker's 512-byte file alignment, the whole payload. (Windows maps
// image sections at any alignment.) Nothing before the payload's section
// depends on the payload, so a link with a stand-in payload tells how far to
// move it; the zeros that do it cost at most 3.5 KiB of file.
void linkLauncher(const LinkRequest &request)
{
    fs::path runtime = runtimeDirectory();
    checkInputs(request, runtime);
    PendingOutput output(request.output);
    ScratchDirectory scratch("onefile-link");
    LinkInputs in{request, runtime, scratch.path(), scratch.path() / "resources.o", toolPrefix()};

    fs::path resourceScript = scratch.path() / "resources.rc";
    writeResourceScript(resourceScript, request, runtime);
    runStep({in.prefix + "windres", "-O", "coff", "-i", resourceScript.string(), "-o", in.resourceObject.string()},
            "compiling the resources");

    fs::path standIn = scratch.path() / "stand-in.bin";
    std::ofstream(standIn, std::ios::binary) << "ZQY";
    fs::path trial = scratch.path() / "trial.exe";
    linkImage(in, standIn, 0, trial);
    uint64_t padBytes = (pageBytes - payloadFileOffset(trial) % pageBytes) % pageBytes;
    linkImage(in, request.payloadFile, padBytes, output.temporaryPath());
    output.commit();
}
