/*
 * Runs a file scanner against a real folder tree built anew for each test. The scanner looks up
 * one path, which it returns as an entry or refuses with a text, and it walks roots, which gives
 * entries and two flags: partial when a limit or a cancellation cut the walk, inaccessible when
 * something had to be left out. The tree holds links, hidden names, names that are not UTF-8 and a
 * pipe, with fixed modification times so that the expected order is known.
 */
#include "files/library/remote_file_scanner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <system_error>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "testing/file_permissions.hpp"
#include "tests/files/files_test_support.hpp"
#include "tests/test_text.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using orvia::testing::TemporaryFolder;
using orvia::testing::writeFile;

// Clocks whose continuous time moves on by `step` at every reading.
class SteppingClocks final : public Clocks {
public:
    explicit SteppingClocks(double step) : step_(step) {}
    Date now() const override { return Date{}; }
    double uptime() const override { return 0; }
    // The step is added before the value is returned, so with a step of 1 the first reading is 1.
    // time_ is mutable because this method is const.
    double continuous() const override { return time_ += step_; }

private:
    double step_;
    mutable std::atomic<double> time_{0};
};

void touch(const fs::path& path, double unixSeconds) {
    fs::create_directories(path.parent_path());
    // An existing file keeps its content; a new one gets the 7 bytes of "content", which the size
    // check on Report.PDF relies on.
    if (!fs::exists(path)) writeFile(path, toBytes("content"));
    // Access time first, then modification time, in whole seconds. They are set after the file is
    // written, as writing would move the modification time to the present again.
    const timeval times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    ::lutimes(path.c_str(), times);
}

std::vector<std::string> names(const RemoteFileScanner::Scan& scan) {
    std::vector<std::string> result;
    for (const auto& entry : scan.entries) result.push_back(entry.url.filename().string());
    return result;
}

