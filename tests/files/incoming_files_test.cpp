/*
 * Tests how IncomingFiles receives one file at a time into a downloads folder. A transfer goes
 * through begin, which creates a hidden partial file, then append for each chunk in order, then
 * finish, which checks size and digest and gives the file its final name. Each step names the
 * transfer id and the owner, and cancel needs the owner. The fixture's helpers run each step to
 * its end on a manual executor with virtual clocks, so tests can look at the folder between steps.
 * Refused steps must leave the pending transfer as it was.
 */
#include "files/incoming_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cmath>
#include <cstdio>
#include <regex>

#include "core/orvia_error.hpp"
#include "files/sha256.hpp"
#include "testing/file_permissions.hpp"
#include "tests/files/files_test_support.hpp"

namespace orvia::files {
namespace {

using orvia::testing::patternBytes;
using orvia::testing::readFile;
using orvia::testing::runTask;
using orvia::testing::TemporaryFolder;
using orvia::testing::writeFile;

// Gives the digest in the form finish accepts, which is lower-case hex: a test below shows that
// the same digest in upper case is refused.
std::string digestText(const Bytes& content) {
    Sha256 hash;
    hash.update(content.data(), content.size());
    return hexString(hash.digest());
}

class IncomingFilesTest : public ::testing::Test {
protected:
    // Only sets the path and does not create the folder, so tests can check whether the store
    // creates it.
    IncomingFilesTest() : downloads(folder.path() / "Downloads") {}

    // Tests that leave out the reader get the store's own handling of free space; the space test
    // passes one to choose the capacity.
    std::unique_ptr<IncomingFiles> makeStore(IncomingFiles::CapacityReader capacity = nullptr) {
        return std::make_unique<IncomingFiles>(downloads, clocks, std::move(capacity));
    }

    // The lambda can capture by reference because runTask pumps the executor until the task ends
    // before it returns. An error of the task is thrown here, where errorText or EXPECT_THROW
    // catches it.
    FileReceipt begin(IncomingFiles& store, const FileOffer& offer, const Uuid& by) {
        return runTask(main, [&] { return store.begin(offer, by); });
    }
    FileReceipt append(IncomingFiles& store, const FileChunk& chunk, const Uuid& by) {
        return runTask(main, [&] { return store.append(chunk, by); });
    }
    SavedFile finish(IncomingFiles& store, const FileFinish& finishing, const Uuid& by) {
        return runTask(main, [&] { return store.finish(finishing, by); });
    }

    // Sends `content` in full chunks from offset 0.
    void appendAll(IncomingFiles& store, const Uuid& id, const Bytes& content, const Uuid& by) {
        // Every chunk is full except perhaps the last: content of two full chunks and 1,696 bytes
        // is sent in three. Empty content sends nothing, which suits a store that refuses empty
        // chunks.
        for (std::size_t offset = 0; offset < content.size(); offset += FileChunk::maximumSize) {
            const auto end = std::min(content.size(), offset + FileChunk::maximumSize);
            FileChunk chunk{id, static_cast<std::int64_t>(offset),
                            Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                  content.begin() + static_cast<std::ptrdiff_t>(end))};
            // The receipt counts all bytes so far, not those of this chunk, so it must equal the
            // chunk's end.
            EXPECT_EQ(append(store, chunk, by).received, static_cast<std::int64_t>(end));
        }
    }

