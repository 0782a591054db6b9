// --progress-window packed and run: first and warm starts of a GUI and a
// console launcher run the application as without it. The window itself is
// found and its bar watched by the Windows-side test, which controls the
// input position (a real first start's length depends on the machine).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/host/harness.h"
#include "tests/noise_bytes.h"

using namespace harness;

namespace {

TEST(ProgressWindowEndToEnd, LaunchersWithTheWindowRunTheirApplicationAtFirstAndWarmStarts)
{
    fs::path directory = scratchDirectory("progress-window");
    fs::path app = directory / "app";
    fs::create_directories(app / "data");
    fs::copy_file(probeExe(), app / "probe.exe");
    writeFile(app / "data" / "noise.bin", noiseBytes(8 << 20, 3));
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "console launcher" : "GUI launcher");
        fs::path exe = directory / (console ? "console.exe" : "gui.exe");
        std::string unpacked = console ? "console-unpacked" : "gui-unpacked";
        std::vector<std::string> args = {"build", app.string(), "--launch", "probe.exe", "-o", exe.string(),
                                         "--level", "1", "--product", "Progress App", "--unpack-spec",
                                         "{PROGRAM_DIR}\\" + unpacked, "--progress-window"};
        args.push_back(console ? "--console" : "--gui");
        HostResult built = onefile(args);
        ASSERT_EQ(built.status, 0) << built.output;
        EXPECT_EQ(built.output.find("a console launcher shows no progress window") != std::string::npos, console)
            << built.output;
        EXPECT_EQ(nlohmann::json::parse(onefile({"list", exe.string(), "--json"}).output)["progressWindow"], true);
        for (int start = 0; start < 2; start++) {
            RunResult run = runLauncher(exe, "", {{"PROBE_EXIT", "4"}});
            EXPECT_EQ(run.exitCode, 4u) << run.out << run.err;
            EXPECT_EQ(readFile(directory / unpacked / "data" / "noise.bin"), noiseBytes(8 << 20, 3));
        }
    }
}

// A virtual X display of its own for one test, on a display number that
// Xvfb finds free, ended with the test.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            std::string fd = std::to_string(ready[1]);
            // -noreset: a server that resets when its last client leaves
            // writes its number again, and ends when nobody reads it.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp", (char *)nullptr);
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes the number once it listens.
        char number[16] = {};
        ssize_t count = read(ready[0], number, sizeof number - 1);
        readyPipe = ready[0];
        if (count > 0)
            name = ":" + std::string(number, number + strcspn(number, "\n"));
    }
    ~VirtualDisplay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (readyPipe >= 0)
            close(readyPipe);
    }
    std::string name;  // empty: it did not start

private:
    pid_t pid = -1;
    int readyPipe = -1;
};

