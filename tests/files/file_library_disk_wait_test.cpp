// The file library looks at the disk for the phone only on its walks and
// looks queues, here the test's `disk`: a look that waits there (as one on a
// mount that does not answer) holds up its own request, never the main
// executor.
#include <gtest/gtest.h>

#include "files/library/file_actions.hpp"
#include "files/library/file_library.hpp"
#include "files/library/file_offers.hpp"
#include "tests/files/file_library_fixture.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using namespace orvia::testing;

// Expected after a reset by the rows that list the top, page through a kept listing or take the
// file manager's selection. The rows that name an entry through idOf() expect `expired` instead.
constexpr const char* changed = "Folder access or the connection changed. Try again.";

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // The space goes in only once there is text, so no names give an empty string.
    for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

// The folders, then the items of a page.
std::string described(const RemoteFilePage& page) {
    // The separator is written even when one side is empty, which is why a page without items ends
    // in "| ".
    return joined(namesOf(page.folders)) + " | " + joined(namesOf(page.items));
}

class FileLibraryDiskWaitTest : public ::testing::Test, public FileLibraryFixture {
protected:
    void SetUp() override {
        // Both queues are chosen before makeLibrary() is called. Sharing one executor lets a test
        // hold back all disk work simply by not running it.
        walks = &disk;
        looks = &disk;
        // With the index unavailable, a search has to walk the disk, which the tests below depend
        // on.
        index->available = false;
        makeFile(home / "Documents" / "a.txt", "text");
        makeFile(home / "notes.txt");
        fs::create_directories(home / "Documents" / "Folder");
        // The offers take over the library; library() reaches it through them from here on.
        offers = std::make_unique<FileOffers>(makeLibrary());
        library().allowPeer(pin);
    }
    // The cast is unchecked and holds only while the object handed to FileOffers is a FileLibrary.
    FileLibrary& library() { return static_cast<FileLibrary&>(offers->library()); }
    // Registers the entry with the current library to get its id. Such an id is useless after
    // resetIDs() or with a rebuilt library, so the tests ask for it anew.
    Uuid idOf(const fs::path& path) { return library().item(library().scanner().entry(path, home)).id; }
    // Turns a failure into its message, so that a row can state a result or an error as plain
    // text.
    template <class T>
    std::string answerOf(Task<T> task) {
        try {
            return await(std::move(task));
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    std::unique_ptr<FileOffers> offers;
};

TEST_F(FileLibraryDiskWaitTest, EveryRequestWaitsForItsLookWhileTheMainExecutorGoesOn) {
    Uuid kept;  // what a preparation listed or opened
    // The start functions are coroutines that reach their captures through the closure, so the
    // table has to outlive the tasks made from it. The rows also share one library, and what one
    // leaves behind is there for the next.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<Task<std::string>()> start;
        std::string answer;
        std::string afterReset;  // when the ids are reset during the look
    };
    const std::vector<Case> cases = {
        {"the top page", nullptr,
         [&]() -> Task<std::string> { co_return described(co_await library().list(std::nullopt, "", 0)); },
         "My Files Documents | ", changed},
        {"a folder's page", nullptr,
         [&]() -> Task<std::string> { co_return described(co_await library().list(idOf(home / "Documents"), "", 0)); },
         "My Files Documents | Folder a.txt", expired},
        {"a later page of a kept listing",
         [&] {
             // Listing the folder first leaves a kept listing for the later page. Its first entry
             // is Documents, so offset 1 leaves notes.txt.
             kept = library().roots().front().id;
             list(library(), kept, "");
         },
         [&]() -> Task<std::string> { co_return described(co_await library().list(kept, "", 1)); },
         "My Files Documents | notes.txt", changed},
        {"the file manager's selection",
         [&] { finder->paths = {(home / "Documents" / "a.txt").string()}; },
         [&]() -> Task<std::string> { co_return described(co_await library().finderSelection()); },
         "My Files Documents | a.txt", changed},
        {"pinning a folder", nullptr,
         [&]() -> Task<std::string> {
             co_await library().setPinned(idOf(home / "Documents" / "Folder"), true);
             co_return joined(library().pinnedPaths());
         },
         (home / "Documents" / "Folder").string(), expired},
        {"an item's file", nullptr,
         [&]() -> Task<std::string> {
             co_return (co_await library().resolveRecord(idOf(home / "Documents" / "a.txt"))).first.string();
         },
         (home / "Documents" / "a.txt").string(), expired},
        {"a preview", nullptr,
         [&]() -> Task<std::string> {
             // A missing preview becomes an empty text and fails the comparison, instead of being
             // dereferenced.
             co_return toString((co_await library().preview(idOf(home / "Documents" / "a.txt"))).value_or(Bytes{}));
         },
         "jpeg", expired},
        {"a download's start", [&] { offers->reset(); },
         [&]() -> Task<std::string> {
             co_return (co_await offers->startDownload(idOf(home / "Documents" / "a.txt"), Uuid::random())).fileOffer->name;
         },
         "a.txt", expired},
        {"a download's next chunk",
         [&] {
             // Ends the download left by the row before, then runs a new one to its start, so that
             // only reading the chunk is still to be done in the measured part.
             offers->reset();
             kept = idOf(home / "Documents" / "a.txt");
             await(spawn(main, [&] { return offers->startDownload(kept, Uuid::random()); }));
         },
         [&]() -> Task<std::string> { co_return toString((co_await offers->readChunk(kept, 0, Uuid::random())).fileChunk->data); },
         "text", expired},
    };
    for (const bool reset : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reset ? ", with a reset during the look" : ""));
            if (c.prepare) c.prepare();
            auto task = spawn(main, c.start);
            // Only the main executor runs here. A look made directly on it would let the task
            // finish now; instead the task must be unfinished with work pending on the disk.
            main.runUntilIdle();
            EXPECT_FALSE(task.done());
            EXPECT_GT(disk.pendingWork(), 0u);
            // Meanwhile another request of the phone is answered.
            auto other = spawn(main, [&] {
                // This request needs nothing from the disk, so it can finish while the first one
                // is still waiting.
                return performFileAction(*offers, UtilityRequest(UtilityRequest::Action::offeredFiles, Uuid::random()),
                                         true, [] { return true; });
            });
            main.runUntilIdle();
            EXPECT_TRUE(other.done());
            // The reset falls between the request and the answer to its look. The look itself
            // still completes, but its result must not be handed out for ids that no longer hold.
            if (reset) library().resetIDs();
            EXPECT_EQ(answerOf(std::move(task)), reset ? c.afterReset : c.answer);
        }
    }
}

