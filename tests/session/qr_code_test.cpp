/*
 * Checks the QR picture in two ways: by single pixels, whose places follow from the scale and the
 * quiet zone, and by writing it as a PGM file that the separate program zbarimg reads back. The
 * second way needs that program and is skipped without it.
 */
#include "session/pairing/qr_code.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace orvia {
namespace {

// Returns what the command printed. Empty means either that it did not start or that it printed
// nothing, which callers cannot tell apart. The pointer's deleter closes the pipe on return.
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
}

TEST(QrCode, DrawsModulesAtTheScaleWithAQuietZone) {
    const auto image = makeQrCode("orvia://pair?data=abc", 6);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, image->height);
    EXPECT_EQ(image->width % 6, 0);
    EXPECT_EQ(image->at(0, 0), 255);            // quiet zone
    // The quiet zone is 4 modules of 6 pixels, so the first module covers pixels 24 to 29. This
    // line and the next test its two opposite corners.
    EXPECT_EQ(image->at(4 * 6, 4 * 6), 0);      // top-left finder pattern
    EXPECT_EQ(image->at(4 * 6 + 5, 4 * 6 + 5), 0);
    EXPECT_FALSE(makeQrCode(""));
    EXPECT_FALSE(makeQrCode(std::string(8000, 'x')));  // beyond the largest version at level M
}

// An independent decoder reads the picture back to exactly the text.
TEST(QrCode, DecodesBackToTheInvitationText) {
    if (run("command -v zbarimg").empty()) GTEST_SKIP() << "zbarimg is not installed";
    const std::string text =
        "orvia://pair?data=eyJob3N0IjoiMTkyLjE2OC4xLjIwIiwicG9ydCI6NDc0NzAsInBpbiI6ImFiY2RlZjAxMjM0NTY3ODkiLCJ0b2tlbiI6"
        "Ik1ZK3Rva2VuL3dpdGg9cGFkZGluZz09IiwiZXhwaXJlcyI6ODIwMDAwMDAwLjV9";
    const auto image = makeQrCode(text);
    ASSERT_TRUE(image);
    const auto path = std::filesystem::temp_directory_path() / ("orvia-qr-" + std::to_string(getpid()) + ".pgm");
    {
        const auto bytes = encodePgm(*image);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    const auto decoded = run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path.string() + "' 2>/dev/null");
    std::filesystem::remove(path);
    EXPECT_EQ(decoded, text + "\n");
}

}  // namespace
}  // namespace orvia
