/*
 * Checks how expandPathSpec turns a template such as {TEMP}\x into a path, and what it leaves in
 * the buffer on failure. PathSpec tests install a table of fake system calls in pathSystemCalls;
 * the fakes answer from one global record, which a test edits before expanding. Some placeholders
 * keep their value in process-wide environment variables, so that fixture clears them before and
 * after each test. The RandomText tests call the generator and encoder directly with fixed input.
 * The last fixture installs the real system calls and compares results with the user's own
 * environment.
 */
#include "paths/path_spec.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "paths/environment.h"
#include "paths/path_system.h"
#include "paths/random_text.h"

// What the fake system reports. A null module path makes the module query
// fail; a null temp path makes the temp query fail.
struct FakeSystem {
    const wchar_t *temp;
    const wchar_t *module;
    const wchar_t *profile;
    const wchar_t *localAppData;
    // The fake folder query copies a path out for S_OK alone; other codes leave the caller's
    // buffer untouched.
    HRESULT folderResult;
    DWORD processId;
    LONGLONG counter;
    ULONGLONG fileTime;
    // Counts calls of the fake counter, so a test can tell a reused random text from a new one.
    int counterReads;
};

// Global because the fakes are plain function pointers with system signatures, which leave no room
// for a context argument.
static FakeSystem fake;

// The values exercise specific rules: the temp path ends in a backslash that must be trimmed, and
// the upper-case .EXE must still count as an extension.
static const FakeSystem defaultFake = {
    L"C:\\Temp\\", L"C:\\Apps\\Tool.EXE", L"C:\\Users\\ann", L"C:\\Users\\ann\\AppData\\Local",
    S_OK,          4242,                  0x0123456789ABCDEFLL, 133000000000000420ULL, 0,
};

// Behaves as the system does: nothing written when the path does not fit,
// the needed size (terminator included) returned instead.
static DWORD WINAPI fakeTempPath(DWORD size, LPWSTR buffer)
{
    if (fake.temp == nullptr)
        return 0;
    DWORD length = (DWORD)wcslen(fake.temp);
    // With the default path of 8 units, a size of 9 succeeds and returns 8, while a size of 6
    // writes nothing and returns 9.
    if (length + 1 > size)
        return length + 1;
    wcscpy(buffer, fake.temp);
    return length;
}

// Cuts the path to fit and returns the size, as the system does.
static DWORD WINAPI fakeModuleFileName(HMODULE module, LPWSTR path, DWORD size)
{
    if (fake.module == nullptr || module != nullptr)
        return 0;
    DWORD length = (DWORD)wcslen(fake.module);
    DWORD copied = length < size ? length : size - 1;
    wmemcpy(path, fake.module, copied);
    path[copied] = 0;
    return length < size ? length : size;
}

// Answers only the lookup the expansion must make: no window, no token, the
// current path of the profile or the local application data.
static HRESULT WINAPI fakeFolderPath(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    // An unexpected argument comes back as an error, which makes the expansion fail and so shows
    // up in the test that asked for the folder.
    if (window != nullptr || token != nullptr || flags != SHGFP_TYPE_CURRENT)
        return E_INVALIDARG;
    const wchar_t *value = folder == CSIDL_PROFILE ? fake.profile : folder == CSIDL_LOCAL_APPDATA ? fake.localAppData : nullptr;
    if (value == nullptr)
        return E_INVALIDARG;
    if (fake.folderResult == S_OK)
        wcscpy(path, value);
    return fake.folderResult;
}

static DWORD WINAPI fakeProcessId(void)
{
    return fake.processId;
}

static BOOL WINAPI fakeCounter(LARGE_INTEGER *counter)
{
    fake.counterReads++;
    counter->QuadPart = fake.counter;
    return TRUE;
}

static void WINAPI fakeFileTime(LPFILETIME time)
{
    // The cast keeps the low 32 bits; the shift below supplies the upper half.
    time->dwLowDateTime = (DWORD)fake.fileTime;
    time->dwHighDateTime = (DWORD)(fake.fileTime >> 32);
}

// The initialisers are positional, so their order must match the members of PathSystemCalls.
static const PathSystemCalls fakeCalls = {fakeTempPath,  fakeModuleFileName, fakeFolderPath,
                                          fakeProcessId, fakeCounter,        fakeFileTime};

// Variables through which values are preset or remembered. One left set would change the result of
// a later test in the same process.
static const char *const sharedVariables[] = {"TAMRIX_ONEFILE_PARENT", "TAMRIX_ONEFILE_RANDOM",
                                              "TAMRIX_ONEFILE_TIME_US", "TAMRIX_ONEFILE_START"};

