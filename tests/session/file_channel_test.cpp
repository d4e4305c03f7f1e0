// The host's file channel: offers, chunks and finishes answered through the
// received-file store, the error path that ends the channel, share-only
// limits, and the pending file of a channel that goes away.
#include <chrono>
#include <thread>

#include "core/orvia_error.hpp"
#include "core/records/file_transfer.hpp"
#include "files/incoming_files.hpp"
#include "files/sha256.hpp"
#include "tests/files/files_test_support.hpp"
#include "tests/session/host_fixture.hpp"
#include "testing/child_process.hpp"
#include "testing/pump_until.hpp"

namespace orvia::testing {
namespace {

// Plays the phone's side of the file channel: a peer attaches, offers a file, sends chunks and a
// finish, and the tests compare the exact answers with the model's state and the folder. Tests
// that look into the folder run the real store on a temporary directory; those about error answers
// and offer limits use the fake one. A test calls makeModel first, then attaches a peer, either
// beside a controller with a token or as share-only, and then sends. Since the real store works on
// its own thread, exchange() waits for each message to be answered before it collects the reply.
constexpr const char* saveFailedText =
    "Couldn\u2019t save this file to Downloads. Check available space and folder access, then try again.";

class FileChannelTest : public HostFixture {
protected:
    // Only pairs the phones. The model is left to makeModel, because the choice of store has to be
    // made before the model is built; the attach helpers and awaitAnswer use the model and so need
    // that call first.
    void SetUp() override { pair({pairedPin, otherPairedPin}); }

    // The model on the real store in a temporary folder, or on the fake one.
    void makeModel(bool realStore, bool reveal = false) {
        if (realStore) {
            // Put in place before make() below, and given the fixture's clocks, so the store runs
            // on the same time as the rest of the test.
            services.realIncomingFiles = [this](const std::filesystem::path& directory) {
                return std::make_unique<files::IncomingFiles>(directory, clocks);
            };
        }
        auto options = defaultOptions();
        // Set for the fake store too, which is why a test without real files can still expect
        // saved paths under this folder.
        options.directory = folder.path();
        options.revealReceivedFiles = reveal;
        make(std::move(options));
    }

    // A controller's file channel, admitted with its token.
    Peer attachController() {
        // The token is set before the second connection presents it, and both strings must match
        // for the channel to be admitted. The controller peer is not kept, as callers need only
        // the file channel.
        connectController();
        Access::topic<FileChannel>(*model).setToken("file-token");
        auto peer = connect(true, pairedPin);
        deliverValue(peer, MessageKind::attachFiles, VideoAttachment{"file-token"});
        return peer;
    }
    // Takes neither a controller nor a token: a connection with a paired pin says shareHello.
    Peer attachShareOnly(const std::string& pin = pairedPin) {
        auto peer = connect(true, pin);
        deliver(peer, MessageKind::shareHello);
        return peer;
    }

    // Runs until the message in hand is answered (the store works on its own
    // thread).
    void awaitAnswer() {
        // Each round settles the model, then looks whether the operation is still in flight. The
        // assertion after it covers a pump that gave up; being inside a helper, it ends only this
        // helper, and the calling test goes on with its failure recorded.
        pumpUntil([&] { settle(); }, [&] { return !Access::topic<FileChannel>(*model).operationInFlight(); });
        ASSERT_FALSE(Access::topic<FileChannel>(*model).operationInFlight()) << "the message was never answered";
    }

