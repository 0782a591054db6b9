// What users of a one-file packer expect of its output: the same bytes for the
// same inputs, an icon, a console variant, and an image that signs.
#include <gtest/gtest.h>

#include "tests/host/harness.h"

using namespace harness;

// A 1x1 32-bit icon: ICONDIR, one ICONDIRENTRY, then the DIB.
static std::string tinyIcon()
{
    std::string dib;
    auto le = [](std::string &out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out += (char)((value >> (8 * i)) & 0xFF);
    };
    le(dib, 40, 4);  // BITMAPINFOHEADER
    le(dib, 1, 4);
    le(dib, 2, 4);  // height counts the AND mask
    le(dib, 1, 2);
    le(dib, 32, 2);
    le(dib, 0, 4);
    le(dib, 8, 4);
    dib += std::string(16, '\0');
    le(dib, 0xFF3366CC, 4);  // the pixel
    le(dib, 0, 4);           // AND mask row
    std::string icon;
    le(icon, 0, 2);
    le(icon, 1, 2);
    le(icon, 1, 2);
    icon += std::string("\x01\x01\x00\x00", 4);
    le(icon, 1, 2);
    le(icon, 32, 2);
    le(icon, (uint32_t)dib.size(), 4);
    le(icon, 22, 4);
    return icon + dib;
}

static bool hasIconGroup(const fs::path &exe)
{
    HostResult listed = runHost({"wrestool", "-l", exe.string()});
    return listed.status == 0 && listed.output.find("--type=14 ") != std::string::npos;
}

TEST(Product, LinkingTheSameInputsGivesTheSameBytes)
{
    fs::path dir = scratchDirectory("product-reproducible");
    std::string payload = makePayload(entryBytes("app.exe", "MZ") + endMarker());
    fs::path first = linkLauncher(dir, payload, {"--company", "Same"}, "first.exe");
    fs::path second = linkLauncher(dir, payload, {"--company", "Same"}, "second.exe");
    EXPECT_EQ(readFile(first), readFile(second));
}

TEST(Product, AnIconGivenOnTheCommandLineLandsInTheResources)
{
    fs::path dir = scratchDirectory("product-icon");
    writeFile(dir / "app.ico", tinyIcon());
    fs::path plain = linkLauncher(dir, makePayload(endMarker()), {}, "plain.exe");
    fs::path withIcon = linkLauncher(dir, makePayload(endMarker()), {"--icon", (dir / "app.ico").string()}, "icon.exe");
    EXPECT_FALSE(hasIconGroup(plain));
    EXPECT_TRUE(hasIconGroup(withIcon));
}

TEST(Product, TheConsoleVariantIsAConsoleSubsystemProgram)
{
    fs::path dir = scratchDirectory("product-console");
    fs::path exe = linkLauncher(dir, makePayload(endMarker()), {"--console"});
    HostResult headers = runHost({"x86_64-w64-mingw32-objdump", "-p", exe.string()});
    EXPECT_NE(headers.output.find("(Windows CUI)"), std::string::npos);
    HostResult listed = onefile({"list", exe.string()});
    EXPECT_NE(listed.output.find("subsystem:    console"), std::string::npos) << listed.output;
}

TEST(Product, TheLauncherSignsAndVerifies)
{
    fs::path dir = scratchDirectory("product-sign");
    HostResult cert = runHost({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                               "/CN=onefile test signer", "-keyout", (dir / "key.pem").string(), "-out",
                               (dir / "cert.pem").string()});
    ASSERT_EQ(cert.status, 0) << cert.output;
    fs::path exe = linkLauncher(dir, makePayload(endMarker()));
    HostResult signedExe = runHost({"osslsigncode", "sign", "-certs", (dir / "cert.pem").string(), "-key",
                                    (dir / "key.pem").string(), "-n", "onefile test", "-in", exe.string(), "-out",
                                    (dir / "signed.exe").string()});
    ASSERT_EQ(signedExe.status, 0) << signedExe.output;
    HostResult verified = runHost({"osslsigncode", "verify", "-CAfile", (dir / "cert.pem").string(), "-in",
                                   (dir / "signed.exe").string()});
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The payload sits inside the image, so a signed launcher still reads back whole.
    HostResult listed = onefile({"list", (dir / "signed.exe").string()});
    EXPECT_EQ(listed.status, 0) << listed.output;
}
