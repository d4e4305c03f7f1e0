// The grants' watch against the real file system (inotify) and a private X
// server: each change that can alter the grants is told, with no reading on
// a clock.
#include "platform/x11/x11_grants_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/x11/permission_grants.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

class X11GrantsWatchTest : public ::testing::Test {
protected:
    // Whether a tell arrives (within a time for the kernel and the thread).
    bool told() {
        const bool arrived = waitUntil([&] { return tells.load() > 0; }, 10);
        tells = 0;
        return arrived;
    }

    testing::TemporaryFolder root{"orvia-grants-watch"};
    fs::path grants = root.path() / "config" / "orvia" / "permissions.json";
    std::atomic<int> tells{0};
};

TEST_F(X11GrantsWatchTest, EveryChangeOfTheGrantsFileIsTold) {
    X11GrantsWatch watch(grants, "");  // no display
    watch.start([this] { ++tells; });
    // Neither the file nor its folders exist yet: the nearest folder is watched.
    EXPECT_TRUE(watch.complete());

    const PermissionGrantsFile file(grants);
    file.grant(PermissionGrantsFile::accessibility);  // makes the folders, replaces the file
    EXPECT_TRUE(told()) << "made with its folders";
    file.grant(PermissionGrantsFile::screenRecording);
    EXPECT_TRUE(told()) << "replaced";
    std::ofstream(grants) << R"({"screenRecording": true})";
    EXPECT_TRUE(told()) << "written in place";
    fs::remove(grants);
    EXPECT_TRUE(told()) << "removed";

    // The folder goes and comes back: the watch follows it.
    fs::remove_all(grants.parent_path());
    EXPECT_TRUE(told()) << "folder removed";
    file.grant(PermissionGrantsFile::accessibility);
    EXPECT_TRUE(told()) << "made again";
    EXPECT_TRUE(watch.complete());

    watch.stop();
    tells = 0;
    fs::remove(grants);
    EXPECT_FALSE(waitUntil([&] { return tells.load() > 0; }, 0.3)) << "told after it stopped";
}

TEST_F(X11GrantsWatchTest, ADisplayThatGoesAwayIsTold) {
    ASSERT_TRUE(testing::VirtualDisplay::available()) << "Xvfb is not installed";
    testing::VirtualDisplay display;
    X11GrantsWatch watch(grants, display.name());
    watch.start([this] { ++tells; });
    EXPECT_TRUE(watch.displayWatched());
    display.stopServer();
    EXPECT_TRUE(told());
    EXPECT_FALSE(watch.displayWatched());
    EXPECT_TRUE(watch.complete()) << "it tries the display again itself";
}

}  // namespace
}  // namespace orvia