// A Wine prefix of its own whose windows go to a real X display: the tests'
// prefix draws nothing (its windows exist for the tests to find, through the
// null graphics driver). Its server is started with the display and stopped
// with the test.
class X11Wine {
public:
    // `dpi`: the display's DPI as Windows' settings give it (96 is 100 %).
    X11Wine(const std::string &display, unsigned dpi) : display(display)
    {
        fs::create_directories(prefix);
        writeFile(prefix / ".null-graphics", "");  // wine-run then keeps Wine's own X11 driver
        stop();
        ok = runHost(command({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                              "/d", std::to_string(dpi), "/f"}))
                 .status == 0;
        // The desktop takes the DPI when the server starts.
        stop();
        ok = ok && runHost(command({"--start"})).status == 0;
    }
    ~X11Wine() { stop(); }
    std::vector<std::string> command(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {"env", "DISPLAY=" + display, "ONEFILE_WINEPREFIX=" + prefix.string(),
                                         (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    bool ok = false;

private:
    void stop() const { runHost({"env", "ONEFILE_WINEPREFIX=" + prefix.string(), (fs::path(ONEFILE_BINARY_DIR) / "wine-run").string(), "--stop"}); }
    const std::string display;
    const fs::path prefix = fs::path(ONEFILE_BINARY_DIR) / "wine-x11";
};

// A picture as `import` writes it in the PPM format: width, height, RGB.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    unsigned luma(int x, int y) const
    {
        const unsigned char *p = (const unsigned char *)rgb.data() + 3 * ((size_t)y * width + x);
        return (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
    }
};

Picture readPicture(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maximum = 0;
    Picture picture;
    in >> magic >> picture.width >> picture.height >> maximum;
    in.get();
    picture.rgb.resize((size_t)picture.width * picture.height * 3);
    in.read(picture.rgb.data(), (std::streamsize)picture.rgb.size());
    if (magic != "P6" || maximum != 255 || !in)
        picture.width = picture.height = 0;
    return picture;
}

// The dark pixels (text) in one band of rows of the window, and the columns
// they span.
struct Ink {
    int pixels = 0, first = -1, last = -1, top = -1, bottom = -1;
};

Ink inkIn(const Picture &picture, int left, int right, int top, int bottom)
{
    Ink ink;
    for (int y = std::max(top, 0); y < std::min(bottom, picture.height); y++)
        for (int x = std::max(left, 0); x < std::min(right, picture.width); x++)
            if (picture.luma(x, y) < 96) {
                ink.pixels++;
                ink.first = ink.first < 0 ? x : std::min(ink.first, x);
                ink.last = std::max(ink.last, x);
                ink.top = ink.top < 0 ? y : ink.top;
                ink.bottom = y;
            }
    return ink;
}

// The columns of one row in which the bar's fill colour (blue) shows.
int filledColumns(const Picture &picture, int left, int right, int y)
{
    int filled = 0;
    for (int x = std::max(left, 0); x < std::min(right, picture.width) && y >= 0 && y < picture.height; x++) {
        const unsigned char *p = (const unsigned char *)picture.rgb.data() + 3 * ((size_t)y * picture.width + x);
        filled += p[2] > p[0] + 60;
    }
    return filled;
}

struct Shown {
    long frame[4] = {}, client[4] = {}, work[4] = {};
    std::string line;
};

// Runs the scenario that holds the window on `wine`'s display, takes a
// picture of the whole screen into `screen` (PPM) and of the window's client
// area into `window` (PNG), and lets the window go.
Shown pictureOfTheWindow(const X11Wine &wine, const std::string &display, const fs::path &directory,
                         const fs::path &screen, const fs::path &window)
{
    fs::path taken = directory / "taken";
    fs::remove(taken);
    fs::path tests = fs::path(ONEFILE_TOOLS_DIR).parent_path() / "windows" / "windows_tests.exe";
    std::vector<std::string> argv = wine.command({tests.string()});
    argv.insert(argv.begin() + 1,
                {"ONEFILE_SCENARIO=progressWindowForAPicture", "ONEFILE_PICTURE_TAKEN=" + windowsPath(taken)});
    RunningHost program = startHost(argv);
    Shown shown;
    while (readHostLine(program, shown.line) && shown.line.rfind("shown ", 0) != 0) {
    }
    std::string words[3];
    std::istringstream fields(shown.line);
    fields >> words[0] >> shown.frame[0] >> shown.frame[1] >> shown.frame[2] >> shown.frame[3] >> words[1] >>
        shown.client[0] >> shown.client[1] >> shown.client[2] >> shown.client[3] >> words[2] >> shown.work[0] >>
        shown.work[1] >> shown.work[2] >> shown.work[3];
    const long *client = shown.client;
    // The window is shown before its thread has painted it and the X server
    // has drawn that: pictures are taken until its text and its bar are in
    // one, or for half a minute at the most.
    HostResult shot;
    for (int attempt = 0; attempt < 150; attempt++) {
        shot = runHost({"env", "DISPLAY=" + display, "import", "-window", "root", "-depth", "8", screen.string()});
        Picture picture = readPicture(screen);
        int height = (int)(client[3] - client[1]);
        if (shot.status == 0 && picture.width > 0 &&
            inkIn(picture, (int)client[0] + 4, (int)client[2] - 4, (int)client[1], (int)client[1] + height / 2).pixels >
                0 &&
            filledColumns(picture, (int)client[0], (int)client[2], (int)client[1] + height * 3 / 4) > 0)
            break;
        usleep(200000);
    }
    runHost({"convert", screen.string(), "-crop",
             std::to_string(client[2] - client[0]) + "x" + std::to_string(client[3] - client[1]) + "+" +
                 std::to_string(client[0]) + "+" + std::to_string(client[1]),
             window.string()});
    writeFile(taken, "");
    HostResult ended = finishHost(program, "the window's scenario", 120000);
    EXPECT_EQ(ended.status, 0) << shown.line << ended.output;
    EXPECT_EQ(shot.status, 0) << shot.output;
    EXPECT_EQ(words[2], "work") << shown.line;
    return shown;
}

// The window as a user sees it at a first start, at 100 % and at 150 %: a
// picture of the whole virtual screen shows it in the middle of the work
// area, sized for the display's DPI, with its line of text drawn above the
// bar in a font of that DPI. The pictures are kept as
// out/test-scratch/progress-picture/window-DPI.png (docs/build.md shows one).
// With no window manager on the display the caption is not drawn.
TEST(ProgressWindowPicture, TheWindowStandsInTheMiddleOfTheScreenSizedForItsDpiAndShowsWhatItDoes)
{
    fs::path directory = scratchDirectory("progress-picture");
    VirtualDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    int textHeight[2] = {};
    for (unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(std::to_string(dpi) + " DPI");
        X11Wine wine(display.name, dpi);
        ASSERT_TRUE(wine.ok);
        fs::path screen = directory / ("screen-" + std::to_string(dpi) + ".ppm");
        Shown shown = pictureOfTheWindow(wine, display.name, directory, screen,
                                         directory / ("window-" + std::to_string(dpi) + ".png"));
        const long *frame = shown.frame, *work = shown.work;
        EXPECT_NEAR((frame[0] - work[0]) - (work[2] - frame[2]), 0, 1) << shown.line;
        EXPECT_NEAR((frame[1] - work[1]) - (work[3] - frame[3]), 0, 1) << shown.line;
        EXPECT_GT(frame[0], work[0] + 100) << "not at the screen's corner: " << shown.line;
        int left = (int)shown.client[0], top = (int)shown.client[1], right = (int)shown.client[2],
            bottom = (int)shown.client[3];
        EXPECT_NEAR(right - left, 380 * (int)dpi / 96, 1) << shown.line;
        EXPECT_NEAR(bottom - top, 84 * (int)dpi / 96, 1) << shown.line;

        Picture picture = readPicture(screen);
        ASSERT_GT(picture.width, 0);
        int height = bottom - top;
        // The window's face is light, the empty screen around it dark.
        EXPECT_GT(picture.luma(left + 4, top + 4), 160u) << shown.line;
        EXPECT_LT(picture.luma(left - 20, (top + bottom) / 2), 64u) << shown.line;
        // A line of text in the upper band, across much of the window, and
        // none in the margin on its left.
        Ink text = inkIn(picture, left + 4, right - 4, top, top + height / 2);
        EXPECT_GT(text.pixels, 150) << "no text drawn";
        EXPECT_GT(text.last - text.first, (right - left) / 3) << "the text is not a line across the window";
        EXPECT_EQ(inkIn(picture, left, left + 8, top, top + height / 2).pixels, 0);
        textHeight[dpi == 144] = text.bottom - text.top + 1;
        // The bar, in the lower band, filled to where the unpacking is
        // (the scenario's 42 %) from the first picture on.
        int filled = filledColumns(picture, left, right, top + height * 3 / 4), across = right - left;
        EXPECT_NEAR((double)filled / across, 0.42, 0.08) << filled << " of " << across << " columns filled";
    }
    // The font follows the DPI: not a 96-DPI font stretched or left small.
    EXPECT_GT(textHeight[1] * 10, textHeight[0] * 13) << textHeight[0] << " and " << textHeight[1] << " pixels high";
}

}  // namespace
