/*
 * Tests how FileOffers hands out files in chunks, both files offered by path and files found
 * through its library. The fixture builds the offers over a library and runs each request to its
 * end on one executor, so the calls of a test follow one another. A download is started by id,
 * then asked for at rising offsets until a finish with the SHA-256 digest comes back. The last
 * test sends such steps through performFileAction, where errors arrive in the result and not as
 * exceptions.
 */
#include "files/library/file_offers.hpp"

#include <gtest/gtest.h>

#include "files/library/file_actions.hpp"
#include "files/sha256.hpp"
#include "tests/files/file_library_fixture.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using testing::expired;
using namespace orvia::testing;

constexpr const char* offsetChanged = "Download expired or offset changed. Start again.";

class FileOffersTest : public ::testing::Test, public FileLibraryFixture {
protected:
    void SetUp() override {
        offers = std::make_unique<FileOffers>(makeLibrary());
        library().allowPeer("aa11");
    }
    // The fixture keeps no library of its own, so tests reach it through the offers. The cast is
    // unchecked and relies on SetUp having put a FileLibrary there.
    FileLibrary& library() { return static_cast<FileLibrary&>(offers->library()); }

    UtilityResult start(const Uuid& id) {
        return await(spawn(main, [this, id] { return offers->startDownload(id, Uuid::random()); }));
    }
    // Each call passes a fresh random id as the last argument, so a repeat that gets the same
    // answer is matched by file id and offset, not by that argument.
    UtilityResult next(const Uuid& id, std::int64_t offset) {
        return await(spawn(main, [this, id, offset] { return offers->readChunk(id, offset, Uuid::random()); }));
    }
    // `current` is what the session check answers: with false, the list and preview requests below
    // end in "Session ended."
    UtilityResult perform(UtilityRequest request, bool current = true) {
        return await(spawn(main, [this, request, current] {
            return performFileAction(*offers, request, true, [current] { return current; });
        }));
    }
    // Downloads `id` chunk by chunk; the (offset, length) of each and the data.
    std::vector<std::pair<std::int64_t, std::size_t>> download(const Uuid& id, Bytes& data, FileFinish& finish) {
        std::vector<std::pair<std::int64_t, std::size_t>> chunks;
        std::int64_t offset = 0;
        for (;;) {
            auto result = next(id, offset);
            if (result.fileFinish) {
                finish = *result.fileFinish;
                return chunks;
            }
            EXPECT_TRUE(result.fileChunk) << result.error.value_or("");
            // EXPECT_TRUE does not stop the function, so this return keeps the lines below from
            // reading an empty optional.
            if (!result.fileChunk) return chunks;
            EXPECT_EQ(result.fileChunk->offset, offset);
            chunks.emplace_back(offset, result.fileChunk->data.size());
            data.insert(data.end(), result.fileChunk->data.begin(), result.fileChunk->data.end());
            // The next offset is the end of the data so far. For the 12 bytes of "library file",
            // offset 0 brings the data and offset 12 the finish that ends the loop.
            offset += static_cast<std::int64_t>(result.fileChunk->data.size());
        }
    }

    std::unique_ptr<FileOffers> offers;
};