    // Receives `content` as `name` from start to end.
    SavedFile receive(IncomingFiles& store, const std::string& name, const Bytes& content) {
        // Each call is a new transfer, so a test can receive several files in turn from one store,
        // as long as the one before has finished.
        const auto id = Uuid::random();
        begin(store, FileOffer{id, name, static_cast<std::int64_t>(content.size()), std::nullopt}, owner);
        appendAll(store, id, content, owner);
        return finish(store, FileFinish{id, digestText(content)}, owner);
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // Iterating a missing folder would throw, and some tests expect that it does not exist.
        if (!std::filesystem::exists(downloads)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so sorting makes the comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The partial file's name holds a random id, so tests find it by its prefix and suffix.
    std::vector<std::string> temporaryEntries() const {
        std::vector<std::string> names;
        for (const auto& name : entries())
            if (name.starts_with(".orvia-") && name.ends_with(".partial")) names.push_back(name);
        return names;
    }

    void requireAttributes() {
        // The probe writes a file, so the folder must exist first. Tests that place files in it
        // before the store has run depend on this as well.
        std::filesystem::create_directories(downloads);
        if (!orvia::testing::supportsUserAttributes(downloads))
            GTEST_SKIP() << "The temporary file system has no user extended attributes.";
    }

    // Success gives "no error", so an operation that wrongly succeeds shows up as a text mismatch.
    // Exceptions not derived from std::exception pass through.
    template <class F>
    static std::string errorText(F&& operation) {
        try {
            operation();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    TemporaryFolder folder;
    // The order of the members matters: they are initialised from top to bottom, so `folder` must
    // come before the path made from it, and `clocks` before the executor that uses them.
    std::filesystem::path downloads;
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    Uuid owner = Uuid::random();
};

TEST_F(IncomingFilesTest, ReceivesAFileInChunksAndMarksItAsDownloaded) {
    requireAttributes();
    auto store = makeStore();
    const auto content = patternBytes(2 * FileChunk::maximumSize + 1696);
    const auto id = Uuid::random();

    const auto offered = begin(*store, FileOffer{id, "report.pdf", static_cast<std::int64_t>(content.size()), true}, owner);
    // Nothing has been received and there is no saved name yet: the name is settled at finish.
    EXPECT_EQ(offered, (FileReceipt{id, 0, std::nullopt, std::nullopt}));
    const auto temporary = temporaryEntries();
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_TRUE(std::regex_match(temporary[0], std::regex(R"(\.orvia-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.partial)")));
    struct stat status {};
    ASSERT_EQ(::stat((downloads / temporary[0]).c_str(), &status), 0);
    // The mask drops the file type bits. Only the owner may read or write the file while it is
    // incomplete.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    appendAll(*store, id, content, owner);
    const auto saved = finish(*store, FileFinish{id, digestText(content)}, owner);

    EXPECT_EQ(saved.receipt, (FileReceipt{id, static_cast<std::int64_t>(content.size()), "report.pdf", std::nullopt}));
    EXPECT_EQ(saved.url, downloads / "report.pdf");
    EXPECT_EQ(readFile(saved.url), content);
    // The partial file must be gone, not left beside the finished one.
    EXPECT_EQ(entries(), std::vector<std::string>{"report.pdf"});

    char value[256] = {};
    const auto length = ::getxattr(saved.url.c_str(), IncomingFiles::quarantineAttribute, value, sizeof value);
    ASSERT_GT(length, 0);
    char seconds[32];
    // The mark holds whole seconds in hex, so a fraction in the clock's time is dropped before
    // formatting.
    std::snprintf(seconds, sizeof seconds, "%llx",
                  static_cast<unsigned long long>(std::floor(clocks.now().unixSeconds())));
    // getxattr adds no terminating zero, so the text is built from the returned length.
    const std::string mark(value, static_cast<std::size_t>(length));
    EXPECT_TRUE(std::regex_match(
        mark, std::regex("0081;" + std::string(seconds) + R"(;Orvia;[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12})")))
        << mark;
}

TEST_F(IncomingFilesTest, AnEmptyFileNeedsNoChunkAndRefusesOne) {
    requireAttributes();
    auto store = makeStore();
    const auto id = Uuid::random();
    begin(*store, FileOffer{id, "empty.txt", 0, std::nullopt}, owner);
    // Both chunks are refused, the first for having no data and the second for passing the
    // announced size of 0. The finish below still succeeds, so a refusal does not end the
    // transfer.
    EXPECT_EQ(errorText([&] { append(*store, FileChunk{id, 0, Bytes{}}, owner); }), IncomingFiles::interruptedText);
    EXPECT_EQ(errorText([&] { append(*store, FileChunk{id, 0, Bytes{1}}, owner); }), IncomingFiles::interruptedText);
    const auto saved = finish(
        *store, FileFinish{id, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}, owner);
    EXPECT_EQ(saved.receipt.received, 0);
    EXPECT_TRUE(readFile(saved.url).empty());
    EXPECT_EQ(entries(), std::vector<std::string>{"empty.txt"});
}

TEST_F(IncomingFilesTest, ChunksThatBreakTheOrderAreRefusedAndChangeNothing) {
    auto store = makeStore();
    const auto id = Uuid::random();
    // Leaves room for a first chunk of 100 bytes, one full chunk and 50 more bytes, so the last
    // check can go exactly one byte too far.
    const auto size = 100 + static_cast<std::int64_t>(FileChunk::maximumSize) + 50;
    begin(*store, FileOffer{id, "movie.mov", size, std::nullopt}, owner);
    ASSERT_EQ(append(*store, FileChunk{id, 0, patternBytes(100)}, owner).received, 100);

    struct Case {
        const char* what;
        FileChunk chunk;
        Uuid by;
    };
    const Uuid stranger = Uuid::random();
    // Each case breaks one rule while 100 is the expected offset. A repeat of a chunk already
    // stored is refused too, so a sender cannot simply send it again.
    const std::vector<Case> cases = {
        {"one byte behind", FileChunk{id, 99, patternBytes(10)}, owner},
        {"one byte ahead", FileChunk{id, 101, patternBytes(10)}, owner},
        {"a repeat", FileChunk{id, 0, patternBytes(100)}, owner},
        {"no data", FileChunk{id, 100, Bytes{}}, owner},
        {"too much data", FileChunk{id, 100, patternBytes(FileChunk::maximumSize + 1)}, owner},
        {"another transfer", FileChunk{Uuid::random(), 100, patternBytes(10)}, owner},
        {"another owner", FileChunk{id, 100, patternBytes(10)}, stranger},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { append(*store, c.chunk, c.by); }), IncomingFiles::interruptedText) << c.what;

    // Nothing moved: the next chunk in order is still taken, and a full one too.
    EXPECT_EQ(append(*store, FileChunk{id, 100, patternBytes(FileChunk::maximumSize)}, owner).received,
              100 + static_cast<std::int64_t>(FileChunk::maximumSize));
    const auto received = 100 + static_cast<std::int64_t>(FileChunk::maximumSize);
    // One byte past the announced size.
    EXPECT_EQ(errorText([&] { append(*store, FileChunk{id, received, patternBytes(51)}, owner); }),
              IncomingFiles::interruptedText);
    const auto temporary = temporaryEntries();
    ASSERT_EQ(temporary.size(), 1u);
    // The size on disk equals the accepted bytes, which shows that no part of the 51 refused bytes
    // was written where only 50 remained.
    EXPECT_EQ(std::filesystem::file_size(downloads / temporary[0]), static_cast<std::uintmax_t>(received));
}

TEST_F(IncomingFilesTest, AFinishThatDoesNotVerifyKeepsTheFileUntilCancelled) {
    auto store = makeStore();
    const auto content = patternBytes(5000);
    const auto id = Uuid::random();
    begin(*store, FileOffer{id, "notes.txt", 5000, std::nullopt}, owner);
    append(*store, FileChunk{id, 0, Bytes(content.begin(), content.begin() + 4000)}, owner);
    const auto right = digestText(content);
    // The digest is that of the whole content, but only 4,000 of 5,000 bytes are there. The append
    // that follows must still work, so this early finish costs nothing.
    EXPECT_EQ(errorText([&] { finish(*store, FileFinish{id, right}, owner); }), IncomingFiles::unverifiedText)
        << "fewer bytes than the size";
    append(*store, FileChunk{id, 4000, Bytes(content.begin() + 4000, content.end())}, owner);

    std::string upper = right;
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        FileFinish finishing;
        Uuid by;
    };
    const std::vector<Case> cases = {
        {"wrong digest", FileFinish{id, digestText(patternBytes(5000, 9))}, owner},
        {"upper-case digest", FileFinish{id, upper}, owner},
        {"another transfer", FileFinish{Uuid::random(), right}, owner},
        {"another owner", FileFinish{id, right}, Uuid::random()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { finish(*store, c.finishing, c.by); }), IncomingFiles::unverifiedText) << c.what;
    // After all the failed attempts the partial file is still there, and cancelling is what
    // removes it.
    EXPECT_EQ(temporaryEntries().size(), 1u);

    store->cancel(Uuid::random());  // not the owner: nothing happens
    store->cancel(owner);
    // Operations run in order, so once the next begin has run the cancel has too.
    begin(*store, FileOffer{Uuid::random(), "next.txt", 1, std::nullopt}, Uuid::random());
    // This one file belongs to "next.txt". Two would mean that the cancelled file was left behind,
    // and a cancel without effect would have made the begin above fail as busy.
    EXPECT_EQ(temporaryEntries().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(downloads / "notes.txt"));
}

TEST_F(IncomingFilesTest, CancelByAnotherOwnerLeavesThePendingFile) {
    auto store = makeStore();
    const auto id = Uuid::random();
    begin(*store, FileOffer{id, "a.txt", 10, std::nullopt}, owner);
    const auto before = temporaryEntries();
    store->cancel(Uuid::random());
    // The append succeeds only if the transfer is still pending, and the same file name afterwards
    // shows that it was not started anew.
    EXPECT_EQ(append(*store, FileChunk{id, 0, patternBytes(10)}, owner).received, 10);
    EXPECT_EQ(temporaryEntries(), before);
}

TEST_F(IncomingFilesTest, OnlyOneFileIsReceivedAtATime) {
    auto store = makeStore();
    const auto id = Uuid::random();
    begin(*store, FileOffer{id, "first.txt", 10, std::nullopt}, owner);
    // Having the pending transfer gives its owner no right to a second one.
    for (const auto& by : {Uuid::random(), owner}) {
        EXPECT_EQ(errorText([&] { begin(*store, FileOffer{Uuid::random(), "second.txt", 1, std::nullopt}, by); }),
                  IncomingFiles::busyText);
    }
    EXPECT_EQ(temporaryEntries().size(), 1u);
    // The refused offers must not have disturbed the first transfer, which still takes its data.
    EXPECT_EQ(append(*store, FileChunk{id, 0, patternBytes(10)}, owner).received, 10);
}

TEST_F(IncomingFilesTest, ATakenNameGetsTheNextFreeNumber) {
    requireAttributes();
    // With "report.pdf" and "report (1).pdf" taken, the search has to go on to number 2 and leave
    // the contents of both as they are.
    writeFile(downloads / "report.pdf", {1, 2, 3});
    writeFile(downloads / "report (1).pdf", {4, 5, 6});
    auto store = makeStore();
    const auto content = patternBytes(700);
    const auto saved = receive(*store, "report.pdf", content);
    EXPECT_EQ(saved.receipt.savedName, "report (2).pdf");
    EXPECT_EQ(readFile(downloads / "report (2).pdf"), content);
    EXPECT_EQ(readFile(downloads / "report.pdf"), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFile(downloads / "report (1).pdf"), (Bytes{4, 5, 6}));
    EXPECT_TRUE(temporaryEntries().empty());

    // A dangling link holds its name too: it is never followed or replaced.
    std::filesystem::create_symlink(folder.path() / "elsewhere", downloads / "link.txt");
    // Following the link finds no file, so a check that follows links would call the name free.
    EXPECT_EQ(receive(*store, "link.txt", content).receipt.savedName, "link (1).txt");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere"));
}

TEST_F(IncomingFilesTest, AThousandTakenNamesAreTooMany) {
    requireAttributes();
    // Takes the plain name for n = 0 and the numbers 1 to 999, a thousand names in all, which uses
    // up every name the store tries.
    for (int n = 0; n < 1000; ++n) writeFile(downloads / numberedName("photo.jpg", n), {});
    auto store = makeStore();
    const auto id = Uuid::random();
    begin(*store, FileOffer{id, "photo.jpg", 1, std::nullopt}, owner);
    append(*store, FileChunk{id, 0, Bytes{9}}, owner);
    EXPECT_EQ(errorText([&] { finish(*store, FileFinish{id, digestText(Bytes{9})}, owner); }),
              IncomingFiles::tooManyNamesText);
    // A finish that finds no name leaves the transfer pending, so it must be cancelled before the
    // next begin, which would otherwise be refused as busy.
    store->cancel(owner);
    begin(*store, FileOffer{Uuid::random(), "other", 1, std::nullopt}, owner);
    EXPECT_EQ(temporaryEntries().size(), 1u);
}

TEST(NumberedNameTest, InsertsTheNumberBeforeTheExtension) {
    // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (2).gz". With
    // no dot, or nothing after it, the number goes at the end, and 0 leaves the name unchanged.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"report.pdf", 0, "report.pdf"},         {"report.pdf", 1, "report (1).pdf"},
        {"README", 1, "README (1)"},             {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"name.", 3, "name. (3)"},               {"my file.final", 999, "my file (999).final"},
    };
    for (const auto& [name, n, expected] : cases) EXPECT_EQ(numberedName(name, n), expected) << name;
}

TEST_F(IncomingFilesTest, TheSpaceCheckKeepsSixteenMebibytesFree) {
    const std::int64_t size = 1000;
    const auto reserve = static_cast<std::int64_t>(IncomingFiles::spaceReserve);
    struct Case {
        std::optional<std::uint64_t> capacity;
        bool accepted;
    };
    // The limit is inclusive: the size plus the reserve is just enough and one byte less is not.
    // An unknown capacity does not block the transfer, while a known 0 does.
    const std::vector<Case> cases = {
        {static_cast<std::uint64_t>(size + reserve), true},
        {static_cast<std::uint64_t>(size + reserve - 1), false},
        {std::nullopt, true},
        {0, false},
    };
    for (const auto& c : cases) {
        auto store = makeStore([&](const std::filesystem::path& asked) {
            // The store must ask about the downloads folder itself, whose volume may differ from
            // that of other folders.
            EXPECT_EQ(asked, downloads);
            return c.capacity;
        });
        // Nothing is appended, so the refusal comes from the announced size alone, before any data
        // is sent.
        const auto text = errorText([&] { begin(*store, FileOffer{Uuid::random(), "big.bin", size, std::nullopt}, owner); });
        if (c.accepted) {
            EXPECT_EQ(text, "no error");
            EXPECT_EQ(temporaryEntries().size(), 1u);
        } else {
            EXPECT_EQ(text, IncomingFiles::noSpaceText);
            EXPECT_TRUE(temporaryEntries().empty());
        }
        store.reset();  // a released store removes its pending file
        EXPECT_TRUE(temporaryEntries().empty());
    }
}

TEST_F(IncomingFilesTest, NamesThatCouldLeaveTheFolderAreRefusedBeforeAnythingIsCreated) {
    auto store = makeStore();
    // Covers path parts, a leading dot, separators, control characters, a right-to-left override,
    // and names that are empty, too long or not valid UTF-8. The length 5 keeps the zero byte and
    // the x after it, which a plain C string would lose.
    const std::vector<std::string> names = {
        "../escape.txt", "..",        ".",           "a/b.txt",      "/etc/passwd", ".hidden",
        "back\\slash",   "colon:txt", "tab\tname",   std::string("nul\0x", 5),     "rtl\u202Etxt.exe",
        "",              std::string(241, 'a'),      "bad\xff.txt",
    };
    for (const auto& name : names) {
        EXPECT_EQ(errorText([&] { begin(*store, FileOffer{Uuid::random(), name, 10, std::nullopt}, owner); }),
                  FileOffer::invalidText)
            << name;
    }
    // The names are checked before the folder is made. The parent is empty as well, so
    // "../escape.txt" did not land there.
    EXPECT_FALSE(std::filesystem::exists(downloads));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

TEST_F(IncomingFilesTest, AFolderThatMayNotBeWrittenIsDeniedAccess) {
    const orvia::testing::FilePermissionsBind binding;  // also when the tests run as root
    ASSERT_TRUE(binding.holds());
    std::filesystem::create_directories(downloads);
    // The folder can still be read and entered, so creating the partial file is what fails.
    std::filesystem::permissions(downloads, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto store = makeStore();
    EXPECT_THROW(begin(*store, FileOffer{Uuid::random(), "a.txt", 1, std::nullopt}, owner), DownloadsAccessError);
    std::filesystem::permissions(downloads, std::filesystem::perms::owner_all);
}

TEST_F(IncomingFilesTest, AFolderPathThatIsAFileIsTheFileSystemsError) {
    writeFile(downloads, {1});
    auto store = makeStore();
    // EXPECT_THROW also accepts derived types, so this asks for a std::system_error of any kind
    // and does not check its code.
    EXPECT_THROW(begin(*store, FileOffer{Uuid::random(), "a.txt", 1, std::nullopt}, owner), std::system_error);
}

}  // namespace
}  // namespace orvia::files
