// The share upload client against the real OrviaMac program over loopback
// TLS: what lands in Downloads is exactly what was sent. Each test runs in a
// network namespace of its own, so the program's fixed ports are private.
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/asio_executor.hpp"
#include "base/bytes.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "core/records/file_transfer.hpp"
#include "files/sha256.hpp"
#include "files/share/share_upload.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "tests/files/files_test_support.hpp"
#include "testing/host_program.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/private_network.hpp"
#include "testing/test_phone.hpp"

namespace orvia::testing {
namespace {

// The digest as the sha256sum command reports it.
std::string sha256sum(const std::filesystem::path& path) {
    const auto result = runProgram({"sha256sum", "-b", path.string()}, 30);
    // The command prints the 64 hex digits first and the path after them, so the cut lets copies
    // under different paths compare equal.
    return result.output.substr(0, 64);
}

// Hidden entries are listed too, so a leftover temporary file shows up in the comparisons. The set
// makes them independent of the order in which the directory is read.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::optional<std::string> quarantineOf(const std::filesystem::path& path) {
    char value[256];
    // The call returns the length of the value, which has no terminating zero, or -1. A missing
    // attribute and a value over 256 bytes both end as nullopt.
    const auto size = ::getxattr(path.c_str(), "user.com.apple.quarantine", value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

// Runs the upload client in the test's process against a host in a child process. SetUp prepares
// both identities and the pairing but starts no host: each test calls startHost() itself, then
// starts uploads with upload() and waits for them with outcome().
class ShareUploadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(orviaMacProgram())) << orviaMacProgram();
        if (!programExists("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
        // Comes before the network context and the child processes are made, because a network
        // namespace is inherited only by what is started after entering it.
        if (!enterPrivateNetwork()) GTEST_SKIP() << "no private network namespace for the host's fixed ports";
        home_ = std::make_unique<HostProgramHome>(
            std::vector<std::string>{"-u", "DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS"});
        downloads_ = home_->downloads();
        std::filesystem::create_directories(home_->root() / "outbox");

        network_ = std::make_unique<NetworkContext>(2);
        transport_ = std::make_shared<TlsTransport>(*network_);
        main_ = network_->makeStrand("main");
        phoneKeychain_ = std::make_shared<FakeKeychain>();
        phoneVault_ = std::make_unique<Vault>(phoneKeychain_, "dev.lantrevo.orvia.phone");
        phone_ = std::make_unique<LocalIdentity>(*phoneVault_, SystemClocks::shared());
        client_ = ShareUpload::create(*main_, transport_);

        // The computer's identity, and this phone among its paired phones.
        const auto pin = runProgram(home_->command({"--identity-pin"}), 30);
        ASSERT_EQ(pin.exitCode, 0);
        // The output is the pin and a newline; the peer record needs the 64 digits alone.
        macPin_ = pin.output.substr(0, 64);
        home_->pair(phone_->pin());
    }

    // Everything of the network goes before its context.
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, so there may be no host.
        // A running one is stopped before home_, where its files are, is released.
        if (host_) host_->stop(10);
        client_.reset();
        transport_.reset();
        main_.reset();
        network_.reset();
        home_.reset();
    }

    // May be called again within a test, but only after the earlier host has ended: the new
    // process is spawned before the old ChildProcess is destroyed, and both would want the same
    // fixed ports.
    void startHost() {
        host_ = std::make_unique<ChildProcess>(home_->command({}));
        ASSERT_TRUE(hostListens()) << "the host never listened";
    }

    std::filesystem::path outboxFile(const std::string& name, std::size_t size, unsigned seed = 1) {
        const auto path = home_->root() / "outbox" / name;
        writeFile(path, patternBytes(size, seed));
        return path;
    }

    PeerRecord mac() const { return PeerRecord(macPin_, "Test Mac", "127.0.0.1", controlPort); }

    // Starts an upload on the phone's main executor; `onProgress` runs there.
    Task<void> upload(std::vector<std::filesystem::path> files, PeerRecord record,
                      ShareUpload::Progress onProgress = {}) {
        // The closure owns the files, the record and the callback and shares the client, so the
        // caller's temporaries may go at once. The identity is only a borrowed pointer: phone_ has
        // to outlive the task.
        return spawn(*main_, [client = client_, files = std::move(files), record = std::move(record),
                              identity = phone_.get(), onProgress = std::move(onProgress)]() {
            return client->upload(files, record, *identity, onProgress);
        });
    }

