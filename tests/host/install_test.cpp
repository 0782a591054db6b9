// onefile installed under a prefix: the tool works from there, from any
// directory, and the CMake package packs an application as a build target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/host/harness.h"

using namespace harness;

// Each test installs into a prefix of its own: ctest runs them in parallel.
// Whatever the prefix, `cmake --install` writes its manifest into the build
// directory, so the installs take turns on a lock there.
static fs::path installedPrefix(const std::string &name)
{
    // Each caller passes a name no other test here uses, so prefixes never meet even when tests
    // run at the same time.
    fs::path prefix = scratchDirectory(name) / "prefix";
    // flock waits until the lock is free, runs the rest of the line as a command while holding it,
    // and exits with that command's status. So r.status is the status of cmake itself.
    HostResult r = runHost({"flock", ONEFILE_BINARY_DIR "/test-scratch/install.lock", "cmake", "--install",
                            ONEFILE_BINARY_DIR, "--prefix", prefix.string()});
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // must return a path. After a failed install the caller still gets the prefix and stops at its
    // own ASSERT.
    EXPECT_EQ(r.status, 0) << r.output;
    return prefix;
}

// The tool carries its launchers inside itself: the prefix holds the tool
// and the CMake package, and nothing else is needed beside it or on PATH.
TEST(Install, TheInstalledToolLinksLaunchersFromAnyDirectory)
{
    fs::path prefix = installedPrefix("install-tool");
    // Fatal, because the copy below would throw if the tool were missing.
    ASSERT_TRUE(fs::exists(prefix / "bin" / "onefile"));
    EXPECT_FALSE(fs::exists(prefix / "lib" / "onefile"));
    fs::path dir = scratchDirectory("install-link");
    writeFile(dir / "payload.bin", makePayload(entryBytes("app.exe", programHeaders()) + endMarker()));
    // Run from a copy outside the prefix, the tool cannot find anything by looking relative to its
    // own location.
    fs::copy_file(prefix / "bin" / "onefile", dir / "onefile");
    // `env -i` empties the environment and leaves PATH as the one variable passed. After `cd /` a
    // relative path would point at the root, so the tool, payload and output are all given in
    // full, in single quotes so that a space does not split them.
    HostResult r = runHost({"/usr/bin/env", "-i", "PATH=" + toolFreePath().string(), "/bin/sh", "-c",
                            "cd / && '" + (dir / "onefile").string() + "' link '" +
                                (dir / "payload.bin").string() + "' -o '" + (dir / "app.exe").string() + "'"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "app.exe"));
}