TEST_F(FileOffersTest, OffersAreUpToTenRegularFilesAndReplaceEachOtherWhole) {
    std::vector<fs::path> files;
    for (int i = 0; i < 11; ++i) {
        files.push_back(folder.path() / ("offer " + std::to_string(i) + ".txt"));
        // File i holds i bytes, so a size identifies its file: "offer 1.txt" must report 1.
        makeFile(files.back(), std::string(static_cast<std::size_t>(i), 'x'));
    }
    offers->offer({files[0], files[1]});
    ASSERT_EQ(offers->offers().size(), 2u);
    EXPECT_EQ(offers->offers()[1].name, "offer 1.txt");
    EXPECT_EQ(offers->offers()[1].size, 1);
    const auto first = offers->offers()[0].id;
    EXPECT_TRUE(offers->isOffered(first));

    fs::create_directories(folder.path() / "Folder");
    fs::create_symlink(files[0], folder.path() / "link.txt");
    struct Case {
        const char* name;
        std::vector<fs::path> urls;
        std::string expected;
    };
    // One bad path refuses the whole list, even beside the good files[2]. The link is refused
    // although it points to a regular file.
    const std::vector<Case> cases = {
        {"eleven files", files, "Choose up to 10 files."},
        {"a folder among them", {files[2], folder.path() / "Folder"}, "Choose regular files."},
        {"a link", {folder.path() / "link.txt"}, "Choose regular files."},
        {"a missing file", {folder.path() / "missing"}, std::system_error(ENOENT, std::generic_category()).what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText([&] { offers->offer(c.urls); }), c.expected);
        // A refused list must leave the earlier offers in place.
        EXPECT_TRUE(offers->isOffered(first));
    }

    // New offers end a running download and every library id.
    makeFile(home / "Documents" / "a.txt");
    const auto item = library().item(library().scanner().entry(home / "Documents" / "a.txt", home));
    start(first);
    // Cuts the eleven paths to ten, the largest number that is accepted.
    files.resize(10);
    offers->offer(files);
    EXPECT_EQ(offers->offers().size(), 10u);
    EXPECT_FALSE(offers->isOffered(first));
    EXPECT_EQ(errorText([&] { next(first, 0); }), expired);
    EXPECT_EQ(errorText([&] { resolve(library(), item.id); }), expired);
    // An empty list is valid and withdraws everything.
    offers->offer({});
    EXPECT_TRUE(offers->offers().empty());
}