    // The end of an upload: "" when it succeeded, else its error's text.
    static std::string outcome(Task<void>& task, double seconds = 60) {
        // On a timeout the result is not taken, so the text "still running" tells a hanging upload
        // from a failed one.
        if (!waitUntil([&] { return task.done(); }, seconds)) return "still running";
        try {
            // Rethrows the error the upload ended with; the handlers below turn it into text.
            task.takeResult();
            return "";
        } catch (const TaskCancelled&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    std::unique_ptr<HostProgramHome> home_;
    std::filesystem::path downloads_;
    std::string macPin_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<NetworkContext> network_;
    std::shared_ptr<TlsTransport> transport_;
    std::shared_ptr<AsioStrandExecutor> main_;
    std::shared_ptr<FakeKeychain> phoneKeychain_;
    // Declared before phone_, which is built on it, so that it is destroyed after it.
    std::unique_ptr<Vault> phoneVault_;
    std::unique_ptr<LocalIdentity> phone_;
    std::shared_ptr<ShareUpload> client_;
};

TEST_F(ShareUploadEndToEndTest, EveryFileLandsInDownloadsExactlyAsSentUnderAFreeName) {
    startHost();
    const auto empty = outboxFile("empty.dat", 0);
    // Going by its name, this file fills one chunk exactly. The large one is 21 times that size
    // plus 16,385 bytes, so it doesn't end on such a boundary.
    const auto oneChunk = outboxFile("chunk.dat", 49'152, 2);
    const auto large = outboxFile("large.dat", 1'048'577, 3);
    // A file of that name is already there and stays untouched.
    writeFile(downloads_ / "chunk.dat", toBytes("mine"));

    // Atomic because the callback counts on the main executor while the test's thread reads.
    std::atomic<int> confirmed = 0;
    auto task = upload({empty, oneChunk, large}, mac(), [&](std::int64_t, std::int64_t count, double fraction) {
        EXPECT_EQ(count, 3);
        if (fraction == 1.0) ++confirmed;
    });
    ASSERT_EQ(outcome(task), "");
    // At least one report of 1.0 for each of the three files, the empty one included; repeated
    // reports are allowed.
    EXPECT_GE(confirmed.load(), 3);

    // Comparing the whole folder also proves that no temporary file is left once the upload has
    // succeeded.
    EXPECT_EQ(namesIn(downloads_), (std::set<std::string>{"empty.dat", "chunk.dat", "chunk (1).dat", "large.dat"}));
    EXPECT_EQ(sha256sum(downloads_ / "empty.dat"), sha256sum(empty));
    EXPECT_EQ(sha256sum(downloads_ / "chunk (1).dat"), sha256sum(oneChunk));
    EXPECT_EQ(sha256sum(downloads_ / "large.dat"), sha256sum(large));
    EXPECT_EQ(std::filesystem::file_size(downloads_ / "large.dat"), 1'048'577u);
    for (const auto* name : {"empty.dat", "chunk (1).dat", "large.dat"}) {
        const auto mark = quarantineOf(downloads_ / name);
        ASSERT_TRUE(mark) << name;
        EXPECT_NE(mark->find(";Orvia;"), std::string::npos) << *mark;
    }
    EXPECT_FALSE(quarantineOf(downloads_ / "chunk.dat"));
    std::ifstream mine(downloads_ / "chunk.dat");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
}

TEST_F(ShareUploadEndToEndTest, TheShareOnlyChannelRefusesAnEleventhOffer) {
    startHost();
    // Shares the fixture's keychain and so has the identity that SetUp paired; with another one
    // the host would not know this phone.
    TestPhone phone(phoneKeychain_);
    ASSERT_EQ(phone.pin(), phone_->pin());
    phone.connect(videoPort, macPin_);
    ASSERT_TRUE(phone.awaitReady());
    phone.send(MessageKind::shareHello);
    ASSERT_TRUE(phone.awaitKind(MessageKind::attachFiles));

    // The SHA-256 of no bytes at all. The offers have size 0, so each finish follows its receipt
    // with no data between them.
    const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    for (int i = 0; i < 10; ++i) {
        const FileOffer offer{Uuid::random(), "note" + std::to_string(i) + ".txt", 0, std::nullopt};
        phone.sendValue(MessageKind::fileOffer, offer);
        // Each file gets two receipts of the same kind, one for the offer and one for the finish.
        // Awaiting each in turn keeps them apart.
        const auto accepted = phone.awaitKind(MessageKind::fileReceipt);
        ASSERT_TRUE(accepted) << i;
        EXPECT_FALSE(accepted->decode<FileReceipt>().error) << i;
        phone.sendValue(MessageKind::fileFinish, FileFinish{offer.id, emptyDigest});
        const auto saved = phone.awaitKind(MessageKind::fileReceipt);
        ASSERT_TRUE(saved) << i;
        // The names note0.txt to note9.txt are distinct and Downloads starts empty, so no file is
        // renamed.
        EXPECT_EQ(saved->decode<FileReceipt>().savedName, offer.name) << i;
    }
    phone.sendValue(MessageKind::fileOffer, FileOffer{Uuid::random(), "eleven.txt", 0, std::nullopt});
    const auto refused = phone.awaitKind(MessageKind::fileReceipt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->decode<FileReceipt>().error,
              "Couldn\u2019t save this file to Downloads. Check available space and folder access, then try again.");
    // The refusal costs the whole channel: after the receipt with the error come a stop and the
    // close.
    EXPECT_TRUE(phone.awaitKind(MessageKind::stop));
    EXPECT_EQ(phone.awaitClose(), "Disconnected");
    EXPECT_EQ(namesIn(downloads_).size(), 10u);
    EXPECT_FALSE(namesIn(downloads_).contains("eleven.txt"));
}

TEST_F(ShareUploadEndToEndTest, CancelInTheMiddleLeavesNoFileBehind) {
    startHost();
    const auto large = outboxFile("large.dat", 2'000'000, 4);
    std::atomic<bool> cancelled = false;
    auto task = upload({large}, mac(), [this, &cancelled](std::int64_t, std::int64_t, double fraction) {
        // The exchange lets only the first report past a quarter cancel; later ones find the flag
        // set.
        if (fraction > 0.25 && !cancelled.exchange(true)) client_->cancel();
    });
    EXPECT_EQ(outcome(task), "cancelled");
    // Proves that the cancel came from the callback.
    EXPECT_TRUE(cancelled.load());
    // The computer notices the closed channel and throws its pending file away.
    EXPECT_TRUE(waitUntil([&] { return namesIn(downloads_).empty(); }, 10)) << *namesIn(downloads_).begin();
}

TEST_F(ShareUploadEndToEndTest, AComputerWhosePinDiffersOnlyInLetterCaseIsRefused) {
    startHost();
    PeerRecord record = mac();
    for (auto& c : record.pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper case changes only the letters a to f; a pin of digits alone would stay the same and
    // the test would prove nothing.
    ASSERT_NE(record.pin, macPin_);
    auto task = upload({outboxFile("a.txt", 10)}, record);
    EXPECT_EQ(outcome(task), "Orvia could not verify this pairing. Pair again on your Mac.");
    EXPECT_TRUE(namesIn(downloads_).empty());
}

TEST_F(ShareUploadEndToEndTest, AHostKilledMidUploadLeavesNoFileAndStillKnowsThePhoneAfterwards) {
    startHost();
    const auto large = outboxFile("large.dat", 8'000'000, 5);
    std::atomic<bool> killed = false;
    // Copied before the upload starts, so that the callback on the other executor doesn't touch
    // host_.
    const pid_t pid = host_->pid();
    auto task = upload({large}, mac(), [&killed, pid](std::int64_t, std::int64_t, double fraction) {
        // SIGKILL can't be caught, so the host gets no chance to clean up. It is sent once only,
        // as the pid may belong to another process after the host is reaped.
        if (fraction > 0.2 && !killed.exchange(true)) ::kill(pid, SIGKILL);
    });
    const auto interrupted = outcome(task);
    EXPECT_TRUE(killed.load());
    // The error's text is left open; what counts is that the upload ends, and not as a success.
    EXPECT_NE(interrupted, "");
    EXPECT_NE(interrupted, "still running");
    host_->stop(10);

    // Only the hidden temporary file of the transfer may be left.
    for (const auto& name : namesIn(downloads_)) {
        EXPECT_TRUE(name.starts_with(".orvia-") && name.ends_with(".partial")) << name;
    }

    // The next start still knows the phone: a new upload goes through.
    startHost();
    auto again = upload({outboxFile("small.dat", 1000, 6)}, mac());
    ASSERT_EQ(outcome(again), "");
    EXPECT_EQ(sha256sum(downloads_ / "small.dat"), sha256sum(home_->root() / "outbox/small.dat"));
    // The restarted host must not turn the interrupted transfer into a finished file either.
    EXPECT_FALSE(std::filesystem::exists(downloads_ / "large.dat"));
}

}  // namespace
}  // namespace orvia::testing
