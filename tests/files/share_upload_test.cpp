// The share upload client against a scripted computer on fake connections
// and virtual time: the client's main executor and its channels' queue are
// manual executors on one virtual clock, and the test plays the network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/failure.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/handshake.hpp"
#include "files/sha256.hpp"
#include "files/share/share_upload.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/fake_transport.hpp"
#include "testing/pump_until.hpp"
#include "tests/files/files_test_support.hpp"

namespace orvia::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The control port is part of the peer record. The video port reaches the client in the welcome,
// and the data connection is expected to go there.
constexpr std::uint16_t controlPort = 47470;
constexpr std::uint16_t videoPort = 47471;
const std::string macPin(64, 'a');  // what a FakeConnection's peer presents

std::string sha256Of(const Bytes& data) {
    Sha256 hash;
    hash.update(data.data(), data.size());
    return hexString(hash.digest());
}

// What the scripted computer keeps of one file.
struct Received {
    FileOffer offer;
    Bytes data;
    std::vector<std::size_t> chunkSizes;
    std::optional<std::string> sha256;
};

// The answers of a computer that works: `welcome` on the control connection,
// `attachFiles` and one receipt per offer, chunk and finish on the data
// connection, with the file channel's downloadsStatus messages around offers.
class ScriptedMac {
public:
    // Connection index (0 control, 1 data, ...) and the message it received.
    // A rule that returns a list answers with that list instead (empty: silence).
    using Rule = std::function<std::optional<std::vector<WireMessage>>(std::size_t, const WireMessage&)>;

    // Asked first for every message. A rule that answers with its own list skips standard(), so
    // the message is not noted in files unless the rule calls standard() itself.
    Rule rule;
    std::vector<Received> files;

    // The computer never answers an offer: the upload waits for its receipt.
    void neverAnswerOffers() {
        // Replaces any rule set before. The offers are not recorded in files either, as standard()
        // does not run for them.
        rule = [](std::size_t, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
            if (message.kind == MessageKind::fileOffer) return std::vector<WireMessage>{};
            return std::nullopt;
        };
    }

    std::vector<WireMessage> answer(std::size_t connection, const WireMessage& message) {
        if (rule) {
            if (auto replaced = rule(connection, message)) return *replaced;
        }
        return standard(connection, message);
    }

    // Gives the usual answers and is also the place where files is filled. Rules call it too, to
    // start from a correct answer and change it; the connection index they pass decides between
    // welcome and attachFiles.
    std::vector<WireMessage> standard(std::size_t connection, const WireMessage& message) {
        switch (message.kind) {
            case MessageKind::shareHello: {
                // The client sends a shareHello on both connections, so the index has to tell
                // which answer is due: the welcome with the port on 0, attachFiles otherwise.
                if (connection == 0) {
                    Welcome welcome;
                    welcome.session = "not for sharing";
                    welcome.videoPort = videoPort;
                    return {WireMessage::make(MessageKind::welcome, welcome)};
                }
                return {WireMessage(MessageKind::attachFiles, {})};
            }
            case MessageKind::fileOffer: {
                auto offer = message.decode<FileOffer>();
                // Later chunks and the finish go to files.back(), so this relies on the client
                // sending one file after another and offering each before its first chunk.
                files.push_back({offer, {}, {}, {}});
                // The receipt comes after two status messages, which the client has to pass over
                // while it waits. A receipt with the offer's id and 0 bytes accepts the offer.
                return {WireMessage::make(MessageKind::downloadsStatus, DownloadsStatus{DownloadsStatus::State::checking}),
                        WireMessage::make(MessageKind::downloadsStatus,
                                          DownloadsStatus{DownloadsStatus::State::available}),
                        WireMessage::make(MessageKind::fileReceipt, FileReceipt{offer.id, 0})};
            }
            case MessageKind::fileChunk: {
                auto chunk = message.decode<FileChunk>();
                auto& file = files.back();
                file.data.insert(file.data.end(), chunk.data.begin(), chunk.data.end());
                file.chunkSizes.push_back(chunk.data.size());
                // Counts all bytes of the file so far, not those of this chunk: for 100,000 bytes
                // the receipts say 49,152, 98,304 and 100,000.
                return {WireMessage::make(MessageKind::fileReceipt,
                                          FileReceipt{chunk.id, static_cast<std::int64_t>(file.data.size())})};
            }
            case MessageKind::fileFinish: {
                auto finish = message.decode<FileFinish>();
                auto& file = files.back();
                file.sha256 = finish.sha256;
                // The last receipt repeats the full size and adds the saved name; the empty last
                // field means that there was no error.
                return {WireMessage::make(MessageKind::fileReceipt,
                                          FileReceipt{finish.id, static_cast<std::int64_t>(file.data.size()),
                                                      file.offer.name, std::nullopt})};
            }
            default:
                return {};
        }
    }
};

