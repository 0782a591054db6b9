// onefile installed under a prefix: the tool works from there, from any
// directory, and the CMake package packs an application as a build target.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/host/harness.h"

using namespace harness;

// Each test installs into a prefix of its own: ctest runs them in parallel.
// Whatever the prefix, `cmake --install` writes its manifest into the build
// directory, so the installs take turns on a lock there.
static fs::path installedPrefix(const std::string &name)
{
    fs::path prefix = scratchDirectory(name) / "prefix";
    HostResult r = runHost({"flock", ONEFILE_BINARY_DIR "/test-scratch/install.lock", "cmake", "--install",
                            ONEFILE_BINARY_DIR, "--prefix", prefix.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return prefix;
}

// The tool carries its launchers inside itself: the prefix holds the tool
// and the CMake package, and nothing else is needed beside it or on PATH.
TEST(Install, TheInstalledToolLinksLaunchersFromAnyDirectory)
{
    fs::path prefix = installedPrefix("install-tool");
    ASSERT_TRUE(fs::exists(prefix / "bin" / "onefile"));
    EXPECT_FALSE(fs::exists(prefix / "lib" / "onefile"));
    fs::path dir = scratchDirectory("install-link");
    writeFile(dir / "payload.bin", makePayload(endMarker()));
    fs::copy_file(prefix / "bin" / "onefile", dir / "onefile");
    HostResult r = runHost({"/usr/bin/env", "-i", "PATH=" + toolFreePath().string(), "/bin/sh", "-c",
                            "cd / && '" + (dir / "onefile").string() + "' link '" +
                                (dir / "payload.bin").string() + "' -o '" + (dir / "app.exe").string() + "'"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "app.exe"));
}

TEST(Install, TheCMakePackagePacksAnApplicationAsABuildTarget)
{
    fs::path prefix = installedPrefix("install-cmake");
    fs::path dir = scratchDirectory("install-package");
    fs::path app = fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app";
    writeFile(dir / "project" / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(packed NONE)\n"
              "find_package(onefile REQUIRED)\n"
              "onefile_add_launcher(sample_onefile APP_DIR \"" + app.string() + "\" LAUNCH sample.exe\n"
              "    OUTPUT \"${CMAKE_BINARY_DIR}/sample-onefile.exe\" PRODUCT \"Sample\" CONSOLE)\n");
    std::string path = "PATH=" + toolFreePath({"cmake", "make"}).string();
    HostResult configured = runHost({"/usr/bin/env", path, "cmake", "-G", "Unix Makefiles", "-S",
                                     (dir / "project").string(), "-B", (dir / "out").string(),
                                     "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(configured.status, 0) << configured.output;
    HostResult built = runHost({"/usr/bin/env", path, "cmake", "--build", (dir / "out").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    HostResult listed = onefile({"list", (dir / "out" / "sample-onefile.exe").string()});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("subsystem:    console"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("product:      Sample"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  sample.exe\n"), std::string::npos) << listed.output;
}

// The tool is one file on each system: the Linux one needs only glibc, the
// Windows one only what every Windows has.
TEST(Install, EachToolNeedsOnlyItsSystem)
{
    struct {
        fs::path tool;
        std::vector<std::string> argv;
        std::string marker;  // the line that names a library
        std::vector<std::string> allowed;
    } cases[] = {
        {onefileTool(), {"objdump", "-p"}, "NEEDED", {"libc.so.6", "ld-linux-x86-64.so.2"}},
        {ONEFILE_WINDOWS_TOOL, {"x86_64-w64-mingw32-objdump", "-p"}, "DLL Name:", {"KERNEL32.dll", "msvcrt.dll"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool.string());
        std::vector<std::string> argv = c.argv;
        argv.push_back(c.tool.string());
        HostResult dump = runHost(argv);
        ASSERT_EQ(dump.status, 0) << dump.output;
        std::istringstream lines(dump.output);
        int libraries = 0;
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find(c.marker);
            if (at == std::string::npos)
                continue;
            std::string name = line.substr(line.find_first_not_of(" \t", at + c.marker.size()));
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), name), c.allowed.end()) << name;
            libraries++;
        }
        EXPECT_GT(libraries, 0);
    }
}
