/*
 * Checks that X11Permissions reports a grant only while its display answers and the JSON grants
 * file records it as true. Each test has its own temporary configuration folder, and it either
 * writes the file by hand or lets a request write it, then asks the object again. Tests that only
 * need a working display share one server, and the test that stops its server starts its own.
 */
#include "platform/x11/x11_permissions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

class X11PermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is built; neither file nor folder exists until a test or a request makes
        // them.
        grants_ = config_ / "orvia" / "permissions.json";
    }

    // Replaces the whole file. The folders come first because a stream does not create them, and
    // the temporary stream is closed before the call returns.
    void writeGrants(const std::string& text) {
        fs::create_directories(grants_.parent_path());
        std::ofstream(grants_) << text;
    }

    // The server starts on the first call and then serves the later tests in this process, so no
    // test may stop it. Call it only after available() has been checked.
    static testing::VirtualDisplay& display() {
        static auto shared = std::make_unique<testing::VirtualDisplay>();
        return *shared;
    }

    testing::TemporaryFolder configFolder_{"orvia-permissions"};
    fs::path config_ = configFolder_.path();
    fs::path grants_;
};

TEST_F(X11PermissionsTest, DefaultFileFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards saved
    // only tells whether the variable was set at all, so that it can be unset again instead of
    // left empty.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    const auto path = PermissionGrantsFile::defaultPath();
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    // The home folder differs between machines, so only the end of this path is checked below.
    const auto fallback = PermissionGrantsFile::defaultPath();
    if (saved) ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(path, grants_);
    EXPECT_EQ(fallback.filename(), "permissions.json");
    EXPECT_EQ(fallback.parent_path().parent_path().filename(), ".config");
}

TEST_F(X11PermissionsTest, WithoutADisplayNothingIsGranted) {
    // Both grants are on record, so only the lack of a display can explain the refusals.
    writeGrants(R"({"screenRecording": true, "accessibility": true})");
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    ::unsetenv("DISPLAY");
    X11Permissions fromEnvironment(grants_);
    EXPECT_FALSE(fromEnvironment.screenRecordingGranted());
    EXPECT_FALSE(fromEnvironment.accessibilityGranted());
    if (saved) ::setenv("DISPLAY", previous.c_str(), 1);

    X11Permissions unreachable(grants_, ":4242");
    EXPECT_FALSE(unreachable.screenRecordingGranted());
    EXPECT_FALSE(unreachable.accessibilityGranted());
}

TEST_F(X11PermissionsTest, OnADisplayTheRecordedGrantsDecide) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        const char* file;  // nullptr: no file
        bool screenRecording;
        bool accessibility;
    };
    // Only a JSON true counts, so the string "yes" grants nothing. A file cut short grants nothing
    // either, even though its one entry is readable.
    const Case cases[] = {
        {nullptr, false, false},
        {R"({})", false, false},
        {R"({"screenRecording": true})", true, false},
        {R"({"accessibility": true})", false, true},
        {R"({"screenRecording": true, "accessibility": true})", true, true},
        {R"({"screenRecording": false, "accessibility": "yes"})", false, false},
        {R"({"screenRecording": true)", false, false},  // malformed
        {R"([true])", false, false},
    };
    for (const auto& c : cases) {
        // Clears what the previous row wrote; removing a file that is not there is no error.
        fs::remove(grants_);
        if (c.file) writeGrants(c.file);
        X11Permissions permissions(grants_, display().name());
        EXPECT_EQ(permissions.screenRecordingGranted(), c.screenRecording) << (c.file ? c.file : "no file");
        EXPECT_EQ(permissions.accessibilityGranted(), c.accessibility) << (c.file ? c.file : "no file");
    }
}

TEST_F(X11PermissionsTest, ADisplayThatGoesAwayIsNoLongerGranted) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    writeGrants(R"({"screenRecording": true, "accessibility": true})");
    testing::VirtualDisplay display;
    X11Permissions permissions(grants_, display.name());
    EXPECT_TRUE(permissions.screenRecordingGranted());
    EXPECT_TRUE(permissions.accessibilityGranted());
    // The number stays the display's, so no server of another test answers.
    display.stopServer();
    // The same object must notice the loss, so the answers from before cannot simply be kept.
    EXPECT_FALSE(permissions.screenRecordingGranted());
    EXPECT_FALSE(permissions.accessibilityGranted());
}

TEST_F(X11PermissionsTest, RequestsRecordTheGrantPrivatelyAndKeepOtherKeys) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    X11Permissions permissions(grants_, display().name());
    permissions.requestAccessibility();
    EXPECT_TRUE(permissions.accessibilityGranted());
    EXPECT_FALSE(permissions.screenRecordingGranted());

    // Adds a key this class does not know, which the next request must carry over while it adds
    // its own grant.
    writeGrants(R"({"accessibility": true, "later": 1})");
    permissions.requestScreenRecording();
    EXPECT_TRUE(permissions.screenRecordingGranted());
    EXPECT_TRUE(permissions.accessibilityGranted());
    std::ifstream file(grants_);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The text is compared exactly: keys in alphabetical order, no spaces and no final line break.
    EXPECT_EQ(text, R"({"accessibility":true,"later":1,"screenRecording":true})");

    struct stat info {};
    ASSERT_EQ(::stat(grants_.c_str(), &info), 0);
    // Rewriting the file by hand above kept its mode and its folder's, so these are still the
    // modes set by the first request.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(grants_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : fs::directory_iterator(grants_.parent_path()))
        EXPECT_EQ(entry.path().filename(), "permissions.json");  // no temporary left
}

TEST_F(X11PermissionsTest, AGrantThatCannotBeWrittenIsLoggedAndNotGranted) {
    // A plain file in the folder's place makes the write fail whatever rights the user running the
    // tests has.
    std::ofstream(config_ / "blocker") << "a file where the folder should be";
    const auto grants = config_ / "blocker" / "permissions.json";
    std::vector<std::string> lines;
    // The sink refers to the local lines, so the previous one must be put back before this test
    // ends.
    const auto previousSink = setLogSink([&](const LogRecord& record) { lines.emplace_back(record.message); });
    X11Permissions permissions(grants, ":4242");
    permissions.requestScreenRecording();
    setLogSink(previousSink);
    EXPECT_EQ(lines.size(), 1u);
    // Asks the file directly, because without a reachable display X11Permissions would refuse in
    // any case.
    EXPECT_FALSE(PermissionGrantsFile(grants).granted(PermissionGrantsFile::screenRecording));
}

}  // namespace
}  // namespace orvia
