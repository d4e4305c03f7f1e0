/*
 * Each case passes the text of a user-dirs file and a fixed home to downloadDirectoryFromUserDirs
 * and compares the optional path that comes back.
 */
#include "platform/posix/downloads_directory.hpp"

#include <gtest/gtest.h>

namespace orvia {
namespace {

TEST(DownloadsDirectory, ReadsTheXdgEntry) {
    const std::filesystem::path home = "/home/ada";
    struct Case {
        const char* text;
        std::optional<std::filesystem::path> expected;
    };
    // Paths compare element by element, so `$HOME/a/../Downloads` has to come back already
    // normalised. `$HOME/` names the home itself and yields nothing.
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "/home/ada/Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
        {"  XDG_DOWNLOAD_DIR=\"$HOME/a/../Downloads\"  \r\n", "/home/ada/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},  // switched off
        {"XDG_DOWNLOAD_DIR=\"relative/path\"", std::nullopt},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/Old\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloadDirectoryFromUserDirs(c.text, home), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace orvia