static std::wstring valueOf(const char *name)
{
    wchar_t *value = getEnvironmentValue(name);
    std::wstring text = value ? value : L"<none>";
    free(value);
    return text;
}

class PathSpec : public testing::Test {
protected:
    void SetUp() override
    {
        // Copying the whole record also sets counterReads back to zero.
        fake = defaultFake;
        pathSystemCalls = fakeCalls;
        clearSharedVariables();
    }
    void TearDown() override
    {
        // The table is global, so the real calls are put back for tests outside this fixture.
        pathSystemCalls = systemPathCalls;
        clearSharedVariables();
    }
    static void clearSharedVariables()
    {
        for (const char *name : sharedVariables)
            setEnvironmentValue(name, nullptr);
    }
};

// The text is kept even when the result is false, because tests also check what was written before
// the failure.
struct Expanded {
    bool result;
    std::wstring text;
};

// The size counts the terminator and must be at least 1. Filling with # instead of zeros means the
// terminator has to come from expandPathSpec itself, on failure too, for the text to be read back
// correctly.
static Expanded expand(const std::wstring &spec, size_t size = 4096)
{
    std::vector<wchar_t> output(size, L'#');
    bool result = expandPathSpec(output.data(), spec.c_str(), size);
    return {result, output.data()};
}

// An empty module string stands for a failing module query, whereas an empty profile string is
// passed on as an empty path.
struct ExpandCase {
    const wchar_t *spec;
    size_t size;
    bool result;
    const wchar_t *text;
    const wchar_t *module;   // null: the default C:\Apps\Tool.EXE
    const wchar_t *profile;  // null: the default C:\Users\ann
};

static const ExpandCase expandCases[] = {
    // The grammar.
    {L"", 4096, true, L"", nullptr, nullptr},
    {L"{TEMP", 4096, true, L"", nullptr, nullptr},
    {L"abc{TEMP", 4096, true, L"abc", nullptr, nullptr},
    {L"{program_dir}\\x", 4096, true, L"C:\\Apps\\x", nullptr, nullptr},
    {L"{Cache_Dir}", 4096, true, L"C:\\Users\\ann\\AppData\\Local", nullptr, nullptr},
    {L"a{}", 4096, false, L"a", nullptr, nullptr},
    {L"a{ TEMP}b", 4096, false, L"a", nullptr, nullptr},
    {L"a{TEMPX}", 4096, false, L"a", nullptr, nullptr},
    {L"{A{TEMP}", 4096, true, L"C:\\Temp", nullptr, nullptr},
    {L"a}b", 4096, false, L"a", nullptr, nullptr},
    {L"{TEMP}}", 4096, false, L"C:\\Temp", nullptr, nullptr},
    // Literals and the buffer's end.
    {L"abcdef", 4, false, L"abc", nullptr, nullptr},
    {L"abc", 4, true, L"abc", nullptr, nullptr},
    {L"", 1, true, L"", nullptr, nullptr},
    {L"a", 1, false, L"", nullptr, nullptr},
    {L"{PRODUCT}x", 5, false, L"Vexa", nullptr, nullptr},
    // The launcher's own path.
    {L"{PROGRAM}", 4096, true, L"C:\\Apps\\Tool.EXE", nullptr, nullptr},
    {L"{PROGRAM_BASE}", 4096, true, L"C:\\Apps\\Tool", nullptr, nullptr},
    {L"{PROGRAM_DIR}", 4096, true, L"C:\\Apps", nullptr, nullptr},
    {L"{PROGRAM_DIR}|{PROGRAM_BASE}", 4096, true, L"C:|C:\\Tool", L"C:\\Tool.exe", nullptr},
    {L"{PROGRAM_DIR}|{PROGRAM_BASE}", 4096, true, L"Tool.exe|Tool", L"Tool.exe", nullptr},
    {L"{PROGRAM_DIR}|{PROGRAM_BASE}", 4096, true, L"C:/Apps/Tool.exe.bak|C:/Apps/Tool.exe.bak",
     L"C:/Apps/Tool.exe.bak", nullptr},
    {L"{PROGRAM_BASE}|{PROGRAM_BASE}", 4096, true, L"exe|exe", L"exe", nullptr},
    {L"{PROGRAM_BASE}", 4096, true, L"", L".ExE", nullptr},
    {L"x{PROGRAM}", 4096, false, L"x", L"", nullptr},
    {L"x{PROGRAM_DIR}", 4096, false, L"x", L"", nullptr},
    // A module path cut short to fit is used as it was cut.
    {L"ab{PROGRAM}", 11, true, L"abC:\\Apps\\", nullptr, nullptr},
    {L"ab{PROGRAM_DIR}", 11, true, L"abC:\\Apps", nullptr, nullptr},
    {L"ab{PROGRAM}c", 11, false, L"abC:\\Apps\\", nullptr, nullptr},
    // Backslashes at the end of folder values, and only there.
    {L"{TEMP}\\x", 4096, true, L"C:\\Temp\\x", nullptr, nullptr},
    {L"{HOME}\\x", 4096, true, L"C:\\Users\\ann\\x", nullptr, L"C:\\Users\\ann\\\\"},
    {L"{HOME}\\\\", 4096, true, L"C:\\Users\\ann\\\\", nullptr, nullptr},
    {L"C:\\{HOME}", 4096, true, L"C:", nullptr, L""},
    {L"\\\\{HOME}x", 4096, true, L"x", nullptr, L""},
    {L"C:\\{PROGRAM}", 4096, true, L"C:\\Apps\\", L"Apps\\", nullptr},
    // Build configuration.
    {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{product_version}", 4096, true,
     L"Tamrix|Vexa|1.0.12.0|1.0.12.0|1.0.12.0", nullptr, nullptr},
    {L"{COMPANY}", 7, true, L"Tamrix", nullptr, nullptr},
};