// One call of the progress callback: the number of the file, starting at 1, how many files there
// are, and the confirmed part of this file from 0 to 1.
struct ProgressCall {
    std::int64_t file;
    std::int64_t count;
    double fraction;
    bool operator==(const ProgressCall&) const = default;
};

class ShareUploadTest : public ::testing::Test {
protected:
    // Puts the work of outbound connections on network, so that it runs when the test runs that
    // executor and not at a moment of its own.
    void SetUp() override { transport->setOutboundQueue(network); }

    std::filesystem::path file(const std::string& name, std::size_t size) {
        const auto path = folder.path() / name;
        writeFile(path, patternBytes(size, static_cast<unsigned>(name.size())));
        return path;
    }

    PeerRecord mac() const {
        PeerRecord record(macPin, "Mac", "mac.local", controlPort);
        return record;
    }

    Task<void> start(std::vector<std::filesystem::path> files, std::optional<PeerRecord> record = std::nullopt) {
        // The paths and the record are kept in the task's function, because the task goes on after
        // start() has returned. Errors do not show here; they come out in outcome().
        auto task = spawn(main, [this, files = std::move(files), record = record.value_or(mac())]() {
            return client->upload(files, record, identity,
                                  [this](std::int64_t file, std::int64_t count, double fraction) {
                                      progress.push_back({file, count, fraction});
                                  });
        });
        return task;
    }

    // One round of the network: runs both executors, makes started
    // connections ready, completes their sends and answers what arrived.
    // Returns whether anything happened.
    bool serve() {
        // The executors run first, so that connections and sends which the client has queued are
        // there to be served in this round.
        bool happened = runAllUntilIdle({&main, network.get()}) > 0;
        const auto outbound = transport->outbound();
        seen.resize(outbound.size(), 0);
        readied.resize(outbound.size(), false);
        for (std::size_t i = 0; i < outbound.size(); ++i) {
            const auto& connection = outbound[i].connection;
            // Readiness is reported once per connection. With autoReady off the connection stays
            // unready, as with a computer that cannot be reached.
            if (connection->started() && !readied[i] && !connection->cancelled() && autoReady) {
                readied[i] = true;
                connection->reportState(ConnectionState::ready);
                happened = true;
            }
            if (connection->pendingSends() > 0) {
                connection->completeSends();
                happened = true;
            }
            // Taken once for this round: what the client sends in response to these replies is
            // picked up by a later one.
            const auto sent = connection->sentMessages();
            for (; seen[i] < sent.size(); ++seen[i]) {
                happened = true;
                const auto replies = mac_.answer(i, sent[seen[i]]);
                // Checked after answer(), as a rule may cancel the upload while it is being asked;
                // a cancelled connection gets no reply.
                if (!replies.empty() && !connection->cancelled()) connection->deliverFrames(replies);
            }
        }
        return happened;
    }

    // Serves until `done` holds. Between rounds in which nothing happened it
    // lets the client's pause pass on virtual time (the client's only timers
    // are its reply limit and that pause), and otherwise waits a moment for
    // file work on real threads.
    template <class Condition>
    bool serveUntil(Condition done) {
        return done() || testing::pumpUntil([&] { return serveOrPause() ? 1 : 0; }, done);
    }

    // Serves until the task ends or the client waits for the computer alone.
    // (Quiet: about 50 ms of real time in which nothing happened.)
    void serveUntilQuiet(const Task<void>& task) {
        // Counts the rounds without work in a row; any work sets it back to 0. Waiting for 250 of
        // them gives file work on other threads time to turn up.
        int quiet = 0;
        testing::pumpUntil([&] { quiet = serveOrPause() ? 0 : quiet + 1; return quiet == 0 ? 1 : 0; },
                           [&] { return quiet >= 250 || task.done(); });
    }

