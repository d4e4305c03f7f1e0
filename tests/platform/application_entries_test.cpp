/*
 * Builds two small folders of desktop entries on disk, loads them in order of precedence and looks
 * entries up by window class and instance name. The fixture writes the files before each test, and
 * the table then checks which entry, if any, a pair of names finds.
 */
#include "platform/x11/application_entries.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

class ApplicationEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "system");
        // Both folders hold the same file name, so the entry's name tells which folder won.
        write("home/org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\nExec=editor\n");
        write("system/org.example.Editor.desktop", "[Desktop Entry]\nName=System Editor\n");
        // The class differs from the file name, so a match on it must come from StartupWMClass.
        // The second group's Name must not replace Viewer.
        write("system/viewer.desktop", "[Desktop Entry]\nName=Viewer\nStartupWMClass=PhotoView\n"
                                       "[Desktop Action New]\nName=Not this\n");
        write("system/gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
        write("system/notes.txt", "[Desktop Entry]\nName=Not an entry\n");
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }

    // Declared before root_, which is initialised from it.
    testing::TemporaryFolder rootFolder_{"orvia-entries"};
    std::filesystem::path root_ = rootFolder_.path();
};

TEST_F(ApplicationEntriesTest, MatchesByStartupClassThenByIdAndTheFirstFolderWins) {
    // The third folder is never created, so loading has to tolerate its absence.
    const auto entries = ApplicationEntries::load({root_ / "home", root_ / "system", root_ / "missing"});
    // The two Editor files count once, and the hidden entry and the .txt file not at all, which
    // leaves Editor and Viewer.
    EXPECT_EQ(entries.size(), 2u);
    struct Row {
        const char* name;
        std::optional<std::string> className;
        std::optional<std::string> instanceName;
        const char* expected;  // the entry's name, or null
    };
    // Matching ignores case and accepts the part of an id after its last dot: "Editor" finds
    // org.example.Editor, while "ditor" starts mid-word and finds nothing.
    const Row rows[] = {
        {"StartupClass", "photoview", std::nullopt, "Viewer"},
        {"IdSuffix", "Editor", std::nullopt, "Editor"},
        {"WholeId", "org.example.editor", std::nullopt, "Editor"},
        {"InstanceWhenClassFails", "Unknown", "editor", "Editor"},
        {"HiddenEntry", "gone", std::nullopt, nullptr},
        {"NoClass", std::nullopt, std::nullopt, nullptr},
        {"PartOfAnId", "ditor", std::nullopt, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ApplicationEntry* entry = entries.match(row.className, row.instanceName);
        if (!row.expected) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, row.expected);
    }
    EXPECT_EQ(entries.match("Editor", std::nullopt)->path, root_ / "home/org.example.Editor.desktop");
}

}  // namespace
}  // namespace orvia