TEST_F(PathSpec, ExpandsLiteralsAndPlaceholdersAsTabled)
{
    for (const ExpandCase &c : expandCases) {
        // The cases share one body, so the trace names the spec and size of the row that failed.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.spec)) + " size " + std::to_string(c.size));
        // Null picks the default, an empty string becomes the null that makes the query fail, and
        // other text is used as given.
        fake.module = c.module != nullptr ? (c.module[0] != 0 ? c.module : nullptr) : defaultFake.module;
        fake.profile = c.profile != nullptr ? c.profile : defaultFake.profile;
        Expanded e = expand(c.spec, c.size);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.text, c.text);
    }
}

TEST_F(PathSpec, FailedFolderAndTempQueriesReturnFalseWithTheTextSoFar)
{
    // S_FALSE passes the SUCCEEDED macro although no path was written, so the expansion has to
    // insist on S_OK.
    const HRESULT failures[] = {E_FAIL, S_FALSE};
    for (HRESULT failure : failures) {
        fake.folderResult = failure;
        // The literal backslash survives here: trimming belongs to a folder value that was
        // obtained, not to a failed query.
        EXPECT_EQ(expand(L"a\\{HOME}").text, L"a\\");
        EXPECT_FALSE(expand(L"a\\{HOME}").result);
        EXPECT_FALSE(expand(L"{CACHE_DIR}").result);
    }
    fake.temp = nullptr;
    Expanded failed = expand(L"a\\{TEMP}");
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.text, L"a\\");

    fake.temp = defaultFake.temp;  // 8 units and the terminator in a free space of 6
    // The fake answers 9 here, not 0, so a check for zero alone would take the untouched buffer
    // for a path.
    Expanded tooLong = expand(L"{TEMP}", 6);
    EXPECT_FALSE(tooLong.result);
    EXPECT_EQ(tooLong.text, L"");
}

// The name scratch holds 1023 units; longer names must neither match nor
// spill, and a brace after them still starts a fresh name.
TEST_F(PathSpec, OverlongNamesFailWithoutLeavingTheirScratch)
{
    // Exactly fills the scratch, so this is the boundary case; the 5000-unit name goes well past
    // it.
    const std::wstring longest(1023, L'A');
    const std::wstring tooLong(5000, L'A');
    EXPECT_FALSE(expand(L"x{" + longest + L"}").result);
    Expanded overlong = expand(L"x{" + tooLong + L"}");
    EXPECT_FALSE(overlong.result);
    EXPECT_EQ(overlong.text, L"x");
    EXPECT_EQ(expand(L"x{" + tooLong + L"{TEMP}").text, L"xC:\\Temp");
    // An unclosed name is dropped with success whatever its length.
    EXPECT_TRUE(expand(L"x{" + tooLong).result);
    // The second brace must reset the position in the scratch, or PRODUCT would be added behind
    // the 1022 units already there.
    EXPECT_EQ(expand(L"{TEMP}" + std::wstring(L"{") + tooLong.substr(0, 1022) + L"{PRODUCT}").text, L"C:\\TempVexa");
}