TEST_F(FileLibraryDiskWaitTest, AnItemLookDoesNotWaitBehindAWalk) {
    // Item looks get a queue of their own while walks stay on `disk`. The library has to be built
    // again to pick this up, and the new one needs its peer allowed again.
    looks = &itemDisk;
    offers = std::make_unique<FileOffers>(makeLibrary());
    library().allowPeer(pin);
    const auto file = idOf(home / "Documents" / "a.txt");
    // The download is started completely before the search, so only the chunk's own look competes
    // with the walk.
    await(spawn(main, [&] { return offers->startDownload(file, Uuid::random()); }));

    // A search whose walk does not end, then the download's next chunk.
    auto search = spawn(main, [&] { return library().list(std::nullopt, "a", 0); });
    main.runUntilIdle();
    ASSERT_GT(disk.pendingWork(), 0u);
    auto chunk = spawn(main, [&] { return offers->readChunk(file, 0, Uuid::random()); });
    // `disk` is left out on purpose: if reading a chunk needed the walks queue in any way, this
    // would never finish.
    ASSERT_TRUE(pumpUntil([&] { return runAllUntilIdle({&main, &itemDisk}); }, [&] { return chunk.done(); }));
    EXPECT_EQ(toString(chunk.takeResult().fileChunk->data), "text");
    EXPECT_FALSE(search.done());
    // Waiting for the search now lets its walk run, which shows that it was only held up and not
    // lost.
    EXPECT_EQ(described(await(std::move(search))), "My Files Documents | a.txt");
}

TEST_F(FileLibraryDiskWaitTest, ListingsAnsweredTogetherEachPageTheirOwnResult) {
    makeFile(home / "Downloads" / "b.txt");
    // Both listings are started before either is awaited, so they overlap.
    auto documents = spawn(main, [&] { return library().list(idOf(home / "Documents"), "", 0); });
    auto search = spawn(main, [&] { return library().list(std::nullopt, "b", 0); });
    // Their looks and walks take turns on the disk, and each page is made of
    // its own listing's result, whichever was kept last.
    EXPECT_EQ(described(await(std::move(documents))), "My Files Documents Downloads | Folder a.txt");
    // Documents has no file matching "b", so a page built from the other listing's result would be
    // noticed here.
    EXPECT_EQ(described(await(std::move(search))), "My Files Documents Downloads | b.txt");
}

}  // namespace
}  // namespace orvia
