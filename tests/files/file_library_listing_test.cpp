/*
 * Checks how a file library answers with pages: folder listings, searches by index or by folder
 * walk, the file manager's selection, and the pictures of single files. The tests put files in a
 * temporary home folder, get an id for a path from the library's scanner and item calls, and hand
 * that id back to list, preview or resolve. Requests run as tasks on a manual main executor, so a
 * time limit is reached by advancing the virtual clock. The library keeps a search result between
 * pages and drops ids when access changes, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include "core/records/utility_result.hpp"
#include "files/library/file_library.hpp"
#include "tests/files/file_library_fixture.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using testing::pin;
using namespace orvia::testing;

// This one is a notice on a page that still carries items; the one below is the text of an error
// that replaces the page.
constexpr const char* limitedScan = "Showing a limited scan. Open a folder to narrow your search.";
constexpr const char* listChanged = "The list changed. Pull down to reload.";

// The fixture base makes the home folder in its constructor, so the folder exists before SetUp
// builds a library on it.
class FileLibraryListingTest : public ::testing::Test, public FileLibraryFixture {
protected:
    void SetUp() override {
        index->available = false;  // the folder walk, unless a test asks for the index
        library = makeLibrary();
        // Allowing a peer is what turns the home folder into a root; without it rootID and idOf
        // would find no root.
        library->allowPeer(pin);
    }
    // `count` files "file 0" … in `folder`, newest last.
    void makeFiles(const fs::path& folder, int count, const std::string& prefix = "file ") {
        // Each file is one second newer than the one before, so a list sorted newest first runs
        // from the highest number down. The parameter hides the fixture's member of the same name.
        for (int i = 0; i < count; ++i) makeFile(folder / (prefix + std::to_string(i)), "x", 1'700'000'000 + i);
    }
    Uuid rootID(std::size_t index = 0) { return library->roots().at(index).id; }
    // Makes an entry for the path and registers it, which gives the id. It names the first root,
    // the home folder, so it fits only paths below home.
    Uuid idOf(const fs::path& path) {
        return library->item(library->scanner().entry(path, library->roots().front().url)).id;
    }

    // Declared in the derived class, so it is destroyed before the executors of the fixture base,
    // to which it was given plain pointers.
    std::unique_ptr<FileLibrary> library;
};

TEST_F(FileLibraryListingTest, WithoutLocationOrTextOnlyTheTopFoldersAreListed) {
    fs::create_directories(home / "Documents");
    // With neither a location nor a text the offset is ignored: 999 gives the same page as 0
    // instead of an error.
    for (const std::int64_t offset : {0, 40, 999}) {
        const auto page = list(*library, std::nullopt, "", offset);
        EXPECT_EQ(namesOf(page.folders), (std::vector<std::string>{"My Files", "Documents"}));
        EXPECT_TRUE(page.items.empty());
        EXPECT_FALSE(page.nextOffset);
        EXPECT_FALSE(page.notice);
    }
}

TEST_F(FileLibraryListingTest, AFolderIsListedInPagesOfForty) {
    makeFiles(home / "Documents", 41);
    fs::create_directories(home / "Documents" / "Sub");
    const auto documents = idOf(home / "Documents");
    // 42 entries: the folder first, then the files by name.
    auto first = list(*library, documents, "", 0);
    EXPECT_EQ(first.items.size(), 40u);
    EXPECT_EQ(first.items[0].name, "Sub");
    EXPECT_TRUE(first.items[0].directory);
    EXPECT_EQ(first.items[1].name, "file 0");
    // Numbers in names sort by value. In plain text order "file 10" would stand here, right after
    // "file 1".
    EXPECT_EQ(first.items[3].name, "file 2");
    // The folder takes place 0, so the last of the forty places holds the 39th file, which is
    // number 38.
    EXPECT_EQ(first.items[39].name, "file 38");
    EXPECT_EQ(first.nextOffset, 40);
    EXPECT_EQ(namesOf(first.folders), (std::vector<std::string>{"My Files", "Documents"}));

    auto second = list(*library, documents, "", 40);
    EXPECT_EQ(namesOf(second.items), (std::vector<std::string>{"file 39", "file 40"}));
    EXPECT_FALSE(second.nextOffset);
    // An offset equal to the count, 42, is a valid empty page; one more is refused as a changed
    // list.
    EXPECT_EQ(list(*library, documents, "", 42).items.size(), 0u);
    EXPECT_EQ(listError(*library, documents, "", 43), listChanged);

    // A root's id lists the root; a file's id is not a folder.
    EXPECT_EQ(namesOf(list(*library, rootID(), "").items), std::vector<std::string>{"Documents"});
    EXPECT_EQ(listError(*library, idOf(home / "Documents" / "file 0"), ""), "Choose a folder.");
    EXPECT_EQ(listError(*library, Uuid::random(), ""), "This result expired. Search for the file again.");
}

TEST_F(FileLibraryListingTest, ASearchIsKeptForLaterPagesOfTheSameText) {
    makeFiles(home / "Documents", 41, "report ");
    auto first = list(*library, std::nullopt, "report", 0);
    EXPECT_EQ(first.items.size(), 40u);
    EXPECT_EQ(first.items[0].name, "report 40");  // newest first
    EXPECT_EQ(first.nextOffset, 40);

    // Dated later than the others, so a fresh search would put it first and shift each later
    // result by one place.
    makeFile(home / "Documents" / "report new", "x", 1'800'000'000);
    // The next page comes from the stored result; the new file is not in it.
    auto second = list(*library, std::nullopt, "report", 40);
    EXPECT_EQ(namesOf(second.items), std::vector<std::string>{"report 0"});
    // Offset 0 searches again.
    EXPECT_EQ(list(*library, std::nullopt, "report", 0).items[0].name, "report new");
    // Another text at offset 40 searches anew and pages into the new result.
    EXPECT_EQ(namesOf(list(*library, std::nullopt, "report 1", 0).items).size(), 13u);  // 1, 10 … 19, 21, 31
    // The text "report" matches 42 files by now, so two are left after forty. Had the 13 results
    // for "report 1" been used, offset 40 would lie past their end and be refused.
    EXPECT_EQ(list(*library, std::nullopt, "report", 40).items.size(), 2u);
    // After an id reset the stored result is gone and the search runs again.
    library->resetIDs();
    EXPECT_EQ(list(*library, std::nullopt, "report", 40).items.size(), 2u);
    // Exactly forty: no next page, offset 40 empty, 41 refused.
    fs::remove(home / "Documents" / "report new");
    fs::remove(home / "Documents" / "report 40");
    // Asking for offset 0 also replaces the stored result. Without it the next call would page
    // into the old one, which still holds the two removed files.
    EXPECT_FALSE(list(*library, std::nullopt, "report", 0).nextOffset);
    EXPECT_TRUE(list(*library, std::nullopt, "report", 40).items.empty());
    EXPECT_EQ(listError(*library, std::nullopt, "report", 41), listChanged);
}

TEST_F(FileLibraryListingTest, IndexResultsArePagedInTheIndexOrderAndFallBackToTheWalk) {
    makeFile(home / "Documents" / "tax report.pdf", "x", 1'700'000'000);
    makeFile(home / "Documents" / "report_tax_final.txt", "x", 1'700'000'100);
    makeFile(home / ".hidden" / "tax report.txt");
    fs::create_directories(home / "Documents" / "tax reports");
    index->available = true;
    // Two of the five may be offered. The folder, the file below a hidden folder and the path
    // outside the home folder have to be dropped.
    index->results = {home / "Documents" / "tax report.pdf", home / "Documents" / "tax reports",
                      home / ".hidden" / "tax report.txt", "/etc/tax report", home / "Documents" / "report_tax_final.txt"};
    // The double space must not produce an empty word; the index gets two words.
    auto page = list(*library, std::nullopt, "tax  report");
    EXPECT_EQ(index->lastWords, (std::vector<std::string>{"tax", "report"}));
    EXPECT_EQ(index->lastScopes, std::vector<fs::path>{home});
    // The index's order is kept although the second file is the newer one, and the words may stand
    // in either order in a name.
    EXPECT_EQ(namesOf(page.items), (std::vector<std::string>{"tax report.pdf", "report_tax_final.txt"}));
    EXPECT_FALSE(page.notice);

    // Only folders or strangers: the walk answers, newest first.
    index->results = {home / "Documents" / "tax reports", "/etc/passwd"};
    // Nothing usable is left of the index's answer, so the folders are walked, and now the newer
    // file comes first.
    page = list(*library, std::nullopt, "tax report");
    EXPECT_EQ(namesOf(page.items), (std::vector<std::string>{"report_tax_final.txt", "tax report.pdf"}));

    // Inside a folder the index looks only there.
    list(*library, idOf(home / "Documents"), "tax");
    EXPECT_EQ(index->lastScopes, std::vector<fs::path>{home / "Documents"});
}

TEST_F(FileLibraryListingTest, TwoThousandIndexResultsCarryTheLimitedScanNotice) {
    index->available = true;
    makeFiles(home / "Many", 2001, "n");
    // One result more than the 2000 that are kept, so the list is cut and the notice appears.
    for (int i = 0; i < 2001; ++i) index->results.push_back(home / "Many" / std::string("n").append(std::to_string(i)));
    const auto page = list(*library, std::nullopt, "n");
    EXPECT_EQ(page.notice, limitedScan);
    // This is the oldest of the files, so the page follows the index's order and not the dates.
    EXPECT_EQ(page.items.front().name, "n0");
    EXPECT_EQ(list(*library, std::nullopt, "n", 1960).items.size(), 40u);
    // With 2000 kept, 1960 leaves exactly forty, and 2001 is past the end. Had all 2001 been kept,
    // this offset would give an empty page instead.
    EXPECT_EQ(listError(*library, std::nullopt, "n", 2001), listChanged);
}

TEST_F(FileLibraryListingTest, AnIndexStillGatheringAnswersAtTheTimeLimit) {
    index->available = true;
    // The fake stores the callback instead of calling it, so the query stays open until the time
    // limit or until the test calls pending.
    index->holdGathering = true;
    makeFile(home / "Documents" / "a.txt");
    index->results = {home / "Documents" / "a.txt"};
    auto task = spawn(main, [&] { return library->list(std::nullopt, "a", 0); });
    // Lets the search start and begin waiting before the clock is moved.
    main.runUntilIdle();
    EXPECT_EQ(index->stops, 0);
    main.advance(1.9);
    EXPECT_EQ(index->stops, 0);
    // Together with the 1.9 seconds this reaches the limit of two seconds. The query is then
    // stopped, and what it has found so far is the answer.
    main.advance(0.1);
    const auto page = await(std::move(task));
    EXPECT_EQ(index->stops, 1);
    EXPECT_EQ(namesOf(page.items), std::vector<std::string>{"a.txt"});
    index->pending();  // the end of gathering that follows changes nothing
    main.runUntilIdle();
    EXPECT_EQ(index->stops, 1);
}

TEST_F(FileLibraryListingTest, AChangeOfAccessDuringASearchFailsIt) {
    index->available = true;
    index->holdGathering = true;
    makeFile(home / "Documents" / "a.txt");
    index->results = {home / "Documents" / "a.txt"};
    auto task = spawn(main, [&] { return library->list(std::nullopt, "a", 0); });
    main.runUntilIdle();
    fs::create_directories(folder.path() / "Other");
    // Adding a folder while the search waits changes what may be seen. When gathering ends, the
    // results found under the old access must not be returned.
    library->addFolders({folder.path() / "Other"});
    index->pending();
    EXPECT_EQ(errorText([&] { await(std::move(task)); }), "Folder access or the connection changed. Try again.");
}

TEST_F(FileLibraryListingTest, AMissingRootIsReportedAndTheOthersAreListed) {
    makeFile(home / "Documents" / "a.txt");
    fs::create_directories(folder.path() / "Gone");
    library->addFolders({folder.path() / "Gone"});
    // Removed only after it was added, since adding a missing folder fails. The library still has
    // it as a root, and the search has to go on past it.
    fs::remove(folder.path() / "Gone");
    auto page = list(*library, std::nullopt, "a");
    EXPECT_EQ(page.notice, "Some items could not be read. Check folder access on your Mac.");
    EXPECT_EQ(namesOf(page.items), std::vector<std::string>{"a.txt"});
}

TEST_F(FileLibraryListingTest, NamesThatAreNotUtf8AreLeftOutAndSaidSo) {
    makeFile(home / "Documents" / "ok.txt");
    makeFile(home / "Documents" / std::string("caf\xe9.txt"));
    // The file's own name is fine, but the folder above it has a name that is not UTF-8, so the
    // file has to be left out as well.
    makeFile(home / "Documents" / std::string("Sub-\xe9t\xe9") / "inner.txt");
    // A location with an empty text lists that folder; a text without a location searches the
    // roots. The letter "t" is in the names of all three files, so it is not the text that leaves
    // two of them out.
    for (const auto& [location, text] : std::vector<std::pair<std::optional<Uuid>, std::string>>{
             {idOf(home / "Documents"), ""}, {std::nullopt, "t"}}) {
        SCOPED_TRACE(text.empty() ? "listing" : "search");
        const auto page = list(*library, location, text);
        EXPECT_EQ(namesOf(page.items), std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(page.notice, "Some items could not be read. Check folder access on your Mac.");
    }
}

TEST_F(FileLibraryListingTest, APageHoldsTheItemsThatFitInOneResult) {
    // Control characters take six bytes each in a result: forty such names,
    // in a folder whose own path is made of them, cannot share one page.
    const auto folder = home / std::string(255, '\x02') / std::string(255, '\x03');
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
        // The numbers 100 to 139 have the same width, so the name just inserted is the greatest in
        // the set and rbegin gives it back. In a result the forty names alone take 40 × (250 × 6 +
        // 3) = 60,120 bytes.
        names.insert(std::string(250, '\x01') + std::to_string(100 + i));
        makeFile(folder / *names.rbegin(), "x");
    }
    const auto location = idOf(folder);
    std::set<std::string> seen;
    std::optional<std::int64_t> offset = 0;
    int pages = 0;
    while (offset) {
        SCOPED_TRACE(*offset);
        const auto page = list(*library, location, "", *offset);
        // An empty page that still named a next offset could keep this loop going forever, so the
        // test ends here.
        ASSERT_FALSE(page.items.empty());
        UtilityResult result(Uuid::random());
        result.filePage = page;
        EXPECT_TRUE(result.fitsMessageBody()) << *result.encodedSize();
        // The insert fails for a name seen before, so an item given on two pages is noticed; the
        // comparison after the loop finds the ones left out.
        for (const auto& item : page.items) EXPECT_TRUE(seen.insert(item.name).second);
        offset = page.nextOffset;
        ++pages;
    }
    EXPECT_EQ(seen, names);
    // Shows that the names were long enough to force a split. With a single page the loop would
    // prove little.
    EXPECT_GT(pages, 1);
}

TEST_F(FileLibraryListingTest, TheFileManagerSelectionBecomesAPage) {
    makeFile(home / "Documents" / "a.txt");
    makeFile(home / "Documents" / "b.txt");
    makeFile(folder.path() / "outside.txt");
    fs::create_directories(home / "Documents" / "Folder");

    auto page = finderSelection(*library);
    EXPECT_TRUE(page.items.empty());
    EXPECT_EQ(page.notice, "Nothing selected in Finder. Search or browse your folders below.");
    EXPECT_EQ(namesOf(page.folders), (std::vector<std::string>{"My Files", "Documents"}));

    finder->paths = {(home / "Documents" / "b.txt").string(), (home / "Documents" / "a.txt").string()};
    page = finderSelection(*library);
    // The order of the selection is kept, not sorted by name.
    EXPECT_EQ(namesOf(page.items), (std::vector<std::string>{"b.txt", "a.txt"}));
    EXPECT_FALSE(page.notice);
    EXPECT_EQ(resolve(*library, page.items[0].id).first, home / "Documents" / "b.txt");

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::exception_ptr error;
        std::string expected;
    };
    // The eleven paths are all the same file, so the limit of ten counts entries, not different
    // files. The hidden file is never made on disk. An error with a text passes that text on, and
    // one with an empty text becomes the advice about access.
    const std::vector<Case> cases = {
        {"eleven items", std::vector<std::string>(11, (home / "Documents" / "a.txt").string()), nullptr,
         "Select up to 10 files in Finder."},
        {"outside every root", {(folder.path() / "outside.txt").string()}, nullptr,
         "The Finder selection is outside your available folders. Add its folder in Orvia on your Mac."},
        {"a folder", {(home / "Documents" / "Folder").string()}, nullptr, "Select files in Finder. Browse folders below."},
        {"a hidden file", {(home / ".profile").string()}, nullptr, "Hidden files are not part of My Files."},
        {"the file manager's own message", {}, std::make_exception_ptr(OrviaError::invalid("Finder says no.")),
         "Finder says no."},
        {"no message", {}, std::make_exception_ptr(std::runtime_error("")),
         "Allow Orvia to access Finder in System Settings → Privacy & Security → Automation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finder->paths = c.paths;
        // Set for each case, also to null, because the fake throws a stored error before it looks
        // at its paths.
        finder->error = c.error;
        EXPECT_EQ(errorText([&] { finderSelection(*library); }), c.expected);
    }
}

class FilePreviewTest : public FileLibraryListingTest {
protected:
    std::optional<Bytes> preview(const Uuid& id) { return await(spawn(main, [&, id] { return library->preview(id); })); }
};

TEST_F(FilePreviewTest, ThePictureOfTheFileIsReturnedUpToSixtyFourKilobytes) {
    makeFile(home / "Documents" / "photo.jpg", "Jpeg data");
    const auto id = idOf(home / "Documents" / "photo.jpg");
    EXPECT_EQ(preview(id), toBytes("jpeg"));
    // The content begins with a capital letter and the fake's answer with a small one, so this
    // byte can only come from the file.
    EXPECT_EQ(thumbnailer->lastFirstByte, 'J');  // the file itself was handed over
    EXPECT_EQ(thumbnailer->lastSide, 480);
    EXPECT_DOUBLE_EQ(thumbnailer->lastQuality, 0.7);

    // The largest picture that is passed on. One byte more gives no picture rather than an error.
    thumbnailer->answer = Bytes(65'536, 1);
    EXPECT_EQ(preview(id)->size(), 65'536u);
    thumbnailer->answer = Bytes(65'537, 1);
    EXPECT_FALSE(preview(id));
    thumbnailer->answer.reset();
    EXPECT_FALSE(preview(id));

    const int calls = thumbnailer->callCount();
    library->resetIDs();
    EXPECT_EQ(errorText([&] { preview(id); }), "This result expired. Search for the file again.");
    // The expired id was refused before the thumbnailer was called.
    EXPECT_EQ(thumbnailer->callCount(), calls);
}

TEST_F(FilePreviewTest, ASlowPictureIsGivenUpAfterFourSecondsAndAResetExpiresTheWait) {
    makeFile(home / "Documents" / "photo.jpg");
    const auto id = idOf(home / "Documents" / "photo.jpg");
    thumbnailer->hold();
    auto task = spawn(main, [&] { return library->preview(id); });
    // The thumbnailer works on another thread, so the test waits until it has been entered; only
    // then does the clock run out while the picture is held.
    ASSERT_TRUE(pumpUntil([&] { return main.runUntilIdle(); }, [&] { return thumbnailer->callCount() == 1; }));
    main.advance(3.9);
    EXPECT_FALSE(task.done());
    main.advance(0.1);
    EXPECT_FALSE(await(std::move(task)));
    thumbnailer->release();  // the late picture is dropped
    // Waits for the first call to return. Otherwise the hold below could catch that call again,
    // and the counts would no longer tell the two apart.
    ASSERT_TRUE(pumpUntil([&] { return main.runUntilIdle(); }, [&] { return thumbnailer->returnCount() == 1; }));

    thumbnailer->hold();
    task = spawn(main, [&] { return library->preview(id); });
    ASSERT_TRUE(pumpUntil([&] { return main.runUntilIdle(); }, [&] { return thumbnailer->callCount() == 2; }));
    fs::create_directories(folder.path() / "Other");
    // The clock does not move during the second wait, so it is this change of access and not the
    // time limit that ends it. The picture released next comes too late to be returned.
    library->addFolders({folder.path() / "Other"});
    thumbnailer->release();
    EXPECT_EQ(errorText([&] { await(std::move(task)); }), "This preview expired.");
}

TEST_F(FilePreviewTest, APictureGivenUpAtItsLimitStopsAndTheNextIsAnsweredInItsOwnTime) {
    makeFile(home / "Documents" / "slow.png", "Slow");
    makeFile(home / "Documents" / "small.png", "small");
    const auto slow = idOf(home / "Documents" / "slow.png");
    const auto small = idOf(home / "Documents" / "small.png");
    // Matches the capital first byte of one file and not the small first byte of the other, so
    // only the first picture is held back.
    thumbnailer->slowFile = 'S';
    auto task = spawn(main, [&] { return library->preview(slow); });
    ASSERT_TRUE(pumpUntil([&] { return main.runUntilIdle(); }, [&] { return thumbnailer->callCount() == 1; }));
    main.advance(4.0);
    EXPECT_FALSE(await(std::move(task)));
    // The slow picture was never released: it stopped because it was no
    // longer wanted, and the small one is made at once.
    EXPECT_EQ(preview(small), toBytes("jpeg"));
    // The fake counts a stop only when it leaves its wait unreleased, so the first call ended by
    // being told to stop.
    EXPECT_EQ(thumbnailer->stopCount(), 1);
    EXPECT_EQ(thumbnailer->lastFirstByte, 's');
}

TEST_F(FilePreviewTest, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
    // The library looks at the disk when the test says, so that the photo is
    // checked before its folder is swapped.
    walks = &disk;
    looks = &disk;
    library = makeLibrary();
    library->allowPeer(pin);
    const auto pump = [&] { return runAllUntilIdle({&main, &disk}); };
    makeFile(home / "Documents" / "slow.png", "Slow");
    makeFile(home / "Documents" / "Inner" / "photo.png", "Inner");
    makeFile(folder.path() / "Outer" / "photo.png", "Outer");
    const auto slow = idOf(home / "Documents" / "slow.png");
    const auto photo = idOf(home / "Documents" / "Inner" / "photo.png");
    // The photo's preview is checked, then waits behind a slow one while its
    // folder becomes a link to a folder outside.
    thumbnailer->slowFile = 'S';
    auto first = spawn(main, [&] { return library->preview(slow); });
    ASSERT_TRUE(pumpUntil(pump, [&] { return thumbnailer->callCount() == 1; }));
    auto second = spawn(main, [&] { return library->preview(photo); });
    // Runs the second preview through its first check, up to where it waits for the slow picture.
    // The swap has to come after this, or the first check would already refuse the file.
    pump();
    // The real folder is kept under another name, and the link takes over its path, so the same
    // path now leads to the outer photo.
    fs::rename(home / "Documents" / "Inner", home / "Documents" / "Inner before");
    fs::create_directory_symlink(folder.path() / "Outer", home / "Documents" / "Inner");
    thumbnailer->release();
    EXPECT_EQ(await(std::move(first)), toBytes("jpeg"));
    EXPECT_EQ(errorText([&] { await(std::move(second)); }), "This file is outside your available folders.");
    // The file outside was never handed to the thumbnailer.
    EXPECT_EQ(thumbnailer->callCount(), 1);
    EXPECT_EQ(thumbnailer->lastFirstByte, 'S');
}

}  // namespace
}  // namespace orvia