    // Sends one message and returns what the Mac sent in answer.
    std::vector<WireMessage> exchange(const Peer& peer, MessageKind kind, const Bytes& body) {
        // The peer's list holds everything sent since it connected, so the answer is the part past
        // this count: with 3 messages before and 5 after, the last 2 are returned.
        const auto before = sent(peer).size();
        deliver(peer, kind, body);
        awaitAnswer();
        const auto all = sent(peer);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    template <class T>
    std::vector<WireMessage> exchangeValue(const Peer& peer, MessageKind kind, const T& value) {
        return exchange(peer, kind, json::encodeBytes(value));
    }

    static std::vector<MessageKind> kinds(const std::vector<WireMessage>& messages) {
        std::vector<MessageKind> result;
        for (const auto& message : messages) result.push_back(message.kind);
        return result;
    }
    // Returns the first receipt among the messages. A fatal assertion cannot be used in a function
    // that returns a value, so a missing receipt is recorded as a failure and an empty one is
    // returned.
    static FileReceipt receiptIn(const std::vector<WireMessage>& messages) {
        for (const auto& message : messages) {
            if (message.kind == MessageKind::fileReceipt) return message.decode<FileReceipt>();
        }
        ADD_FAILURE() << "no receipt";
        return {};
    }

    // Offers, sends in chunks and finishes `content`; returns the finish's answer.
    std::vector<WireMessage> sendFile(const Peer& peer, const Uuid& id, const std::string& name, const Bytes& content,
                                      std::optional<std::string> digest = std::nullopt) {
        exchangeValue(peer, MessageKind::fileOffer, FileOffer{id, name, static_cast<std::int64_t>(content.size())});
        // Content of maximumSize + 1000 bytes goes as two chunks, at offsets 0 and maximumSize,
        // the second 1000 bytes long. Empty content sends no chunk at all. The answers to the
        // offer and the chunks are dropped here, so a test that cares about them sends the
        // messages itself.
        for (std::size_t offset = 0; offset < content.size(); offset += FileChunk::maximumSize) {
            const auto end = std::min(content.size(), offset + FileChunk::maximumSize);
            exchangeValue(peer, MessageKind::fileChunk,
                          FileChunk{id, static_cast<std::int64_t>(offset),
                                    Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                          content.begin() + static_cast<std::ptrdiff_t>(end))});
        }
        // Without a given digest the true one is computed over the whole content; a test passes
        // its own to provoke a mismatch.
        if (!digest) {
            Sha256 hash;
            hash.update(content.data(), content.size());
            digest = hexString(hash.digest());
        }
        return exchangeValue(peer, MessageKind::fileFinish, FileFinish{id, *digest});
    }

    // What the folder holds, hidden files included.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order, so the names are sorted to make
        // comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Asked of the temporary folder itself, because support for user attributes depends on the
    // file system it lies on.
    bool storeCanMark() const { return supportsUserAttributes(folder.path()); }