// A home folder with a little of everything.
class RemoteFileScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = folder.path() / "home";
        outside = folder.path() / "outside";
        // What must stay out of a home listing (the personal Library, .ssh, .profile and the
        // outside file) gets newer times than the four files that belong in it, so one that
        // slipped in would come first.
        touch(home / "Documents" / "Report.PDF", 1'700'000'300);
        touch(home / "Documents" / "Résumé prepared.pdf", 1'700'000'200);
        touch(home / "Documents" / "Report.txt", 1'700'000'100);
        touch(home / "Documents" / "Library" / "kept.txt", 1'700'000'050);
        touch(home / "Library" / "Mail" / "secret.txt", 1'700'000'400);
        touch(home / ".ssh" / "config", 1'700'000'500);
        touch(home / ".profile", 1'700'000'600);
        touch(outside / "escaped.txt", 1'700'000'700);
        fs::create_directory_symlink(outside, home / "link-outside");
        fs::create_directory_symlink(home / "Documents", home / "link-inside");
        fs::create_symlink(outside / "escaped.txt", home / "Documents" / "escaped-link.txt");
        // The bytes 0xff and 0xfc cannot occur in valid UTF-8. The first spoils a file name, the
        // second a folder name; the file in that folder has a good name but still no valid path.
        touch(home / "Documents" / std::string("bad\xff name.txt"), 1'700'000'000);
        touch(home / "Documents" / std::string("Alb\xfcm") / "inside.txt", 1'700'000'000);
        ::mkfifo((home / "Documents" / "pipe").c_str(), 0600);
    }

    TemporaryFolder folder;
    fs::path home, outside;
    VirtualClocks clocks;
    // Uses folder.path() and not home, because home is still empty when members are initialised
    // and gets its value in SetUp.
    RemoteFileScanner scanner{folder.path() / "home", clocks};
};

TEST_F(RemoteFileScannerTest, ContainsComparesResolvedPathsComponentByComponent) {
    fs::create_directories(folder.path() / "Users" / "a" / "x");
    fs::create_directories(folder.path() / "Users" / "ab");
    fs::create_directory_symlink(folder.path() / "Users", folder.path() / "People");
    const auto users = folder.path() / "Users";
    struct Case {
        const char* name;
        fs::path url, root;
        bool expected;
    };
    // As plain text "ab" begins with "a", but as path components the two differ. Links and ".."
    // are resolved before comparing, so People/a/x counts as Users/a/x and a/../ab as ab.
    const std::vector<Case> cases = {
        {"the root itself", users / "a", users / "a", true},
        {"below the root", users / "a" / "x", users / "a", true},
        {"a sibling sharing a prefix", users / "ab", users / "a", false},
        {"a link on the way", folder.path() / "People" / "a" / "x", users / "a", true},
        {"dot-dot leaving the root", users / "a" / ".." / "ab", users / "a", false},
        {"the file system root takes every path", users / "ab", "/", true},
        {"a relative path is not below an absolute root", "ab", users, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteFileScanner::contains(c.url, c.root), c.expected);
    }
}

TEST_F(RemoteFileScannerTest, EntryRefusesWhatThePhoneMayNotSee) {
    struct Case {
        const char* name;
        fs::path url, root;
        std::string_view expected;
    };
    // The texts also show which reason wins. escaped-link.txt is a link that leads outside and
    // gets the text for outside; link-inside leads to a folder inside the root and is refused as
    // unavailable. The Library path goes through the link to Documents, back up to home and from
    // there into Library.
    const std::vector<Case> cases = {
        {"outside the root", outside / "escaped.txt", home, RemoteFileScanner::outsideText},
        {"a link leading outside", home / "link-outside" / "escaped.txt", home, RemoteFileScanner::outsideText},
        {"a hidden folder on the way", home / ".ssh" / "config", home, RemoteFileScanner::hiddenText},
        {"a hidden file", home / ".profile", home, RemoteFileScanner::hiddenText},
        // Below "/", the first component is checked in full.
        {"a hidden folder below the file system root", "/.ssh", "/", RemoteFileScanner::hiddenText},
        {"the personal Library", home / "Library" / "Mail", home, RemoteFileScanner::libraryText},
        {"the personal Library through a link", home / "link-inside" / ".." / "Library", home,
         RemoteFileScanner::libraryText},
        {"a link to a file inside", home / "Documents" / "escaped-link.txt", home, RemoteFileScanner::outsideText},
        {"a link to a folder inside", home / "link-inside", home, RemoteFileScanner::unavailableText},
        {"a pipe", home / "Documents" / "pipe", home, RemoteFileScanner::unavailableText},
        {"a name that is not UTF-8", home / "Documents" / "bad\xff name.txt", home, RemoteFileScanner::unavailableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText([&] { scanner.entry(c.url, c.root); }), c.expected);
    }
    // A missing file is reported with the system's own text for ENOENT, not with one of the
    // scanner's texts.
    EXPECT_EQ(errorText([&] { scanner.entry(home / "Documents" / "gone.txt", home); }),
              std::system_error(ENOENT, std::generic_category()).what());
}

TEST_F(RemoteFileScannerTest, EntryAcceptsPlainFilesAndFoldersAsPassed) {
    const auto report = scanner.entry(home / "Documents" / "Report.PDF", home);
    EXPECT_EQ(report.url, home / "Documents" / "Report.PDF");
    EXPECT_EQ(report.root, home);
    EXPECT_FALSE(report.directory);
    EXPECT_EQ(report.size, 7);
    EXPECT_EQ(report.modified, Date::fromUnixSeconds(1'700'000'300));

    // A Library deeper down is an ordinary folder; so is the root itself, and
    // the personal Library is fine when it is not reached under the home root.
    for (const auto& [url, root] : std::vector<std::pair<fs::path, fs::path>>{
             {home / "Documents" / "Library", home}, {home, home}, {home / "Library" / "Mail", home / "Library"}}) {
        SCOPED_TRACE(url);
        const auto entry = scanner.entry(url, root);
        EXPECT_TRUE(entry.directory);
        EXPECT_EQ(entry.size, 0);
    }
}

TEST_F(RemoteFileScannerTest, ADeepWalkFindsFilesNewestFirstAndNeverFollowsLinksOrEntersRefusedFolders) {
    // Without a folder argument the walk goes through the whole root, and an empty search text
    // filters nothing. The virtual clocks are not moved here, so the 2 seconds cannot run out.
    const auto scan = scanner.scan({home}, std::nullopt, "", 20'000, 2.0);
    EXPECT_EQ(names(scan), (std::vector<std::string>{"Report.PDF", "Résumé prepared.pdf", "Report.txt", "kept.txt"}));
    EXPECT_FALSE(scan.partial);
    // The file and the folder (with what it holds) whose names are not UTF-8
    // are left out, and said so.
    EXPECT_TRUE(scan.inaccessible);
    for (const auto& entry : scan.entries) EXPECT_EQ(entry, scanner.entry(entry.url, home));
}

TEST_F(RemoteFileScannerTest, SearchWordsMatchWithoutCaseOrDiacriticsInAnyOrder) {
    // Every word has to match: "re pdf" finds both PDFs but not Report.txt, which lacks "pdf".
    // "resume" finds "Résumé" because accents are ignored, text of white space alone filters
    // nothing, and "config" and "escaped" belong to files that the walk must not reach.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"re pdf", {"Report.PDF", "Résumé prepared.pdf"}},
        {"PDF   resume", {"Résumé prepared.pdf"}},
        {"report\ttxt", {"Report.txt"}},
        {"  \n ", {"Report.PDF", "Résumé prepared.pdf", "Report.txt", "kept.txt"}},
        {"config", {}},
        {"escaped", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(names(scanner.scan({home}, std::nullopt, text, 20'000, 2.0)), expected);
    }
    // A search inside a folder is deep too.
    EXPECT_EQ(names(scanner.scan({home}, home / "Documents", "kept", 20'000, 2.0)), std::vector<std::string>{"kept.txt"});
}

TEST_F(RemoteFileScannerTest, AShallowListingShowsFoldersFirstThenNamesInNaturalOrder) {
    const auto list = folder.path() / "list";
    fs::create_directories(list);
    for (const char* name : {"File 10.txt", "file 2.txt", "File 1.txt", "b.txt", "Zeta", "alpha"}) {
        // Names without a dot become folders with a file two levels down. deep.txt must not show
        // up, as listing a folder without a search text stays on one level.
        if (std::string_view(name).find('.') == std::string_view::npos) {
            fs::create_directories(list / name / "inner");
            writeFile(list / name / "inner" / "deep.txt", toBytes("x"));
        } else {
            writeFile(list / name, toBytes("x"));
        }
    }
    const auto scan = scanner.scan({list}, list, "", 20'000, 2.0);
    // Numbers in names compare by value, so "file 2.txt" comes before "File 10.txt", and letter
    // case does not count.
    EXPECT_EQ(names(scan), (std::vector<std::string>{"alpha", "Zeta", "b.txt", "File 1.txt", "file 2.txt", "File 10.txt"}));
}

TEST_F(RemoteFileScannerTest, TheItemLimitCutsTheWalkAndMarksItPartial) {
    const auto four = folder.path() / "four";
    for (int i = 0; i < 4; ++i) touch(four / std::string("f").append(std::to_string(i)), 1'700'000'000 + i);
    // Four files against a limit of 3 leave one out, so the result is partial. Which three are
    // found depends on the order of the folder on disk, hence the check on the count alone.
    auto scan = scanner.scan({four}, std::nullopt, "", 3, 2.0);
    EXPECT_EQ(scan.entries.size(), 3u);
    EXPECT_TRUE(scan.partial);
    fs::remove(four / "f0");
    // With three files left the limit is reached but nothing is missing, so this is not partial.
    scan = scanner.scan({four}, std::nullopt, "", 3, 2.0);
    EXPECT_EQ(names(scan), (std::vector<std::string>{"f3", "f2", "f1"}));
    EXPECT_FALSE(scan.partial);
}

TEST_F(RemoteFileScannerTest, TheTimeLimitAndCancellationCutTheWalk) {
    const auto many = folder.path() / "many";
    for (int i = 0; i < 10; ++i) touch(many / std::string("f").append(std::to_string(i)), 1'700'000'000 + i);
    const SteppingClocks slow(1.0);  // every item takes a second
    const RemoteFileScanner timed(home, slow);
    // The first reading is 1, which puts the deadline at 1 + 4.5 = 5.5. The reading of 5 is still
    // before it and the reading of 6 is past it.
    auto scan = timed.scan({many}, std::nullopt, "", 20'000, 4.5);
    EXPECT_TRUE(scan.partial);
    EXPECT_EQ(scan.entries.size(), 4u);  // read at 1 for the deadline, then 2, 3, 4, 5 and 6 for the items

    int asked = 0;
    // The callback answers no five times and yes the sixth time, which leaves five entries.
    scan = scanner.scan({many}, std::nullopt, "", 20'000, 2.0, [&] { return ++asked > 5; });
    EXPECT_TRUE(scan.partial);
    EXPECT_EQ(scan.entries.size(), 5u);
}

TEST_F(RemoteFileScannerTest, OverlappingRootsGiveEachFileOnceAndAMissingRootIsReported) {
    const auto documents = home / "Documents";
    auto scan = scanner.scan({home, documents}, std::nullopt, "", 20'000, 2.0);
    EXPECT_EQ(names(scan), (std::vector<std::string>{"Report.PDF", "Résumé prepared.pdf", "Report.txt", "kept.txt"}));

    // The missing root comes first to show that the walk goes on to the next one.
    scan = scanner.scan({folder.path() / "missing", documents}, std::nullopt, "report", 20'000, 2.0);
    EXPECT_TRUE(scan.inaccessible);
    EXPECT_EQ(names(scan), (std::vector<std::string>{"Report.PDF", "Report.txt"}));

    // A folder that lies in no root gives nothing, and no flag.
    scan = scanner.scan({documents}, outside, "", 20'000, 2.0);
    EXPECT_TRUE(scan.entries.empty());
    EXPECT_FALSE(scan.partial);
    EXPECT_FALSE(scan.inaccessible);
}

TEST_F(RemoteFileScannerTest, AFolderThatCannotBeReadIsReportedAndTheRestIsWalked) {
    const orvia::testing::FilePermissionsBind binding;  // also when the tests run as root
    // If this did not hold, a process running as root could read the locked folder and the test
    // would prove nothing.
    ASSERT_TRUE(binding.holds());
    const auto locked = home / "Documents" / "Locked";
    touch(locked / "hidden-from-us.txt", 1'700'000'000);
    fs::permissions(locked, fs::perms::none);
    const auto scan = scanner.scan({home}, std::nullopt, "", 20'000, 2.0);
    // Given back before the checks, so that the temporary folder can be deleted whatever they
    // find.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(scan.inaccessible);
    EXPECT_EQ(scan.entries.size(), 4u);
}

}  // namespace
}  // namespace orvia
