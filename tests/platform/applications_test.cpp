// Applications from desktop entries, launched for real and drawn as icons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "platform/posix/spawn_launcher.hpp"
#include "platform/qt/qt_icon_renderer.hpp"
#include "services/utilities/system_utilities.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_audio_hardware.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

using testing::programExists;
using testing::runProgram;
using testing::waitUntil;
namespace fs = std::filesystem;

// Gives each test a temporary tree of entries and icons. The launcher and the icon renderer are
// the real ones; audio, file offers and playback are fakes.
class ApplicationsTest : public ::testing::Test {
protected:
    // The folders must exist before the tests write into them, as an output stream creates files
    // but not directories.
    void SetUp() override {
        fs::create_directories(root_ / "applications");
        fs::create_directories(root_ / "icons" / "hicolor" / "scalable" / "apps");
        fs::create_directories(root_ / "icons" / "hicolor" / "32x32" / "apps");
        fs::create_directories(root_ / "pixmaps");
    }

    // The stream is a temporary, so the script is closed and complete before it is made
    // executable.
    fs::path writeScript(const std::string& name, const std::string& body) {
        const auto file = root_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }
    // The file name doubles as the entry's Name, which is what idOf searches for. The exec text is
    // written as given, so a caller adds any quoting itself.
    void writeApp(const std::string& file, const std::string& exec, const std::string& icon = "orvia-test") {
        std::ofstream(root_ / "applications" / file)
            << "[Desktop Entry]\nType=Application\nName=" << file << "\nExec=" << exec << "\nIcon=" << icon << "\n";
    }

    // Must run before perform or idOf, which use utilities_. Main and background work share one
    // manual executor, so a single thread drives both and nothing moves until the executor is run.
    SystemUtilities& make() {
        UtilityServices services;
        services.main = &main_;
        services.background = &main_;
        services.audio = std::make_shared<testing::FakeAudioHardware>();
        services.folders.applications = {root_ / "applications"};
        services.folders.icons = {root_ / "icons", root_ / "pixmaps"};
        services.launcher = std::make_shared<SpawnLauncher>();
        services.icons = std::make_shared<QtIconRenderer>();
        services.files = std::make_unique<testing::FakeHostFileOffers>();
        services.playback = std::make_unique<testing::FakeMediaPlayback>(std::make_shared<testing::CallJournal>());
        utilities_ = std::make_unique<SystemUtilities>(std::move(services), true);
        return *utilities_;
    }
    // Runs one request to its end. The lambda refers to this call's parameters, which stay alive
    // because the executor is run and the result taken before returning.
    UtilityResult perform(UtilityRequest::Action action, std::optional<std::string> text = std::nullopt) {
        auto task = spawn(main_, [&] {
            return utilities_->perform(UtilityRequest(action, Uuid::random(), text), [] { return true; });
        });
        main_.runUntilIdle();
        return task.takeResult();
    }
    // Ids are looked up through the app list, the way a client would get them. An answer without a
    // list counts as empty; the failure is recorded without stopping the test, and an empty id is
    // returned.
    std::string idOf(const std::string& name) {
        const auto listed = perform(UtilityRequest::Action::apps);
        for (const auto& app : listed.apps.value_or(std::vector<UtilityApp>{})) {
            if (app.name == name) return app.id;
        }
        ADD_FAILURE() << name << " not listed";
        return {};
    }

    // Order matters here: root_ is built from temporary_ and main_ from clocks_. The utilities
    // come last so that they are destroyed first, while the executor they point to still exists.
    testing::TemporaryFolder temporary_{"orvia-xdg"};
    const fs::path root_ = temporary_.path();
    VirtualClocks clocks_;
    ManualExecutor main_{clocks_};
    std::unique_ptr<SystemUtilities> utilities_;
};