    // One round: serves what arrived, or lets the client's pause pass; false
    // when there was nothing to do.
    bool serveOrPause() {
        if (serve()) return true;
        // Two timers mean that the pause is running beside the reply limit. With fewer there is no
        // pause to pass, and moving the clock would use up the 45 seconds that some tests measure.
        if (main.timerCount() < 2) return false;
        advanceAll({&main, network.get()}, ShareUpload::chunkPauseSeconds);
        return true;
    }

    // The error text of a finished task, or "" when it succeeded.
    static std::string outcome(Task<void>& task) {
        // takeResult() throws what ended the task. TaskCancelled has its own branch ahead of the
        // general one, so a cancelled upload reads "cancelled" and not as some error text.
        try {
            task.takeResult();
            return "";
        } catch (const TaskCancelled&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    std::string finish(Task<void>& task) {
        // An unfinished task is reported as "still running" and its result is not taken, so an
        // upload that hangs gives a readable failure.
        EXPECT_TRUE(serveUntil([&] { return task.done(); }));
        return task.done() ? outcome(task) : "still running";
    }

    bool everyConnectionCancelled() const {
        for (const auto& outbound : transport->outbound()) {
            if (!outbound.connection->cancelled()) return false;
        }
        return true;
    }

    std::vector<MessageKind> kindsSent(std::size_t connection) const {
        std::vector<MessageKind> kinds;
        for (const auto& message : transport->outbound().at(connection).connection->sentMessages())
            kinds.push_back(message.kind);
        return kinds;
    }

    // Members are built from top to bottom and dropped in reverse. The executors need clocks, the
    // identity needs the vault, and the client needs main and the transport, so this order must
    // stay.
    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    std::shared_ptr<ManualExecutor> network = std::make_shared<ManualExecutor>(clocks, "dev.orvia.channel");
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    Vault vault{keychain, "dev.lantrevo.orvia.phone"};
    LocalIdentity identity{vault, clocks};
    TemporaryFolder folder;
    std::shared_ptr<ShareUpload> client = ShareUpload::create(main, transport);
    ScriptedMac mac_;
    std::vector<ProgressCall> progress;
    bool autoReady = true;
    // Both vectors are indexed like transport->outbound(): how many messages of a connection have
    // been answered, and whether it has been reported ready.
    std::vector<std::size_t> seen;
    std::vector<bool> readied;
};

TEST_F(ShareUploadTest, SendsEachFileAsOfferChunksAndFinishThenClosesWithoutAWord) {
    const auto empty = file("empty.txt", 0);
    const auto hundredThousand = file("photo.jpg", 100'000);
    auto task = start({empty, hundredThousand});
    // The control connection reached a link-local address with its scope.
    ASSERT_TRUE(serveUntil([&] { return !transport->outbound().empty(); }));
    // Has to be set before the data connection is opened: the client is expected to connect to
    // this address, scope included, on the port from the welcome, and neither to go by "mac.local"
    // again nor to use port 60000.
    transport->outbound()[0].connection->setRemoteEndpoint(NetworkEndpoint{"fe80::1%eth0", 60000});
    EXPECT_EQ(finish(task), "");

    const auto outbound = transport->outbound();
    ASSERT_EQ(outbound.size(), 2u);
    EXPECT_EQ(std::tie(outbound[0].host, outbound[0].port), std::tie("mac.local", controlPort));
    EXPECT_EQ(std::tie(outbound[1].host, outbound[1].port), std::tie("fe80::1%eth0", videoPort));
    for (const auto& connection : outbound) {
        EXPECT_TRUE(connection.trust(macPin));
        EXPECT_FALSE(connection.trust(std::string(64, 'A')));  // letter case counts
    }
    EXPECT_THAT(kindsSent(0), ElementsAre(MessageKind::shareHello));
    using K = MessageKind;
    // The empty file goes from its offer straight to its finish without a chunk; the second file
    // needs three.
    EXPECT_THAT(kindsSent(1), ElementsAre(K::shareHello, K::fileOffer, K::fileFinish, K::fileOffer, K::fileChunk,
                                          K::fileChunk, K::fileChunk, K::fileFinish));
    EXPECT_TRUE(everyConnectionCancelled());
    EXPECT_TRUE(client->idle());

    ASSERT_EQ(mac_.files.size(), 2u);
    EXPECT_EQ(mac_.files[0].offer.name, "empty.txt");
    EXPECT_EQ(mac_.files[0].offer.size, 0);
    EXPECT_FALSE(mac_.files[0].offer.revealAfterBatch);
    EXPECT_EQ(mac_.files[0].sha256, sha256Of({}));
    EXPECT_EQ(mac_.files[1].offer.size, 100'000);
    // 100,000 bytes are two full chunks of 49,152 and a rest of 1,696.
    EXPECT_THAT(mac_.files[1].chunkSizes, ElementsAre(49'152u, 49'152u, 1'696u));
    EXPECT_EQ(mac_.files[1].data, readFile(hundredThousand));
    EXPECT_EQ(mac_.files[1].sha256, sha256Of(readFile(hundredThousand)));
    EXPECT_NE(mac_.files[0].offer.id, mac_.files[1].offer.id);

    // The fraction is the confirmed bytes divided by the size: 49,152 of 100,000 gives 0.49152 and
    // 98,304 gives 0.98304. The last chunk brings it to 1.0 and the finish reports 1.0 once more.
    // The empty file goes from 0.0 to 1.0, although there is no size to divide by.
    EXPECT_THAT(progress, ElementsAre(ProgressCall{1, 2, 0.0}, ProgressCall{1, 2, 1.0}, ProgressCall{2, 2, 0.0},
                                      ProgressCall{2, 2, 0.49152}, ProgressCall{2, 2, 0.98304},
                                      ProgressCall{2, 2, 1.0}, ProgressCall{2, 2, 1.0}));
}

TEST_F(ShareUploadTest, EachConfirmedChunkIsFollowedByTheTwentyMillisecondPause) {
    const auto photo = file("photo.jpg", 100'000);
    // The computer notes when each chunk arrives.
    std::vector<double> arrivals;
    mac_.rule = [&](std::size_t, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        if (message.kind == MessageKind::fileChunk) arrivals.push_back(clocks.uptime());
        return std::nullopt;
    };
    auto task = start({photo});
    EXPECT_EQ(finish(task), "");
    ASSERT_EQ(arrivals.size(), 3u);
    // In this test the clock moves in serveOrPause() alone, by one pause at a time, so the gap
    // counts the pauses between two chunks; without a pause it would be 0. The tolerance covers
    // rounding when doubles are added.
    EXPECT_NEAR(arrivals[1] - arrivals[0], ShareUpload::chunkPauseSeconds, 1e-9);
    EXPECT_NEAR(arrivals[2] - arrivals[1], ShareUpload::chunkPauseSeconds, 1e-9);
}

TEST_F(ShareUploadTest, TenFilesAreAccepted) {
    // Ten is the most that one upload takes; the next test shows that eleven are refused.
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 10; ++i) files.push_back(file("file" + std::to_string(i) + ".txt", 10 + i));
    auto task = start(files);
    EXPECT_EQ(finish(task), "");
    ASSERT_EQ(mac_.files.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(mac_.files[i].data, readFile(files[i])) << i;
}

TEST_F(ShareUploadTest, WhatCannotBeSentIsRefusedBeforeAnyConnection) {
    const auto one = file("one.txt", 1);
    struct Row {
        const char* name;
        std::vector<std::filesystem::path> files;
        PeerRecord record;
    };
    // Copies of a good record with one thing changed in each, so that a row is refused for that
    // reason alone.
    PeerRecord noHost = mac();
    noHost.host.clear();
    PeerRecord unpaired = mac();
    unpaired.requiresPairing = true;
    const std::vector<Row> rows{
        {"NoFile", {}, mac()},
        {"ElevenFiles", std::vector<std::filesystem::path>(11, one), mac()},
        {"EmptyHost", {one}, noHost},
        {"RequiresPairing", {one}, unpaired},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto task = start(row.files, row.record);
        EXPECT_EQ(finish(task), ShareUpload::pairFirstText);
        EXPECT_TRUE(transport->outbound().empty());
    }
}

// What the computer says in place of one answer, and what the caller sees.
struct AnswerRow {
    const char* name;
    std::size_t connection;
    MessageKind answering;
    int occurrence;  // which message of that kind (from 0)
    std::function<std::vector<WireMessage>(const WireMessage& message, ScriptedMac& mac)> replace;
    std::string expected;
};

std::vector<WireMessage> receiptOnly(const FileReceipt& receipt) {
    return {WireMessage::make(MessageKind::fileReceipt, receipt)};
}

// The receipt that the computer would send on the data connection, changed by `alter`.
auto alteredReceipt(void (*alter)(FileReceipt&)) {
    return [alter](const WireMessage& message, ScriptedMac& mac) {
        // Runs standard() so that the file is recorded as usual, then keeps the last message,
        // which is the receipt. For an offer this leaves out the two status messages.
        auto receipt = mac.standard(1, message).back().decode<FileReceipt>();
        alter(receipt);
        return receiptOnly(receipt);
    };
}

class ShareUploadAnswerTest : public ShareUploadTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(ShareUploadAnswerTest, EndsTheWholeUploadWithItsText) {
    const auto& row = GetParam();
    // 60,000 bytes make two chunks, 49,152 and 10,848, which the row about the second chunk needs.
    // The second file is there to show that it is not sent after a failure.
    const auto first = file("first.bin", 60'000);
    const auto second = file("second.bin", 10);
    std::map<MessageKind, int> counts;
    mac_.rule = [&](std::size_t connection, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        if (connection != row.connection || message.kind != row.answering) return std::nullopt;
        // The count before this message is its number from 0; other messages of the same kind get
        // the usual answer.
        if (counts[message.kind]++ != row.occurrence) return std::nullopt;
        return row.replace(message, mac_);
    };
    auto task = start({first, second});
    EXPECT_EQ(finish(task), row.expected);
    // Nothing is retried and no later file is tried; the client is idle.
    EXPECT_LE(mac_.files.size(), 1u);
    EXPECT_TRUE(everyConnectionCancelled());
    EXPECT_TRUE(client->idle());
}

// Stands outside the rows because their lambdas become plain function pointers, which cannot
// capture. Being random, it does not match the id of the offer.
const Uuid otherID = Uuid::random();

// The rows show what a receipt must say. For an offer it needs the offer's id and a count of 0,
// for a chunk the id and the exact total so far, and for the finish the full size and a saved
// name. With 60,000 bytes the receipt for the second chunk should say 60,000, and the row that
// takes 1 away sends 59,999. A message of the wrong kind ends in the update text, while a failure
// message or an error in a receipt reaches the caller in the computer's own words.
INSTANTIATE_TEST_SUITE_P(
    Answers, ShareUploadAnswerTest,
    ::testing::Values(
        AnswerRow{"RefusalOfTheShareChannel", 1, MessageKind::shareHello, 0,
                  [](const WireMessage&, ScriptedMac&) {
                      return std::vector{WireMessage::make(MessageKind::failure, Failure("Pair this device first"))};
                  },
                  "Pair this device first"},
        AnswerRow{"RefusalOnTheControlConnection", 0, MessageKind::shareHello, 0,
                  [](const WireMessage&, ScriptedMac&) {
                      return std::vector{WireMessage::make(MessageKind::failure,
                                                           Failure("Another iPhone is using this Mac.",
                                                                   Failure::Code::busy))};
                  },
                  "Another iPhone is using this Mac."},
        AnswerRow{"WelcomeOnTheDataConnection", 1, MessageKind::shareHello, 0,
                  [](const WireMessage& message, ScriptedMac& mac) { return mac.standard(0, message); },
                  std::string(ShareUpload::updateText)},
        AnswerRow{"PongForAnOffer", 1, MessageKind::fileOffer, 0,
                  [](const WireMessage&, ScriptedMac&) { return std::vector{WireMessage(MessageKind::pong, {})}; },
                  std::string(ShareUpload::updateText)},
        AnswerRow{"OfferReceiptOfAnotherFile", 1, MessageKind::fileOffer, 0,
                  alteredReceipt([](FileReceipt& receipt) { receipt.id = otherID; }),
                  std::string(ShareUpload::notAcceptedText)},
        AnswerRow{"OfferReceiptThatCountsBytes", 1, MessageKind::fileOffer, 0,
                  alteredReceipt([](FileReceipt& receipt) { receipt.received = 1; }),
                  std::string(ShareUpload::notAcceptedText)},
        AnswerRow{"ChunkReceiptThatCountsTooFew", 1, MessageKind::fileChunk, 1,
                  alteredReceipt([](FileReceipt& receipt) { receipt.received -= 1; }),
                  std::string(ShareUpload::interruptedText)},
        AnswerRow{"ChunkReceiptOfAnotherFile", 1, MessageKind::fileChunk, 0,
                  alteredReceipt([](FileReceipt& receipt) { receipt.id = otherID; }),
                  std::string(ShareUpload::interruptedText)},
        AnswerRow{"FinishReceiptWithoutSavedName", 1, MessageKind::fileFinish, 0,
                  alteredReceipt([](FileReceipt& receipt) { receipt.savedName.reset(); }),
                  std::string(ShareUpload::notConfirmedText)},
        AnswerRow{"FinishReceiptThatCountsOtherThanTheSize", 1, MessageKind::fileFinish, 0,
                  alteredReceipt([](FileReceipt& receipt) { receipt.received += 1; }),
                  std::string(ShareUpload::notConfirmedText)},
        AnswerRow{"DeniedDownloadsThenTheErrorReceipt", 1, MessageKind::fileOffer, 0,
                  [](const WireMessage& message, ScriptedMac&) {
                      const auto offer = message.decode<FileOffer>();
                      // The receipt has the right id and a count of 0, as one that accepts has;
                      // its error text is what makes it a refusal.
                      return std::vector{
                          WireMessage::make(MessageKind::downloadsStatus,
                                            DownloadsStatus{DownloadsStatus::State::checking}),
                          WireMessage::make(MessageKind::downloadsStatus,
                                            DownloadsStatus{DownloadsStatus::State::denied}),
                          WireMessage::make(MessageKind::fileReceipt,
                                            FileReceipt{offer.id, 0, std::nullopt,
                                                        std::string(DownloadsAccessError::deniedText)})};
                  },
                  std::string(DownloadsAccessError::deniedText)},
        AnswerRow{"ErrorReceiptForAChunk", 1, MessageKind::fileChunk, 0,
                  [](const WireMessage& message, ScriptedMac&) {
                      // The count of 0 is wrong for a chunk as well, yet the computer's error text
                      // is expected, so it goes before the text for an interrupted upload.
                      return receiptOnly(FileReceipt{message.decode<FileChunk>().id, 0, std::nullopt,
                                                     "Couldn\u2019t save this file to Downloads."});
                  },
                  "Couldn\u2019t save this file to Downloads."}),
    [](const ::testing::TestParamInfo<AnswerRow>& row) { return std::string(row.param.name); });

TEST_F(ShareUploadTest, ABodyThatIsNotItsRecordFailsWithTheDecodingError) {
    mac_.rule = [&](std::size_t connection, const WireMessage&) -> std::optional<std::vector<WireMessage>> {
        if (connection != 0) return std::nullopt;
        // videoPort holds a string where a number is needed, so decoding the welcome fails.
        return std::vector{WireMessage(MessageKind::welcome, toBytes(R"({"videoPort":"soon"})"))};
    };
    auto task = start({file("a.txt", 1)});
    ASSERT_TRUE(serveUntil([&] { return task.done(); }));
    // Taken directly and not through finish(), which would reduce the error to its text; the type
    // is what matters here.
    EXPECT_THROW(task.takeResult(), json::JsonError);
    EXPECT_EQ(transport->outbound().size(), 1u);
    EXPECT_TRUE(client->idle());
}

TEST_F(ShareUploadTest, AWelcomeWithExtraFieldsIsEnough) {
    mac_.rule = [&](std::size_t connection, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        if (connection != 0 || message.kind != MessageKind::shareHello) return std::nullopt;
        // An empty session and a field that the client does not use must not stop the upload.
        return std::vector{WireMessage(
            MessageKind::welcome,
            toBytes(R"({"session":"","videoPort":47471,"canControl":false,"futureField":[1,2,3]})"))};
    };
    auto task = start({file("a.txt", 3)});
    EXPECT_EQ(finish(task), "");
}

TEST_F(ShareUploadTest, TheControlChannelsCloseAfterItsWelcomeIsNotHeard) {
    // The computer says welcome and ends the control connection at once: the
    // close reaches the client after the welcome and is no longer heard.
    mac_.rule = [&](std::size_t connection, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        if (connection != 0) return std::nullopt;
        auto connectionOf = transport->outbound()[0].connection;
        const auto frames = mac_.standard(0, message);
        // The rule delivers the welcome itself, because serve() would deliver a returned answer
        // after the rule has ended, and the close has to come right behind the welcome. The empty
        // list then keeps serve() from delivering a second one.
        connectionOf->deliverFrames(frames);
        connectionOf->deliver({}, true);
        return std::vector<WireMessage>{};
    };
    auto task = start({file("a.txt", 3)});
    EXPECT_EQ(finish(task), "");
    EXPECT_EQ(mac_.files.size(), 1u);
}

TEST_F(ShareUploadTest, AClosedDataChannelEndsTheUploadWithItsReason) {
    mac_.rule = [&](std::size_t connection, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        if (connection != 1 || message.kind != MessageKind::fileOffer) return std::nullopt;
        // Breaks the connection in place of a receipt. The caller must see the sentence about
        // pairing and not the connection's own text.
        transport->outbound()[1].connection->reportState(ConnectionState::failed,
                                                         ConnectionError{"certificate verify failed", true});
        return std::vector<WireMessage>{};
    };
    auto task = start({file("a.txt", 3)});
    EXPECT_EQ(finish(task), "Orvia could not verify this pairing. Pair again on your Mac.");
    EXPECT_TRUE(client->idle());
}

TEST_F(ShareUploadTest, SilenceForFortyFiveSecondsEndsTheUpload) {
    mac_.neverAnswerOffers();
    auto task = start({file("a.txt", 3)});
    // Gets as far as the unanswered offer. No chunk has been sent, so no pause has moved the
    // clock, and the steps of 44.9 and 0.1 below add up to exactly 45 seconds of silence.
    serveUntilQuiet(task);
    ASSERT_FALSE(task.done());
    advanceAll({&main, network.get()}, 44.9);
    serveUntilQuiet(task);
    EXPECT_FALSE(task.done());
    advanceAll({&main, network.get()}, 0.1);
    EXPECT_EQ(finish(task), ShareUpload::noResponseText);
    EXPECT_TRUE(everyConnectionCancelled());
    EXPECT_TRUE(client->idle());
}

TEST_F(ShareUploadTest, AnUnreachableComputerIsGivenUpAfterFortyFiveSeconds) {
    autoReady = false;
    auto task = start({file("a.txt", 3)});
    serveUntilQuiet(task);
    // A waiting connection has not ended: the client goes on waiting, and in the end the caller
    // sees the text for no response, not "Connection refused".
    transport->outbound()[0].connection->reportState(ConnectionState::waiting,
                                                     ConnectionError{"Connection refused", false});
    serveUntilQuiet(task);
    ASSERT_FALSE(task.done());
    advanceAll({&main, network.get()}, ShareUpload::replyLimitSeconds);
    EXPECT_EQ(finish(task), ShareUpload::noResponseText);
}

TEST_F(ShareUploadTest, AMessageEveryFortySecondsKeepsTheUploadAlive) {
    std::optional<Uuid> held;  // the offer whose receipt is held back
    mac_.rule = [&](std::size_t, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        if (message.kind != MessageKind::fileOffer) return std::nullopt;
        // standard() records the offer and gives two status messages and the receipt; taking off
        // the last one holds the receipt back.
        auto replies = mac_.standard(1, message);
        held = message.decode<FileOffer>().id;
        replies.pop_back();
        return replies;
    };
    auto task = start({file("a.txt", 3)});
    serveUntilQuiet(task);
    ASSERT_TRUE(held);
    auto data = transport->outbound()[1].connection;
    // Four waits of 40 seconds, three here and one below, add up to 160, far over the limit of 45.
    // Each message starts the limit again, so no single wait reaches it.
    for (int i = 0; i < 3; ++i) {
        advanceAll({&main, network.get()}, 40);
        data->deliverFrames(
            {WireMessage::make(MessageKind::downloadsStatus, DownloadsStatus{DownloadsStatus::State::checking})});
        serveUntilQuiet(task);
        ASSERT_FALSE(task.done()) << i;
    }
    advanceAll({&main, network.get()}, 40);
    data->deliverFrames({WireMessage::make(MessageKind::fileReceipt, FileReceipt{*held, 0})});
    EXPECT_EQ(finish(task), "");
}

TEST_F(ShareUploadTest, CancelInTheMiddleEndsTheUploadAndClosesEverything) {
    mac_.rule = [&](std::size_t, const WireMessage& message) -> std::optional<std::vector<WireMessage>> {
        // The rule is asked before standard() records the chunk, so one recorded chunk means that
        // the second is just arriving. It is still recorded after the rule returns, which makes
        // two; all 200,000 bytes would need five.
        if (message.kind == MessageKind::fileChunk && mac_.files.back().chunkSizes.size() == 1) client->cancel();
        return std::nullopt;
    };
    auto task = start({file("big.bin", 200'000)});
    EXPECT_EQ(finish(task), "cancelled");
    EXPECT_TRUE(everyConnectionCancelled());
    EXPECT_TRUE(client->idle());
    EXPECT_EQ(main.timerCount(), 0u);
    ASSERT_EQ(mac_.files.size(), 1u);
    EXPECT_LE(mac_.files[0].chunkSizes.size(), 2u);
}

TEST_F(ShareUploadTest, ACancelledCallerWaitingForAnAnswerSeesTheConnectionEnd) {
    mac_.neverAnswerOffers();
    auto task = start({file("a.txt", 3)});
    serveUntilQuiet(task);
    ASSERT_FALSE(task.done());
    // Cancels the caller's task and not the client, unlike the test above; here the caller gets
    // the text about the ended connection and not "cancelled".
    task.cancel();
    EXPECT_EQ(finish(task), ShareUpload::endedText);
    EXPECT_TRUE(everyConnectionCancelled());
    EXPECT_TRUE(client->idle());
}

TEST_F(ShareUploadTest, OverlappingUploadsEndEachOther) {
    // One upload at a time: each begins and ends by abandoning whatever the
    // client holds.
    mac_.neverAnswerOffers();
    auto first = start({file("a.txt", 3)});
    serveUntilQuiet(first);
    auto second = start({file("b.txt", 4)});
    // Starting the second upload abandons the first. The first then ends and abandons what the
    // client holds by now, which is the second, so both are cancelled.
    EXPECT_EQ(finish(first), "cancelled");
    EXPECT_EQ(finish(second), "cancelled");
    EXPECT_TRUE(everyConnectionCancelled());
    EXPECT_TRUE(client->idle());
}

TEST(MessageStreamTest, KeepsTheFourOldestAndEndsAfterWhatItHolds) {
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    MessageStream stream(ShareUpload::bufferedMessages);
    // Nobody is taking messages yet, so the buffer fills with the bodies 0 to 3, and 4 and 5 are
    // dropped.
    for (std::uint8_t i = 0; i < 6; ++i) stream.yield(WireMessage(MessageKind::ping, Bytes{i}));
    // The end waits behind the four kept messages and comes out of next() as this exception. Body
    // 9, yielded after it, is ignored.
    stream.finish(std::make_exception_ptr(OrviaError::invalid("closed")));
    stream.yield(WireMessage(MessageKind::ping, Bytes{9}));

    std::vector<std::uint8_t> taken;
    std::string end;
    auto task = spawn(main, [&]() -> Task<void> {
        try {
            while (auto message = co_await stream.next()) taken.push_back(message->body.at(0));
        } catch (const OrviaError& error) {
            end = error.what();
        }
    });
    main.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_THAT(taken, ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(end, "closed");
}

TEST(MessageStreamTest, AWaiterWakesForTheNextMessageAndForTheEnd) {
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    MessageStream stream(4);
    std::vector<std::optional<WireMessage>> taken;
    auto task = spawn(main, [&]() -> Task<void> {
        taken.push_back(co_await stream.next());
        taken.push_back(co_await stream.next());
    });
    // Runs the task into its first next(), which waits because the stream is empty.
    main.runUntilIdle();
    EXPECT_TRUE(taken.empty());
    stream.yield(WireMessage(MessageKind::pong, {}));
    main.runUntilIdle();
    ASSERT_EQ(taken.size(), 1u);
    // Without an exception the end arrives as an empty result, so the waiting second next()
    // returns and does not throw.
    stream.finish();
    main.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_THAT(taken, ElementsAre(std::optional(WireMessage(MessageKind::pong, {})), std::nullopt));
}

}  // namespace
}  // namespace orvia::testing
