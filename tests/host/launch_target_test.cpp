// What build and link take as the launch target: only a program that x64
// Windows starts. Each fixture is a real program, or one with a single field
// of its headers changed, packed by build from APP-DIR and linked by link as
// a payload's first entry: both refuse it with the same one line.
#include <gtest/gtest.h>

#include "tests/host/harness.h"

using namespace harness;

namespace {

std::string sevenZip(const std::string &arch) { return readFile(fs::path(ONEFILE_SEVEN_ZIP_WIN) / arch / "7za.exe"); }

uint32_t peOffset(const std::string &image)
{
    uint32_t at = 0;
    for (int i = 3; i >= 0; i--)
        at = at << 8 | (unsigned char)image[0x3C + i];
    return at;
}

// The probe with the little-endian `value` written `at` bytes after its
// "PE\0\0" signature (24 is the optional header's start).
std::string patchedProbe(uint32_t at, uint32_t value, int bytes)
{
    std::string image = readFile(probeExe());
    for (int i = 0; i < bytes; i++)
        image[peOffset(image) + at + i] = (char)(value >> (8 * i));
    return image;
}

std::string withOffset(std::string image, uint32_t pe)
{
    for (int i = 0; i < 4; i++)
        image[0x3C + i] = (char)(pe >> (8 * i));
    return image;
}

struct TargetCase {
    const char *what;
    std::string contents;
    std::string problem;  // empty: taken
    std::vector<std::string> options = {};
};

std::vector<TargetCase> targetCases()
{
    std::string probe = readFile(probeExe());
    const std::string damaged = "it is not a Windows program: its header is damaged";
    const std::string x86 = "it is a 32-bit x86 program; it runs on x64 Windows through the system's 32-bit "
                            "layer: give --allow-32-bit to pack it";
    return {
        {"an x86-64 program", probe, ""},
        {"an x86-64 program from another linker", sevenZip("x64"), ""},
        {"a text file", "hello", "it is not a Windows program (an .exe)"},
        {"two bytes", "MZ", damaged + " (cut short)"},
        {"a PE header offset past the end", withOffset(probe.substr(0, 0x200), 0x1000),
         damaged + " (its PE header would lie past the end of the file)"},
        {"a DOS program", withOffset(probe.substr(0, 0x200), 0x40),
         "it is not a Windows program for x64: an MZ file without a PE header (a DOS program or a damaged header)"},
        {"an optional header longer than the file", patchedProbe(20, 0xFFFF, 2),
         damaged + " (its optional header or section table is cut short)"},
        {"an ARM64 program", sevenZip("arm64"), "it is an ARM64 program, which x64 Windows does not start"},
        {"an x86 program", sevenZip("ia32"), x86},
        {"an x86 program, allowed", sevenZip("ia32"), "", {"--allow-32-bit"}},
        {"an ARM64 program is not allowed by --allow-32-bit", sevenZip("arm64"),
         "it is an ARM64 program, which x64 Windows does not start", {"--allow-32-bit"}},
        {"a processor of its own", patchedProbe(4, 0x1C4, 2),
         "it is a program for another processor (machine 0x01C4, ARM), which x64 Windows does not start"},
        {"x86-64 with a 32-bit optional header", patchedProbe(24, 0x10B, 2),
         "its header is damaged (an x86-64 program without a PE32+ header)"},
        {"an object file", patchedProbe(22, 0x0020, 2),
         "it is not an executable image (an object file, or a damaged header)"},
        {"a DLL", patchedProbe(22, 0x2022, 2), "it is a DLL, which cannot be started"},
        {"a driver", patchedProbe(24 + 68, 1, 2),
         "it is an image for the native (a driver or a boot-time program) subsystem, which Windows does not start "
         "as an application"},
        {"an EFI application", patchedProbe(24 + 68, 10, 2),
         "it is an image for the EFI subsystem, which Windows does not start as an application"},
        {"a download cut short", probe.substr(0, probe.size() / 2), "it is cut short: its sections need "},
        {"a batch file", "@echo off\r\n", "Windows starts a batch file through cmd.exe"},
    };
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n') + 1); }

}  // namespace

TEST(LaunchTarget, BuildAndLinkTakeOnlyAProgramX64WindowsStarts)
{
    fs::path dir = scratchDirectory("launch-target");
    int n = 0;
    for (const TargetCase &c : targetCases()) {
        SCOPED_TRACE(c.what);
        fs::path app = dir / ("app" + std::to_string(n));
        fs::path out = dir / ("out" + std::to_string(n++));
        // A batch file is judged by its name.
        std::string name = c.contents.rfind("@echo", 0) == 0 ? "run.cmd" : "app.exe";
        fs::create_directories(out);
        writeFile(app / name, c.contents);
        writeFile(out / "payload.bin", makePayload(entryBytes(name, c.contents) + endMarker(), 1));
        std::vector<std::string> build = {"build", app.string(), "--launch", name, "-o", (out / "built.exe").string(),
                                          "--level", "1", "--unpack-spec", "{PROGRAM_DIR}\\x"};
        std::vector<std::string> link = {"link", (out / "payload.bin").string(), "-o", (out / "linked.exe").string()};
        build.insert(build.end(), c.options.begin(), c.options.end());
        link.insert(link.end(), c.options.begin(), c.options.end());
        HostResult built = onefile(build);
        HostResult linked = onefile(link);
        if (c.problem.empty()) {
            EXPECT_EQ(built.status, 0) << built.output;
            EXPECT_EQ(linked.status, 0) << linked.output;
            EXPECT_TRUE(fs::exists(out / "built.exe"));
            continue;
        }
        std::string buildLine = "onefile: error: cannot launch '" + name + "': " + c.problem;
        std::string linkLine = "onefile: error: entry '" + name + "': cannot be the launch target: " + c.problem;
        EXPECT_NE(built.status, 0);
        EXPECT_EQ(firstLine(built.output).rfind(buildLine, 0), 0u) << built.output;
        EXPECT_EQ(std::count(built.output.begin(), built.output.end(), '\n'), 1) << built.output;
        EXPECT_NE(linked.status, 0);
        EXPECT_EQ(firstLine(linked.output).rfind(linkLine, 0), 0u) << linked.output;
        EXPECT_EQ(std::count(linked.output.begin(), linked.output.end(), '\n'), 1) << linked.output;
        EXPECT_FALSE(fs::exists(out / "built.exe"));
        EXPECT_FALSE(fs::exists(out / "linked.exe"));
    }
}