TEST_F(ApplicationsTest, LaunchStartsTheProgramWithoutAShell) {
    const auto marker = root_ / "marker";
    const auto pwned = root_ / "pwned";
    // The script records its arguments, joined by spaces, in the marker file.
    const auto script = writeScript("app.sh", "echo \"$@\" > '" + marker.string() + "'");
    // The program path is quoted within Exec. No files are passed, so %U expands to nothing and
    // --flag is the one argument left.
    writeApp("marker.desktop", std::string("\"").append(script.string()).append("\" --flag %U"));
    // A shell would run touch here, through the semicolon or the substitution, and create the
    // second file. Split into plain words, the same text merely reaches the script as arguments.
    writeApp("sneaky.desktop", script.string() + " ; touch " + pwned.string() + " $(touch " + pwned.string() + ")");
    make();

    EXPECT_FALSE(perform(UtilityRequest::Action::launchApp, idOf("marker.desktop")).error);
    // The launched program runs on its own, so its output is polled for. The redirection creates
    // the marker before echo fills it, hence the second wait for a size above zero.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); }, 10));
    EXPECT_TRUE(waitUntil([&] { return fs::file_size(marker) > 0; }, 10));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "--flag");

    // Without this the next wait could be met by the first program's output.
    fs::remove(marker);
    EXPECT_FALSE(perform(UtilityRequest::Action::launchApp, idOf("sneaky.desktop")).error);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 10));
    std::ifstream again(marker);
    std::getline(again, line);
    // The script got the metacharacters as plain arguments; nothing else ran.
    EXPECT_EQ(line, "; touch " + pwned.string() + " $(touch " + pwned.string() + ")");
    EXPECT_FALSE(fs::exists(pwned));
}

// The launcher is called directly and must throw from launch itself; if it returns, FAIL ends the
// test. The text is the system's message for a missing file.
TEST_F(ApplicationsTest, AProgramThatCannotBeStartedIsRefusedWithTheSystemsText) {
    SpawnLauncher launcher;
    try {
        launcher.launch({(root_ / "missing").string()}, std::nullopt);
        FAIL();
    } catch (const OrviaError& error) {
        EXPECT_EQ(error.text(), "No such file or directory");
    }
}

// Skipped without ImageMagick, which both makes the bitmap and inspects the results.
TEST_F(ApplicationsTest, IconsAreDrawnAs64PixelPNGs) {
    if (!programExists("identify") || !programExists("convert")) GTEST_SKIP() << "needs ImageMagick";
    // Both sources are twice as wide as high, one smaller than 64 pixels at 48x24 and one larger
    // at 128x64, so scaling up, scaling down and fitting to a square are all covered.
    std::ofstream(root_ / "icons" / "hicolor" / "scalable" / "apps" / "orvia-test.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='24'>"
           "<rect width='48' height='24' fill='#2a7'/></svg>";
    ASSERT_EQ(runProgram({"convert", "-size", "128x64", "xc:#c33", (root_ / "pixmaps" / "wide.png").string()}, 20)
                  .exitCode,
              0);
    // The commands are fillers, as this test launches nothing. The three entries differ in their
    // icon: a themed vector, a bitmap in the pixmaps folder and a name that matches no file.
    writeApp("vector.desktop", "true", "orvia-test");
    writeApp("bitmap.desktop", "true", "wide");
    writeApp("none.desktop", "true", "no-such-icon");
    make();

    for (const auto* name : {"vector.desktop", "bitmap.desktop"}) {
        SCOPED_TRACE(name);
        const auto answer = perform(UtilityRequest::Action::appIcon, idOf(name));
        // Asserted, not just expected, because the lines below dereference the image.
        ASSERT_TRUE(answer.iconPNG);
        EXPECT_LE(answer.iconPNG->size(), SystemUtilities::maximumIconBytes);
        const auto file = root_ / "icon.png";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(answer.iconPNG->data()),
                                                    static_cast<std::streamsize>(answer.iconPNG->size()));
        // An outside program reads the format and size, so the check does not rely on the
        // renderer's own library.
        EXPECT_EQ(runProgram({"identify", "-format", "%m %w %h", file.string()}, 20).output, "PNG 64 64\n");
    }
    // An icon that cannot be found is not an error: the answer simply carries no image.
    const auto none = perform(UtilityRequest::Action::appIcon, idOf("none.desktop"));
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(none.iconPNG);
}

// The variables are set before the call that reads them and removed at the end, since they belong
// to the whole test process. The data home comes first, then the listed directories in order, and
// the relative one is dropped.
TEST(XdgApplicationFoldersTest, FollowTheBaseDirectoryVariables) {
    ::setenv("XDG_DATA_HOME", "/home/someone/data", 1);
    ::setenv("XDG_DATA_DIRS", "/opt/share:relative:/usr/share", 1);
    const auto folders = xdgApplicationFolders();
    EXPECT_EQ(folders.applications, (std::vector<fs::path>{"/home/someone/data/applications",
                                                          "/opt/share/applications", "/usr/share/applications"}));
    // The pixmaps folder of the last data directory closes the icon list.
    EXPECT_EQ(folders.icons.back(), fs::path("/usr/share/pixmaps"));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
}

}  // namespace
}  // namespace orvia