// The package as a project uses it: a version asked for, settings passed
// on, and a build that packs again only when an input changed.
TEST(Install, TheCMakePackagePacksAnApplicationAsABuildTargetOnlyWhenItChanged)
{
    fs::path prefix = installedPrefix("install-cmake");
    fs::path dir = scratchDirectory("install-package");
    fs::path app = dir / "app";
    // The tests work on a copy because they add and rewrite files, and the sample in the build
    // directory is shared by all of them.
    fs::copy(fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app", app, fs::copy_options::recursive);
    // `project(... NONE)` enables no language, so configuring looks for no compiler.
    // `${CMAKE_BINARY_DIR}` is plain text to C++ and is expanded by CMake. The ARGS cover a plain
    // word, one with a space that must stay a single argument, and one with a leading dash.
    writeFile(dir / "project" / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(packed NONE)\n"
              "find_package(onefile 1.0 REQUIRED)\n"
              "onefile_add_launcher(sample_onefile APP_DIR \"" + app.string() + "\" LAUNCH sample.exe\n"
              "    OUTPUT \"${CMAKE_BINARY_DIR}/sample-onefile.exe\" PRODUCT \"Sample\" GUI LEVEL 3 WINDOW_LOG 10\n"
              "    INTERRUPT_GRACE 30\n"
              "    ARGS first \"two words\" -x)\n");
    std::string path = "PATH=" + toolFreePath({"cmake", "make"}).string();
    // The generator is named so that the build uses make, which was asked for on the PATH,
    // whatever default the environment sets. CMAKE_PREFIX_PATH is how find_package reaches the
    // package in the scratch prefix.
    HostResult configured = runHost({"/usr/bin/env", path, "cmake", "-G", "Unix Makefiles", "-S",
                                     (dir / "project").string(), "-B", (dir / "out").string(),
                                     "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(configured.status, 0) << configured.output;
    fs::path exe = dir / "out" / "sample-onefile.exe";
    // Returns whether this build packed, judged by the "Packing " line in its output. A failed
    // build is reported here without ending the test, since a lambda that returns bool cannot hold
    // an ASSERT.
    auto build = [&] {
        HostResult built = runHost({"/usr/bin/env", path, "cmake", "--build", (dir / "out").string()});
        EXPECT_EQ(built.status, 0) << built.output;
        return built.output.find("Packing ") != std::string::npos;
    };
    EXPECT_TRUE(build());
    HostResult listed = onefile({"list", exe.string()});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("subsystem:    gui"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("product:      Sample"), std::string::npos) << listed.output;
    // WINDOW_LOG is a power of two: 10 gives 2^10 = 1024 bytes.
    EXPECT_NE(listed.output.find("window 1024 bytes"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("interrupt:    grace 30 s "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("first"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("two words"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("-x"), std::string::npos) << listed.output;
    // The two spaces before and the newline after keep a longer path that ends in sample.exe, such
    // as bin\sample.exe, from matching.
    EXPECT_NE(listed.output.find("  sample.exe\n"), std::string::npos) << listed.output;
    // Nothing changed: nothing packed. A changed file, a new file in a
    // directory: packed again, each once.
    EXPECT_FALSE(build()) << "packed again with no change";
    // The sample already has this file, so this is a changed input and not an added one.
    writeFile(app / "data" / "config" / "settings.txt", "colour = red\n");
    EXPECT_TRUE(build()) << "a changed file was not packed";
    EXPECT_FALSE(build());
    // No earlier pack could have recorded this file as an input, so this covers noticing
    // additions, apart from changes to known files.
    writeFile(app / "plugins" / "new.txt", "a new file");
    EXPECT_TRUE(build()) << "a new file was not packed";
    HostResult relisted = onefile({"list", exe.string()});
    EXPECT_NE(relisted.output.find("plugins\\new.txt"), std::string::npos) << relisted.output;
    // A version the package is not.
    writeFile(dir / "too-new" / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\nproject(x NONE)\nfind_package(onefile 2.0 REQUIRED)\n");
    // REQUIRED turns a version mismatch into an error, so configuring itself must exit non-zero.
    HostResult refused = runHost({"/usr/bin/env", path, "cmake", "-S", (dir / "too-new").string(), "-B",
                                  (dir / "too-new-out").string(), "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    EXPECT_NE(refused.status, 0) << refused.output;
}

// Every option of `onefile build` has its keyword in the package, but those
// the function sets itself, and each keyword reaches the launcher.
TEST(Install, TheCMakePackageTakesEveryOptionOfBuild)
{
    // The options are taken from the help text, so a new one is checked as soon as the help names
    // it.
    HostResult help = onefile({"build", "--help"});
    ASSERT_EQ(help.status, 0) << help.output;
    std::string package = readFile(fs::path(ONEFILE_SOURCE_DIR) / "cmake" / "onefile-config.cmake");
    // An option added to `onefile build` needs either a keyword in the package or a place in this
    // list.
    const std::vector<std::string> setByTheFunction = {"--help", "--json", "--depfile", "--output", "--launch"};
    int options = 0;
    for (size_t at = help.output.find("--"); at != std::string::npos; at = help.output.find("--", at + 2)) {
        // The dash is in the set, so an option such as --progress-window is read whole, up to the
        // first space, bracket or capital. At the end of the text `end` is npos and substr simply
        // takes the rest.
        size_t end = help.output.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
        std::string option = help.output.substr(at, end - at);
        if (std::find(setByTheFunction.begin(), setByTheFunction.end(), option) != setByTheFunction.end())
            continue;
        options++;
        // The package writes an option right after a colon, and that is the form searched for.
        size_t keyword = package.find(":" + option);
        // A match followed by a letter or digit is only the front of a longer word, so the search
        // goes on. The index skips the colon and the option: for --level, 7 characters, it is
        // keyword + 8. At the very end of the text it reads the terminating null, which is not
        // alphanumeric.
        while (keyword != std::string::npos && std::isalnum((unsigned char)package[keyword + option.size() + 1]))
            keyword = package.find(":" + option, keyword + 1);
        EXPECT_NE(keyword, std::string::npos) << option << " has no keyword";
    }
    // Without this, a help text in which no option was found would pass the loop unchecked.
    EXPECT_GT(options, 0);

    fs::path prefix = installedPrefix("install-options");
    fs::path dir = scratchDirectory("install-options-project");
    fs::path app = dir / "app";
    fs::copy(fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app", app, fs::copy_options::recursive);
    // Gives the "*.pdb" pattern a file to leave out.
    writeFile(app / "sample.pdb", "debug");
    // OUTPUT and KEEP_PAYLOAD are relative here, and the checks below expect both under the build
    // directory. The four backslashes in UNPACK_SPEC become two in the CMake file and one in the
    // value. CONSOLE together with PROGRESS_WINDOW brings on the expected warning.
    writeFile(dir / "project" / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(packed NONE)\n"
              "find_package(onefile 1.0 REQUIRED)\n"
              "onefile_add_launcher(all_options APP_DIR \"" + app.string() + "\" LAUNCH sample.exe\n"
              "    OUTPUT out/Sample.exe LEVEL 3 CONSOLE CHECK quick PROGRESS_WINDOW REMOVE_AFTER_EXIT\n"
              "    UNPACK_SPEC \"{TEMP}\\\\Sample-{PID}\" KEEP_PAYLOAD payload.bin\n"
              "    EXCLUDE \"*.pdb\" \"plugins/\" ARGS \"-v\")\n");
    std::string path = "PATH=" + toolFreePath({"cmake", "make"}).string();
    HostResult configured = runHost({"/usr/bin/env", path, "cmake", "-G", "Unix Makefiles", "-S",
                                     (dir / "project").string(), "-B", (dir / "build").string(),
                                     "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(configured.status, 0) << configured.output;
    HostResult built = runHost({"/usr/bin/env", path, "cmake", "--build", (dir / "build").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    // A console launcher shows no progress window: the one warning.
    EXPECT_NE(built.output.find("onefile: warning: --progress-window"), std::string::npos) << built.output;
    // The inner find gives the first warning and the outer one starts a character later, so any
    // hit would be a second warning.
    EXPECT_EQ(built.output.find("onefile: warning: ", built.output.find("onefile: warning: ") + 1),
              std::string::npos) << built.output;
    EXPECT_TRUE(fs::exists(dir / "build" / "payload.bin"));
    HostResult listed = onefile({"list", (dir / "build" / "out" / "Sample.exe").string(), "--json"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    nlohmann::json listing = nlohmann::json::parse(listed.output);
    EXPECT_EQ(listing["subsystem"], "console");
    EXPECT_EQ(listing["check"], "quick");
    EXPECT_EQ(listing["progressWindow"], true);
    EXPECT_EQ(listing["removeAfterExit"], true);
    EXPECT_EQ(listing["unpackSpec"], "{TEMP}\\Sample-{PID}");
    EXPECT_EQ(listing["arguments"], nlohmann::json::array({"-v"}));
    std::vector<std::string> names;
    for (const auto &entry : listing["entries"])
        names.push_back(entry["name"]);
    // The whole list is compared, so order counts: the launched program comes first, ahead of
    // data. Neither sample.pdb nor anything under plugins may appear, and the non-ASCII names must
    // come through unchanged.
    EXPECT_EQ(names, (std::vector<std::string>{"sample.exe", "data\\config\\settings.txt",
                                                "data\\ünïcode\\naïve.txt"}));
}

// The CMake page's example, as it stands there, packs an application that
// has what it names without a single warning.
TEST(Install, TheCMakePagesExamplePacksWithoutAWarning)
{
    std::string page = readFile(fs::path(ONEFILE_SOURCE_DIR) / "docs" / "cmake.md");
    size_t start = page.find("    find_package(onefile 1.0 REQUIRED)");
    size_t end = page.find("DEPENDS myapp)", start);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string example;
    std::istringstream lines(page.substr(start, end - start) + "DEPENDS myapp)\n");
    for (std::string line; std::getline(lines, line);)
        example += line.substr(std::min<size_t>(4, line.size())) + "\n";

    fs::path prefix = installedPrefix("install-cmake-page");
    fs::path dir = scratchDirectory("install-cmake-page-project");
    fs::path app = dir / "app";
    fs::copy(fs::path(ONEFILE_BINARY_DIR) / "share" / "onefile" / "sample-app", app, fs::copy_options::recursive);
    fs::rename(app / "sample.exe", app / "MyApp.exe");
    writeFile(app / "MyApp.pdb", "debug");
    writeFile(app / "app.js", "console.log('hi')");
    writeFile(app / "node_modules" / "left-pad" / "test" / "index.js", "test");
    writeFile(dir / "project" / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(readme NONE)\n"
              "add_custom_target(myapp COMMAND ${CMAKE_COMMAND} -E copy_directory \"" + app.string() +
                  "\" ${CMAKE_BINARY_DIR}/dist)\n" + example);
    std::string path = "PATH=" + toolFreePath({"cmake", "make"}).string();
    HostResult configured = runHost({"/usr/bin/env", path, "cmake", "-G", "Unix Makefiles", "-S",
                                     (dir / "project").string(), "-B", (dir / "build").string(),
                                     "-DCMAKE_PREFIX_PATH=" + prefix.string()});
    ASSERT_EQ(configured.status, 0) << configured.output << example;
    HostResult built = runHost({"/usr/bin/env", path, "cmake", "--build", (dir / "build").string()});
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("packed "), std::string::npos) << built.output;
    EXPECT_EQ(built.output.find("onefile: warning"), std::string::npos) << built.output << example;
    HostResult listed = onefile({"list", (dir / "build" / "MyApp-onefile.exe").string()});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find(".pdb"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("index.js"), std::string::npos) << listed.output;
}

// The tool is one file on each system: the Linux one needs only glibc, the
// Windows one only what every Windows has.
TEST(Install, EachToolNeedsOnlyItsSystem)
{
#ifdef ONEFILE_SANITIZED
    // GTEST_SKIP returns from the test, so nothing below runs in a sanitized build.
    GTEST_SKIP() << "the sanitizers' runtimes are libraries of their own";
#endif
    struct {
        fs::path tool;
        // The command without its last argument; the loop appends the tool's path to a copy.
        std::vector<std::string> argv;
        std::string marker;  // the line that names a library
        // Names are compared exactly, case included. The list is a limit, not a requirement: a
        // tool may need fewer.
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
            // Takes what follows the marker and its blanks: "  NEEDED      libc.so.6" gives
            // "libc.so.6".
            std::string name = line.substr(line.find_first_not_of(" \t", at + c.marker.size()));
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), name), c.allowed.end()) << name;
            libraries++;
        }
        // At least one library must be seen, or a dump in which the marker never matched would
        // pass as a tool that needs nothing.
        EXPECT_GT(libraries, 0);
    }
}

// scripts/demo with this build: the first start writes every file of the
// application and the second none, counted as the application's files
// (the launcher's own record and in-use file are named apart).
TEST(Install, TheDemoCountsTheApplicationsFiles)
{
    fs::path dir = scratchDirectory("install-demo");
    for (const char *name : {"bin", "share"})
        fs::create_directory_symlink(fs::path(ONEFILE_BINARY_DIR) / name, dir / name);
    const char *prefix = std::getenv("ONEFILE_WINEPREFIX");
    fs::create_directory_symlink(prefix ? fs::path(prefix) : fs::path(ONEFILE_BINARY_DIR) / "wine", dir / "wine");
    // Wine stays up for the other tests.
    writeFile(dir / "wine-run", "#!/bin/sh\n[ \"$1\" = --stop ] && exit 0\nexec '" ONEFILE_BINARY_DIR "/wine-run' \"$@\"\n");
    fs::permissions(dir / "wine-run", fs::perms::owner_all);
    HostResult demo = runHost({"sh", ONEFILE_SOURCE_DIR "/scripts/demo", dir.string()});
    ASSERT_EQ(demo.status, 0) << demo.output;
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dir / "share" / "onefile" / "sample-app"))
        files += entry.is_regular_file();
    std::string of = " of " + std::to_string(files) + "\n";
    EXPECT_NE(demo.output.find("-- exit status 0; the application's files written by this start: " +
                               std::to_string(files) + of),
              std::string::npos)
        << demo.output;
    EXPECT_NE(demo.output.find("-- exit status 0; the application's files written by this start: 0" + of),
              std::string::npos)
        << demo.output;
    size_t listed = demo.output.find("== The application's files the launcher unpacked");
    ASSERT_NE(listed, std::string::npos) << demo.output;
    EXPECT_EQ(demo.output.find("\n   .onefile-", listed), std::string::npos) << demo.output.substr(listed);
}