TEST_F(FileOffersTest, AFileIsServedInChunksWithItsDigestAndRepeatsAreAnsweredAlike) {
    const auto content = patternBytes(100'000);
    writeFile(folder.path() / "big.bin", content);
    offers->offer({folder.path() / "big.bin"});
    const auto id = offers->offers()[0].id;

    EXPECT_EQ(start(id).fileOffer, (FileOffer{id, "big.bin", 100'000, std::nullopt}));
    // A running download blocks another start, even for the same id.
    EXPECT_EQ(errorText([&] { start(id); }), "Finish the current download first.");
    const auto firstChunk = next(id, 0);
    EXPECT_EQ(next(id, 0).fileChunk, firstChunk.fileChunk);  // a lost answer, asked again
    // 98,304 is where the third chunk begins, but the second has not been served yet, so skipping
    // ahead is refused.
    EXPECT_EQ(errorText([&] { next(id, 98'304); }), offsetChanged);
    const auto second = next(id, 49'152);
    EXPECT_EQ(next(id, 49'152).fileChunk, second.fileChunk);
    // Only the latest chunk can be asked for again: once the one at 49,152 is out, offset 0 is
    // refused.
    EXPECT_EQ(errorText([&] { next(id, 0); }), offsetChanged);
    const auto third = next(id, 98'304);
    // Two chunks of 49,152 bytes cover 98,304 of the 100,000, which leaves 1,696.
    EXPECT_EQ(third.fileChunk->data.size(), 1'696u);
    // Asking at the offset equal to the file size brings the finish instead of a chunk.
    const auto finish = next(id, 100'000);
    ASSERT_TRUE(finish.fileFinish);
    Sha256 digest;
    digest.update(content.data(), content.size());
    EXPECT_EQ(finish.fileFinish->sha256, hexString(digest.digest()));
    EXPECT_EQ(next(id, 100'000).fileFinish, finish.fileFinish);  // finished: the same answer again
    EXPECT_EQ(errorText([&] { next(id, 98'304); }), offsetChanged);

    // Finished, another download may start; a cancel of another id changes nothing.
    EXPECT_TRUE(start(id).fileOffer);
    offers->cancelDownload(Uuid::random());
    EXPECT_TRUE(next(id, 0).fileChunk);
    offers->cancelDownload(id);
    // 49,152 would have been the next offset, so the refusal shows that the cancel ended the
    // download.
    EXPECT_EQ(errorText([&] { next(id, 49'152); }), offsetChanged);
}

TEST_F(FileOffersTest, AnEmptyFileFinishesAtOnce) {
    makeFile(folder.path() / "empty.txt", "");
    offers->offer({folder.path() / "empty.txt"});
    const auto id = offers->offers()[0].id;
    EXPECT_EQ(start(id).fileOffer->size, 0);
    // Offset 0 is already the end of an empty file, so the first request gets the finish, with the
    // digest of no bytes.
    EXPECT_EQ(next(id, 0).fileFinish->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FileOffersTest, LibraryFilesDownloadByItemIdFromBelowALinkedFolder) {
    const auto real = folder.path() / "real";
    makeFile(real / "Shared" / "notes.txt", "library file");
    fs::create_directory_symlink(real, folder.path() / "linked");
    library().addFolders({folder.path() / "linked" / "Shared"});
    // The folder just added is the last root. Its path passes through a link above it, which must
    // not keep its files from being listed and downloaded.
    const auto page = await(spawn(main, [&] { return library().list(library().roots().back().id, "", 0); }));
    ASSERT_EQ(page.items.size(), 1u);
    const auto id = page.items[0].id;

    EXPECT_EQ(start(id).fileOffer->name, "notes.txt");
    Bytes data;
    FileFinish finish;
    download(id, data, finish);
    EXPECT_EQ(toString(data), "library file");
    EXPECT_EQ(finish.id, id);

    // An id that no longer resolves stops the download's next request.
    offers->reset();
    EXPECT_EQ(errorText([&] { start(id); }), expired);
}

TEST_F(FileOffersTest, TheControlsActionsAnswerWithPayloadsOrErrors) {
    makeFile(home / "Documents" / "a.txt");
    makeFile(folder.path() / "offer.txt", "offered");
    offers->offer({folder.path() / "offer.txt"});
    const auto offered = offers->offers()[0].id;
    using Action = UtilityRequest::Action;
    // Fills the optional fields by position: text carries a query or an id, value an offset, and
    // flag a yes or no.
    const auto request = [](Action action, std::optional<std::string> text = std::nullopt,
                            std::optional<double> value = std::nullopt, std::optional<bool> flag = std::nullopt) {
        return UtilityRequest(action, Uuid::random(), std::move(text), value, flag);
    };

    auto result = perform(request(Action::offeredFiles));
    EXPECT_EQ(result.offeredFiles, offers->offers());
    result = perform(request(Action::fileAccess, std::nullopt, std::nullopt, true));
    EXPECT_EQ(result.error, "File access requires a paired session.");

    auto listing = request(Action::fileList, "a");
    result = perform(listing);
    ASSERT_TRUE(result.filePage) << result.error.value_or("");
    EXPECT_EQ(namesOf(result.filePage->items), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(perform(listing, false).error, "Session ended.");
    // Ids travel as text in a request, so the listed item's id is turned into a string for the
    // actions that follow.
    const auto item = result.filePage->items[0].id.string();
    EXPECT_EQ(perform(request(Action::filePreview, item), false).error, "Session ended.");
    EXPECT_EQ(perform(request(Action::filePreview, item)).filePreviewData, toBytes("jpeg"));
    // The item is a file, and pinning takes folders.
    EXPECT_EQ(perform(request(Action::filePin, item, std::nullopt, true)).error, "Choose a folder to pin.");

    EXPECT_TRUE(perform(request(Action::downloadStart, offered.string())).fileOffer);
    EXPECT_EQ(toString(perform(request(Action::downloadNext, offered.string(), 0)).fileChunk->data), "offered");
    EXPECT_FALSE(perform(request(Action::downloadCancel, offered.string())).error);
    // Offset 7 is the end of "offered" and would have brought the finish, had the download not
    // been cancelled.
    EXPECT_EQ(perform(request(Action::downloadNext, offered.string(), 7)).error, offsetChanged);

    // Calls performFileAction directly because `perform` passes true as the third argument, and
    // false is what turns Finder access off here.
    const auto finder = await(spawn(main, [&] {
        return performFileAction(*offers, UtilityRequest(Action::finderSelection, Uuid::random()), false, [] { return true; });
    }));
    EXPECT_EQ(finder.error, "Finder access is disabled in diagnostics.");
    // An empty selection is no error: it comes back as a page with a notice.
    EXPECT_EQ(perform(request(Action::finderSelection)).filePage->notice,
              "Nothing selected in Finder. Search or browse your folders below.");
}

}  // namespace
}  // namespace orvia