    TemporaryFolder folder;
};

TEST_F(FileChannelTest, AFileTravelsThroughOfferChunksAndFinishIntoTheFolder) {
    makeModel(true);
    if (!storeCanMark()) GTEST_SKIP() << "no user extended attributes here";
    auto peer = attachController();
    const auto id = Uuid::random();
    // One full chunk and a rest, so that the second chunk has an offset other than zero.
    const auto content = patternBytes(FileChunk::maximumSize + 1'000);

    auto answer = exchangeValue(peer, MessageKind::fileOffer,
                                FileOffer{id, "report.pdf", static_cast<std::int64_t>(content.size())});
    // The offer is answered in three steps: the folder is being checked, it is available, and then
    // a receipt with 0 bytes received invites the first chunk.
    ASSERT_EQ(kinds(answer), (std::vector{MessageKind::downloadsStatus, MessageKind::downloadsStatus,
                                          MessageKind::fileReceipt}));
    EXPECT_EQ(answer[0].decode<DownloadsStatus>().state, DownloadsStatus::State::checking);
    EXPECT_EQ(answer[1].decode<DownloadsStatus>().state, DownloadsStatus::State::available);
    EXPECT_EQ(receiptIn(answer), (FileReceipt{id, 0, std::nullopt, std::nullopt}));
    EXPECT_TRUE(Access::state(*model).receivingFile);

    answer = exchangeValue(peer, MessageKind::fileChunk,
                           FileChunk{id, 0, Bytes(content.begin(), content.begin() + FileChunk::maximumSize)});
    ASSERT_EQ(kinds(answer), std::vector{MessageKind::fileReceipt});
    // The receipt counts the running total, not the size of the last chunk: maximumSize here,
    // maximumSize + 1000 after the next one.
    EXPECT_EQ(receiptIn(answer).received, static_cast<std::int64_t>(FileChunk::maximumSize));

    answer = exchangeValue(peer, MessageKind::fileChunk,
                           FileChunk{id, static_cast<std::int64_t>(FileChunk::maximumSize),
                                     Bytes(content.begin() + FileChunk::maximumSize, content.end())});
    EXPECT_EQ(receiptIn(answer).received, static_cast<std::int64_t>(content.size()));

    Sha256 hash;
    hash.update(content.data(), content.size());
    answer = exchangeValue(peer, MessageKind::fileFinish, FileFinish{id, hexString(hash.digest())});
    ASSERT_EQ(kinds(answer), std::vector{MessageKind::fileReceipt});
    // Only the finish's receipt carries the saved name; those before it leave it empty.
    EXPECT_EQ(receiptIn(answer),
              (FileReceipt{id, static_cast<std::int64_t>(content.size()), "report.pdf", std::nullopt}));

    const auto saved = folder.path() / "report.pdf";
    EXPECT_EQ(readFile(saved), content);
    // Hidden names are listed too, so this also shows that no temporary file is left behind.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(Access::state(*model).receivedFiles, std::vector{saved});
    EXPECT_FALSE(Access::state(*model).receivingFile);
    EXPECT_TRUE(Access::topic<FileChannel>(*model).completed());
    ASSERT_EQ(Access::topic<FileChannel>(*model).recentUploads().size(), 1u);
    EXPECT_EQ(Access::topic<FileChannel>(*model).recentUploads()[0], std::make_pair(id, saved));
    EXPECT_TRUE(isOpen(peer));

    // The channel carries the next file, saved under a free name.
    answer = sendFile(peer, Uuid::random(), "report.pdf", patternBytes(10, 3));
    // The first report.pdf is still in the folder, so the second gets a number before its
    // extension and does not overwrite it.
    EXPECT_EQ(receiptIn(answer).savedName, "report (1).pdf");
    EXPECT_FALSE(Access::topic<FileChannel>(*model).completed() && Access::state(*model).receivingFile);
    EXPECT_EQ(Access::topic<FileChannel>(*model).recentUploads().size(), 2u);
}

TEST_F(FileChannelTest, AWrongDigestEndsTheChannelAndKeepsNothing) {
    makeModel(true);
    auto peer = attachController();
    const auto id = Uuid::random();
    // Sixty-four zeros have the length and form of a SHA-256 in hex, so it is the comparison that
    // fails and not the reading of the digest.
    const auto answer = sendFile(peer, id, "photo.jpg", patternBytes(5'000), std::string(64, '0'));
    ASSERT_EQ(kinds(answer), (std::vector{MessageKind::fileReceipt, MessageKind::stop}));
    // The count goes back to 0 although all 5000 bytes had arrived, and no name is given, since
    // nothing was kept.
    EXPECT_EQ(receiptIn(answer), (FileReceipt{id, 0, std::nullopt, std::string(saveFailedText)}));
    EXPECT_TRUE(answer[1].body.empty());
    EXPECT_EQ(closeReason(peer), "Disconnected");
    EXPECT_FALSE(Access::topic<FileChannel>(*model).channel());
    EXPECT_FALSE(Access::state(*model).receivingFile);
    EXPECT_TRUE(Access::state(*model).receivedFiles.empty());
    EXPECT_TRUE(Access::topic<FileChannel>(*model).recentUploads().empty());
    // The store throws the pending file away on its own thread.
    EXPECT_TRUE(waitUntil([&] { return folderNames().empty(); }, 10)) << ::testing::PrintToString(folderNames());
}

TEST_F(FileChannelTest, ThePhoneClosingMidFileThrowsThePendingFileAway) {
    makeModel(true);
    auto peer = attachController();
    const auto id = Uuid::random();
    exchangeValue(peer, MessageKind::fileOffer, FileOffer{id, "movie.mov", 100'000});
    // 1000 of the 100000 offered bytes leave the upload unfinished when the connection ends.
    exchangeValue(peer, MessageKind::fileChunk, FileChunk{id, 0, patternBytes(1'000)});
    ASSERT_EQ(folderNames().size(), 1u);  // the hidden temporary file

    // No bytes and the end flag: the connection ends from the phone's side, without a finish or a
    // stop.
    peer.connection->deliver({}, true);
    settle();
    EXPECT_FALSE(Access::topic<FileChannel>(*model).channel());
    EXPECT_FALSE(Access::state(*model).receivingFile);
    // The store's queue ends the pending file before it goes.
    model.reset();
    settle();
    EXPECT_TRUE(folderNames().empty());
}

TEST_F(FileChannelTest, AFirstChunkBeforeTheOfferIsAnsweredLosesTheChannel) {
    makeModel(true);
    auto peer = attachController();
    const auto id = Uuid::random();
    // Both frames arrive in one delivery, so the chunk is there while the offer is still
    // unanswered. Two calls of exchange() could not show this, because the first waits for its
    // receipt.
    peer.connection->deliverFrames(
        {WireMessage(MessageKind::fileOffer, json::encodeBytes(FileOffer{id, "early.txt", 10})),
         WireMessage(MessageKind::fileChunk, json::encodeBytes(FileChunk{id, 0, patternBytes(10)}))});
    awaitAnswer();
    EXPECT_EQ(closeReason(peer), "Disconnected");
    // Breaking the order of messages gets no error receipt, unlike the failures in the table
    // below; the channel just closes.
    EXPECT_TRUE(sentOfKind(peer, MessageKind::fileReceipt).empty());
    model.reset();
    settle();
    EXPECT_TRUE(folderNames().empty());
}

// Failures on the fake store: what the phone hears, in order.
struct FailureCase {
    const char* name;
    MessageKind kind;
    std::string body;  // empty: a valid offer
    // Null in the rows where the message itself is at fault and the store has nothing to refuse.
    std::exception_ptr storeFailure;
    std::vector<MessageKind> answer;
    std::string text;
    // False where no file id can be read from the message, so the test claims nothing about the
    // receipt's id.
    bool decodedId;
};

class FileChannelFailureTest : public FileChannelTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileChannelFailureTest, AnswersTheErrorReceiptThenStopThenCloses) {
    const auto& row = GetParam();
    makeModel(false);
    services.incomingFiles->failure = row.storeFailure;
    auto peer = attachShareOnly();
    const auto id = Uuid::random();
    // The id is drawn when the test runs and cannot stand in the table, so an empty body stands
    // for an offer built here with that id.
    const Bytes body = row.body.empty() ? json::encodeBytes(FileOffer{id, "a.txt", 3}) : toBytes(row.body);
    const auto answer = exchange(peer, row.kind, body);
    ASSERT_EQ(kinds(answer), row.answer);
    // The length of the answer tells what was sent: two messages are receipt and stop only, three
    // begin with the checking status, and four have the denied status in second place.
    if (row.answer.size() > 2 && row.answer[0] == MessageKind::downloadsStatus) {
        EXPECT_EQ(answer[0].decode<DownloadsStatus>().state, DownloadsStatus::State::checking);
    }
    if (row.answer.size() == 4) {
        EXPECT_EQ(answer[1].decode<DownloadsStatus>().state, DownloadsStatus::State::denied);
    }
    const auto receipt = receiptIn(answer);
    EXPECT_EQ(receipt.error, row.text);
    EXPECT_EQ(receipt.received, 0);
    EXPECT_FALSE(receipt.savedName);
    if (row.decodedId) {
        EXPECT_EQ(receipt.id, id);
    }
    EXPECT_EQ(closeReason(peer), "Disconnected");
    EXPECT_FALSE(Access::topic<FileChannel>(*model).channel());
    EXPECT_FALSE(Access::topic<FileChannel>(*model).shareOnlyChannel());
    // Holds for every row, including those whose message never was an offer: the store is told to
    // cancel under the channel's id whenever the channel ends in an error.
    EXPECT_TRUE(std::find(services.incomingFiles->cancelled.begin(), services.incomingFiles->cancelled.end(),
                          peer.channel->id()) != services.incomingFiles->cancelled.end());
}

using K = MessageKind;
// Three kinds of failure are told apart. A DownloadsAccessError adds the denied status and brings
// its own text; other store errors stop after the checking status and are answered with the
// general text, so their own message does not reach the phone; a message that cannot be decoded or
// does not belong here fails before any status. The row names become test names, so they hold
// letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileChannelFailureTest,
    ::testing::Values(
        FailureCase{"DownloadsDenied", K::fileOffer, "", std::make_exception_ptr(DownloadsAccessError()),
                    {K::downloadsStatus, K::downloadsStatus, K::fileReceipt, K::stop},
                    std::string(DownloadsAccessError::deniedText), true},
        FailureCase{"StoreRefusesTheOffer", K::fileOffer, "",
                    std::make_exception_ptr(OrviaError::invalid("There isn\u2019t enough space in Downloads.")),
                    {K::downloadsStatus, K::fileReceipt, K::stop}, saveFailedText, true},
        FailureCase{"FileSystemError", K::fileOffer, "",
                    std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
                    {K::downloadsStatus, K::fileReceipt, K::stop}, saveFailedText, true},
        FailureCase{"UndecodableOffer", K::fileOffer, "{\"id\":1}", nullptr, {K::fileReceipt, K::stop},
                    saveFailedText, false},
        FailureCase{"UndecodableChunk", K::fileChunk, "[]", nullptr, {K::fileReceipt, K::stop}, saveFailedText,
                    false},
        FailureCase{"Ping", K::ping, "{}", nullptr, {K::fileReceipt, K::stop}, saveFailedText, false}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST_F(FileChannelTest, AShareOnlyChannelCarriesAtMostTenOffers) {
    makeModel(false);
    auto peer = attachShareOnly();
    // Each file is finished before the next is offered, so the limit counts offers over the
    // channel's life and not files open at once.
    for (int i = 0; i < 10; ++i) {
        const auto answer = sendFile(peer, Uuid::random(), "f" + std::to_string(i) + ".txt", patternBytes(5));
        EXPECT_EQ(kinds(answer), std::vector{MessageKind::fileReceipt});
    }
    // Cleared so that the check below speaks of the eleventh offer alone; the ten before it did
    // reach the store.
    services.journal->clear();
    const auto id = Uuid::random();
    const auto answer = exchangeValue(peer, MessageKind::fileOffer, FileOffer{id, "eleven.txt", 5});
    ASSERT_EQ(kinds(answer), (std::vector{MessageKind::fileReceipt, MessageKind::stop}));
    EXPECT_EQ(receiptIn(answer).error, saveFailedText);
    // The limit is applied before the store is asked to begin.
    EXPECT_FALSE(services.journal->contains("incomingFiles.begin"));
    EXPECT_EQ(closeReason(peer), "Disconnected");
    // The newest ten received files are kept.
    EXPECT_EQ(Access::topic<FileChannel>(*model).recentUploads().size(), 10u);
}

TEST_F(FileChannelTest, AControllersChannelIsNotLimitedAndKeepsTheNewestTenUploads) {
    makeModel(false);
    auto peer = attachController();
    std::vector<Uuid> ids;
    // Eleven files are one more than a share-only channel may offer and one more than the list of
    // uploads keeps.
    for (int i = 0; i < 11; ++i) {
        ids.push_back(Uuid::random());
        const auto answer = sendFile(peer, ids.back(), "f" + std::to_string(i) + ".txt", patternBytes(5));
        ASSERT_EQ(kinds(answer), std::vector{MessageKind::fileReceipt});
    }
    EXPECT_TRUE(isOpen(peer));
    const auto& recent = Access::topic<FileChannel>(*model).recentUploads();
    ASSERT_EQ(recent.size(), 10u);
    // The oldest, ids[0], was dropped to make room, and the rest stay in order from oldest to
    // newest.
    EXPECT_EQ(recent.front().first, ids[1]);
    EXPECT_EQ(recent.back().first, ids[10]);
    // The published state names just the latest file, while the upload list above keeps ten.
    EXPECT_EQ(Access::state(*model).receivedFiles, std::vector{folder.path() / "f10.txt"});
}

}  // namespace
}  // namespace orvia::testing