// Values appended from a string abort when they do not fit, unlike literals and the TEMP query,
// which return false. EXPECT_EXIT runs the statement in a child process, so the abort does not end
// the test run; 3 is the exit code of abort in the Windows C runtime.
TEST_F(PathSpec, AppendedValuesThatDoNotFitAbort)
{
    // "Tamrix" has 6 units: a free space of 6 leaves no room for the terminator.
    EXPECT_EXIT(expand(L"{COMPANY}", 6), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(expand(L"ab{VERSION}", 10), testing::ExitedWithCode(3), "");
    // C:\Users\ann has 12 units and would need a size of 13.
    EXPECT_EXIT(expand(L"{HOME}", 12), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(expand(L"{PID}", 4), testing::ExitedWithCode(3), "");  // 4242 printed
    EXPECT_EXIT(expand(L"{RANDOM}", 11), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(expand(L"{TIME_US}", 6), testing::ExitedWithCode(3), "");
}

TEST_F(PathSpec, ProcessIdComesFromTheParentVariableWhenSet)
{
    EXPECT_EQ(expand(L"{PID}").text, L"4242");
    // An empty parent value counts as not set, so the process's own id is used.
    setEnvironmentValue("TAMRIX_ONEFILE_PARENT", L"");
    EXPECT_EQ(expand(L"{PID}").text, L"4242");
    // The leading zero must survive, which shows the digits are copied as text and not converted
    // to a number and back.
    setEnvironmentValue("TAMRIX_ONEFILE_PARENT", L"0917");
    EXPECT_EQ(expand(L"{pid}-{PID}").text, L"0917-0917");

    // A value with anything but digits aborts instead of returning false; the minus sign below is
    // refused as well.
    setEnvironmentValue("TAMRIX_ONEFILE_PARENT", L"12a");
    EXPECT_EXIT(expand(L"{PID}"), testing::ExitedWithCode(3), "");
    setEnvironmentValue("TAMRIX_ONEFILE_PARENT", L"-12");
    EXPECT_EXIT(expand(L"{PID}"), testing::ExitedWithCode(3), "");
}

TEST(RandomText, SeedOneGivesTheKnownBytesAndText)
{
    unsigned char bytes[randomByteCount];
    generateRandomBytes(1, bytes);
    const unsigned char expected[randomByteCount] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), std::vector<unsigned char>(expected, expected + 8));

    wchar_t text[randomTextLength + 1];
    makeRandomText(1, text);
    EXPECT_STREQ(text, L"IQHFT9HQGrI");
    makeRandomText(0, text);  // zero would stay zero forever; it runs as 1
    EXPECT_STREQ(text, L"IQHFT9HQGrI");
}

// Eight bytes are 64 bits: ten groups of six, high bits first, and four bits left over. Two zero
// bits complete the last group, so for all ones it is 111100, or 60, which the alphabet writes as
// 8.
TEST(RandomText, EncodingUsesTheUrlAlphabetAndPadsTheLastCharacter)
{
    const unsigned char ones[randomByteCount] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The first three bytes form four groups of 62, each written as a hyphen, the character that
    // replaces the plus sign of ordinary Base64.
    const unsigned char mixed[randomByteCount] = {0xFB, 0xEF, 0xBE, 0x00, 0x00, 0x00, 0x00, 0x0F};
    wchar_t text[randomTextLength + 1];
    encodeRandomBytes(ones, text);
    EXPECT_STREQ(text, L"__________8");
    encodeRandomBytes(mixed, text);
    EXPECT_STREQ(text, L"----AAAAAA8");
}

TEST_F(PathSpec, RandomIsMadeOnceStoredAndReused)
{
    Expanded first = expand(L"{RANDOM}|{random}");
    ASSERT_TRUE(first.result);
    // Two texts of 11 characters and the bar make 23. Stopping here on a mismatch protects the
    // substr calls below, which throw when the start lies past the end.
    ASSERT_EQ(first.text.size(), 23u);
    std::wstring text = first.text.substr(0, 11);
    EXPECT_EQ(first.text.substr(12), text);
    EXPECT_EQ(text.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::wstring::npos);
    EXPECT_EQ(valueOf("TAMRIX_ONEFILE_RANDOM"), text);
    EXPECT_EQ(fake.counterReads, 1);

    // The counter now differs, yet the text must stay the same and the counter must not be read
    // again.
    fake.counter++;
    EXPECT_EQ(expand(L"{RANDOM}").text, text);
    EXPECT_EQ(fake.counterReads, 1);

    // A preset value is used as it stands, even when it is shorter than a generated one.
    setEnvironmentValue("TAMRIX_ONEFILE_RANDOM", L"abc");
    EXPECT_EQ(expand(L"{RANDOM}").text, L"abc");
}

TEST_F(PathSpec, TimesAreReadOnceEachAndStored)
{
    // 133000000000000420 hundred-nanosecond units: 42 microseconds into the second.
    EXPECT_EQ(expand(L"{TIME_US}").text, L"000042");
    EXPECT_EQ(valueOf("TAMRIX_ONEFILE_TIME_US"), L"000042");
    // TIME_US has been stored by now but TIME has not, so the next expansion must read the clock
    // afresh and see the later time.
    fake.fileTime += 10 * 1000 * 250;  // a quarter second later
    EXPECT_EQ(expand(L"{TIME}").text, L"133000000002500420");
    EXPECT_EQ(valueOf("TAMRIX_ONEFILE_START"), L"133000000002500420");
    // One microsecond more; both values are stored by now, so neither may move.
    fake.fileTime += 10;
    EXPECT_EQ(expand(L"{time}.{time_us}").text, L"133000000002500420.000042");

    // Preset values are taken as they are, and neither is made from the other.
    clearSharedVariables();
    setEnvironmentValue("TAMRIX_ONEFILE_START", L"not a number");
    // The clock stands at 133000000002500430. Its remainder within the second is 2500430 units, or
    // 250043 microseconds, so TIME_US comes from the clock and not from the preset TIME.
    EXPECT_EQ(expand(L"{TIME}|{TIME_US}").text, L"not a number|250043");
}

// The real queries of the Wine prefix, and that they keep to the free space.
class PathSpecOnThisSystem : public testing::Test {
protected:
    // Needs no TearDown, as this is the same table that PathSpec puts back.
    void SetUp() override { pathSystemCalls = systemPathCalls; }
};

// The buffer starts zeroed, so a variable that is not set reads as an empty string.
static std::wstring environmentText(const wchar_t *name)
{
    wchar_t value[4096] = {0};
    GetEnvironmentVariableW(name, value, 4096);
    return value;
}

TEST_F(PathSpecOnThisSystem, FoldersAreTheProfileAppDataAndTempOfTheUser)
{
    // The system's temp query looks at TMP before the other variables. Trailing backslashes are
    // removed to match what the expansion does to folder values.
    std::wstring temp = environmentText(L"TMP");
    while (!temp.empty() && temp.back() == L'\\')
        temp.pop_back();
    EXPECT_EQ(expand(L"{HOME}").text, environmentText(L"USERPROFILE"));
    EXPECT_EQ(expand(L"{CACHE_DIR}").text, environmentText(L"LOCALAPPDATA"));
    EXPECT_EQ(expand(L"{TEMP}").text, temp);
    // Without this, an unset TMP and an empty expansion would agree and the comparison above would
    // prove nothing.
    EXPECT_FALSE(temp.empty());

    // A parent id inherited from the environment would otherwise replace the real process id.
    setEnvironmentValue("TAMRIX_ONEFILE_PARENT", nullptr);
    EXPECT_EQ(expand(L"{PID}").text, std::to_wstring(GetCurrentProcessId()));
}

TEST_F(PathSpecOnThisSystem, InPlaceQueriesStayInsideTheFreeSpace)
{
    wchar_t full[4096];
    ASSERT_TRUE(expandPathSpec(full, L"{PROGRAM}", 4096));
    // The path must be longer than the space offered below, or nothing would be cut and the
    // expected prefix would be wrong.
    ASSERT_GT(wcslen(full), 8u);

    // Larger than the sizes passed in, so a write past the stated size lands in the # filling and
    // is seen.
    wchar_t output[16];
    wmemset(output, L'#', 16);
    // "ab" leaves 6 of the 8 units: five for the cut path and one for the terminator.
    EXPECT_TRUE(expandPathSpec(output, L"ab{PROGRAM}", 8));
    EXPECT_EQ(std::wstring(output), L"ab" + std::wstring(full).substr(0, 5));
    EXPECT_EQ(std::wstring(output + 8, 8), std::wstring(8, L'#'));

    wmemset(output, L'#', 16);
    // Two units remain after "ab", too few for a temp path, so the terminator must still follow
    // "ab" and nothing may be written from the fifth unit on.
    EXPECT_FALSE(expandPathSpec(output, L"ab{TEMP}", 4));
    EXPECT_STREQ(output, L"ab");
    EXPECT_EQ(std::wstring(output + 4, 12), std::wstring(12, L'#'));
}
