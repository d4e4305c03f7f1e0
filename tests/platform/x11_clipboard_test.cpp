/*
 * Runs X11Clipboard on a private Xvfb display with xclip playing the other program, in both
 * directions. Text set through the class is fetched by xclip, and text served by a background
 * xclip is read back through the class. The fixture starts the display before the clipboard that
 * connects to it, and putWithXclip returns once the new owner's type is listed. One test hands the
 * clipboard to SystemUtilities to find the size limit of a read, and the last one needs no fixture
 * because connecting fails.
 */
#include "platform/x11/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/manual_executor.hpp"
#include "services/utilities/system_utilities.hpp"
#include "services/utilities/utility_texts.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_audio_hardware.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/temporary_folder.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {
namespace {

using testing::ChildProcess;
using testing::VirtualDisplay;
using testing::programExists;
using testing::runProgram;
using testing::waitUntil;
namespace fs = std::filesystem;

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualDisplay::available() || !programExists("xclip")) GTEST_SKIP() << "needs Xvfb and xclip";
        display_ = std::make_unique<VirtualDisplay>();
        clipboard_ = std::make_unique<X11Clipboard>(display_->name());
    }
    void TearDown() override {
        // Members are destroyed in reverse order of declaration, so without this the folder would
        // go while the xclip child still held on. After a skipped SetUp the pointer is null and
        // the reset does nothing.
        xclip_.reset();
    }

    // Points xclip at the virtual display instead of the one the tests were started from. It needs
    // display_, so it is usable only after a SetUp that did not skip.
    std::vector<std::string> environment() const { return {"DISPLAY=" + display_->name()}; }

    // Another program puts `text` on the clipboard as `type`, and serves it
    // until the test ends.
    void putWithXclip(const std::string& text, const std::string& type = "UTF8_STRING") {
        const auto file = folder_ / "input";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before xclip opens it.
        std::ofstream(file, std::ios::binary) << text;
        // With -quiet xclip stays in the foreground, so the child held here is the process that
        // serves the selection. On a second call the new owner is started before the assignment
        // lets go of the old one.
        xclip_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()},
            environment());
        ASSERT_TRUE(waitUntil([&] { return runProgram({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, 5,
                                                      environment())
                                               .output.find(type) != std::string::npos; },
                              10));
    }

    // The display is declared first and so destroyed last, after the clipboard and the xclip child
    // that use it.
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<X11Clipboard> clipboard_;
    std::unique_ptr<ChildProcess> xclip_;
    testing::TemporaryFolder temporary_{"orvia-clipboard"};
    const fs::path folder_ = temporary_.path();
};

TEST_F(X11ClipboardTest, TextWrittenHereIsReadByOtherPrograms) {
    const std::string text = "Grüße from the phone\nsecond line";
    ASSERT_TRUE(clipboard_->setString(text, PasteboardType::plainText));
    // runProgram ends what it read with a line break.
    EXPECT_EQ(runProgram({"xclip", "-selection", "clipboard", "-o"}, 10, environment()).output, text + "\n");
    // STRING is ISO 8859-1: offered only while the text fits it.
    EXPECT_EQ(runProgram({"xclip", "-selection", "clipboard", "-o", "-t", "STRING"}, 10, environment()).output,
              "Gr\xFC\xDF" "e from the phone\nsecond line\n");
    EXPECT_EQ(clipboard_->string(PasteboardType::plainText), text);
    // The euro sign has no place in ISO 8859-1, so a request for STRING must now fail while the
    // default read still works.
    ASSERT_TRUE(clipboard_->setString("20 \u20AC", PasteboardType::plainText));
    EXPECT_EQ(runProgram({"xclip", "-selection", "clipboard", "-o"}, 10, environment()).output, "20 \u20AC\n");
    EXPECT_NE(runProgram({"xclip", "-selection", "clipboard", "-o", "-t", "STRING"}, 10, environment()).exitCode, 0);
    EXPECT_FALSE(clipboard_->string(PasteboardType::url));

    clipboard_->clear();
    EXPECT_FALSE(clipboard_->string(PasteboardType::plainText));
    EXPECT_NE(runProgram({"xclip", "-selection", "clipboard", "-o"}, 10, environment()).exitCode, 0);
}

TEST_F(X11ClipboardTest, TextAndLinksOfOtherProgramsAreRead) {
    // An owner that offers only STRING gives ISO 8859-1, read as UTF-8.
    // (First: "STRING" is part of "UTF8_STRING", so the wait for the owner's
    // targets could not tell a later STRING owner from an earlier one.)
    putWithXclip("Gr\xFC\xDF" "e, caf\xE9 \xA9", "STRING");
    // Each of the bytes FC, DF, E9 and A9 becomes the character of the same number, which takes
    // two bytes in UTF-8.
    EXPECT_EQ(clipboard_->string(PasteboardType::plainText), "Gr\u00FC\u00DFe, caf\u00E9 \u00A9");

    putWithXclip("put by xclip");
    EXPECT_EQ(clipboard_->string(PasteboardType::plainText), "put by xclip");

    putWithXclip("# copied\r\nfile:///home/user/a.txt\r\nfile:///home/user/b.txt\r\n", "text/uri-list");
    // The line starting with # is a comment in a URI list and is dropped. The CR LF endings become
    // single line feeds between the links, with none after the last.
    EXPECT_EQ(clipboard_->string(PasteboardType::url), "file:///home/user/a.txt\nfile:///home/user/b.txt");
}

TEST_F(X11ClipboardTest, ControlsSendUpTo65536BytesOfAnotherProgramsText) {
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    UtilityServices services;
    // One manual executor stands in for both threads, so a single runUntilIdle carries the read
    // through its main and background parts.
    services.main = &main;
    services.background = &main;
    services.audio = std::make_shared<testing::FakeAudioHardware>();
    // The fixture's clipboard_ is null from here on, while its display_ stays and outlives the
    // utilities.
    services.pasteboard = std::shared_ptr<X11Clipboard>(std::move(clipboard_));
    services.files = std::make_unique<testing::FakeHostFileOffers>();
    services.playback = std::make_unique<testing::FakeMediaPlayback>(std::make_shared<testing::CallJournal>());
    SystemUtilities utilities(std::move(services), true);
    auto read = [&] {
        auto task = spawn(main, [&] {
            return utilities.perform(UtilityRequest(UtilityRequest::Action::clipboardRead, Uuid::random()),
                                     [] { return true; });
        });
        main.runUntilIdle();
        return task.takeResult();
    };

    // One letter is one byte, so 65,536 of them still pass and one more gives the error.
    putWithXclip(std::string(65'536, 'a'));
    EXPECT_EQ(read().text, std::string(65'536, 'a'));
    putWithXclip(std::string(65'537, 'a'));
    EXPECT_EQ(read().error, utility_texts::clipboardTooLarge);
}

TEST(X11ClipboardDisplayTest, ADisplayThatIsNotThereIsAnError) {
    EXPECT_THROW(X11Clipboard(std::string(":4711")), std::runtime_error);
}

}  // namespace
}  // namespace orvia
