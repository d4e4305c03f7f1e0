// The file library end to end: a paired phone over real loopback TLS browses,
// searches, previews and downloads files of a temporary home folder through
// the host model, the real Controls services, the real file library with its
// defaults file and the Qt thumbnailer; the host model's timers stand still.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>

#include <atomic>
#include <filesystem>

#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"
#include "core/identity/vault.hpp"
#include "core/records/handshake.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "files/sha256.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/qt/qt_file_thumbnailer.hpp"
#include "session/host_model.hpp"
#include "testing/free_port.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/loopback_host.hpp"
#include "testing/pump_until.hpp"
#include "testing/test_phone.hpp"
#include "tests/app/file_library_utilities.hpp"
#include "tests/files/files_test_support.hpp"

namespace orvia::testing {
namespace {

namespace fs = std::filesystem;
using Action = UtilityRequest::Action;

// Names the host's entry in the keychain. SetUp stores the phone's record under it and start()
// hands it to the host, so the two must agree for the host to know the phone.
constexpr const char* service = "test.orvia.files";

// The host's main work runs on the test's own thread, and only while `main` is pumped. A wait that
// doesn't pump it would therefore keep the host from answering.
class FileLibraryEndToEndTest : public ::testing::Test {
protected:
    // Stores the phone as a known peer before any host exists, so that start() can connect without
    // pairing.
    void SetUp() override {
        home = folder.path() / "home";
        fs::create_directories(home / "Documents" / "Many");
        // The ports are chosen once per test, not once per start, so a restarted host binds the
        // same two.
        controlPort = freePort();
        videoPort = freePort();
        ASSERT_NE(controlPort, 0);
        ASSERT_NE(videoPort, 0);
        Vault(keychain, service).setPeers({PeerRecord(phone.pin(), "Loopback iPhone", "", 47470)});
    }
    // GoogleTest calls this after a failed assertion too, so the model may not have been made yet.
    void TearDown() override { stopLoopbackHost(main, model, transport, network); }

    // Makes a new host model on each call. The keychain, the transport, the services and the phone
    // belong to the fixture and carry over from one start to the next.
    void start() {
        auto environment =
            loopbackHostEnvironment(main, keychain, transport, services, "Loopback Mac", home / "Downloads");
        // Has to come before the environment is moved into the model. The defaults file has the
        // same path at each start, which is how a later host finds what an earlier one recorded.
        useRealFileLibrary(environment.services, main, folder.path() / "config" / "defaults.json", home,
                           services.journal, std::make_shared<QtFileThumbnailer>());
        HostOptions options;
        options.controlPort = controlPort;
        options.videoPort = videoPort;
        options.service = service;
        // onMain() runs the work before it returns, so the local environment can be captured by
        // reference and `model` is set by the next statement.
        onMain([&] { model = HostModel::create(std::move(environment), options); });

        phone.connect(controlPort, model->identity()->pin());
        // The connection needs work on both the network's side and `main`, so the phone is polled
        // while `main` is pumped.
        ASSERT_TRUE(pumpUntil([&] { return phone.isReady(); }));
        auto hello = Hello::named("Loopback iPhone");
        hello.utilityVersion = 1;
        phone.sendValue(MessageKind::hello, hello);
        ASSERT_TRUE(receive(MessageKind::welcome));
    }
    void stop() {
        phone.close();
        onMain([&] { model.reset(); });
        // The listeners close on the network queue: the next start binds the
        // same ports only once they have.
        std::atomic<bool> closed{false};
        // Posted behind the closing work, so once the flag is set that work has run. It is set on
        // the network's side and read here, hence atomic.
        transport->networkQueue()->post([&] { closed = true; });
        ASSERT_TRUE(pumpUntil([&] { return closed.load(); }));
    }

    // Queues the work and runs `main` until nothing is left to do, all on the calling thread.
    template <class F>
    void onMain(F work) {
        main.post(std::move(work));
        main.runUntilIdle();
    }
    template <class Done>
    bool pumpUntil(Done done) {
        // Qualified, since the plain name would find this member again instead of the shared
        // helper.
        return testing::pumpUntil([&] { return main.runUntilIdle(); }, done);
    }
    std::optional<WireMessage> receive(MessageKind kind) {
        // Kept outside the lambda because the poll that finds the message also takes it from the
        // phone. Stays empty if the pump gives up.
        std::optional<WireMessage> message;
        pumpUntil([&] { return (message = phone.awaitKind(kind, 0)).has_value(); });
        return message;
    }

    // Sends one Controls request and waits for its answer.
    UtilityResult ask(Action action, std::optional<std::string> text = std::nullopt,
                      std::optional<double> value = std::nullopt, std::optional<bool> flag = std::nullopt,
                      std::optional<std::string> location = std::nullopt) {
        // The fresh id ties the answer to this request; results with another id are dropped in the
        // loop below.
        UtilityRequest request(action, Uuid::random(), std::move(text), value, flag);
        request.fileLocation = std::move(location);
        phone.sendValue(MessageKind::utility, request);
        for (;;) {
            auto message = receive(MessageKind::utilityResult);
            // A missing answer becomes an error result, so the caller's check fails with this text
            // and the loop ends.
            if (!message) return UtilityResult(request.id, std::string("no answer"));
            auto result = message->decode<UtilityResult>();
            if (result.id == request.id) return result;
        }
    }
    // Empty text is sent as none, which makes the request a listing rather than a search. So
    // page(id, "", 40) lists a folder from its 41st item, and page(std::nullopt, "tax report")
    // searches.
    RemoteFilePage page(std::optional<std::string> location, std::string text, double offset = 0) {
        const auto result = ask(Action::fileList, text.empty() ? std::nullopt : std::optional(text), offset,
                                std::nullopt, std::move(location));
        EXPECT_FALSE(result.error) << *result.error;
        // After an error the caller gets an empty page to compare.
        return result.filePage.value_or(RemoteFilePage{});
    }
    static std::optional<RemoteFileItem> named(const std::vector<RemoteFileItem>& items, const std::string& name) {
        // Returns a copy, which stays valid when the list came from a temporary page.
        for (const auto& item : items) {
            if (item.name == name) return item;
        }
        return std::nullopt;
    }
    static std::vector<std::string> names(const std::vector<RemoteFileItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items) result.push_back(item.name);
        return result;
    }

    // The order matters: `main` refers to `clocks` and `transport` to `*network`, so each is
    // declared after what it uses and destroyed before it.
    TemporaryFolder folder;
    fs::path home;
    VirtualClocks clocks;
    ManualExecutor main{clocks, "main"};
    std::unique_ptr<NetworkContext> network = std::make_unique<NetworkContext>(1);
    std::shared_ptr<TlsTransport> transport = std::make_shared<TlsTransport>(*network);
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    FakeHostServices services;
    std::shared_ptr<HostModel> model;
    TestPhone phone;
    std::uint16_t controlPort = 0;
    std::uint16_t videoPort = 0;
};

// The steps build on each other: the grant given first serves the later requests, and the ids in
// `documents` are used again for the previews, the download and the replaced folder.
TEST_F(FileLibraryEndToEndTest, ThePhoneBrowsesSearchesPreviewsAndDownloads) {
    // 45 files are more than one page of 40, so the listing needs a second page of 5.
    for (int i = 0; i < 45; ++i) writeFile(home / "Documents" / "Many" / ("item " + std::to_string(i) + ".txt"), toBytes("x"));
    // Two names hold both "tax" and "report", in different orders. "report.txt" lacks one of the
    // words and must not be found.
    for (const char* name : {"Tax Report.pdf", "report_tax_final.txt", "report.txt", "Résumé.pdf"})
        writeFile(home / "Documents" / name, toBytes(name));
    const auto content = patternBytes(100'000);
    writeFile(home / "Documents" / "big.bin", content);
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(qRgb(30, 120, 200));
    ASSERT_TRUE(photo.save(QString::fromUtf8((home / "Documents" / "photo.png").c_str()), "PNG"));
    ASSERT_TRUE(photo.save(QString::fromUtf8((home / "Documents" / "whole.jpg").c_str()), "JPEG"));
    auto jpeg = readFile(home / "Documents" / "whole.jpg");
    // Half of a real JPEG still begins like a picture, so the decoder starts on it and then runs
    // out of data.
    jpeg.resize(jpeg.size() / 2);
    writeFile(home / "Documents" / "cut.jpg", jpeg);
    fs::create_directories(home / "Documents" / "Sub");
    writeFile(home / "Documents" / "Sub" / "inner.txt", toBytes("inner"));
    fs::create_directories(folder.path() / "outside");
    // Same name as the file in Sub, so the path still leads to a file once Sub is a link. The
    // refusal then can't come from a missing file.
    writeFile(folder.path() / "outside" / "inner.txt", toBytes("secret"));
    start();

    // Without access every file action is refused.
    auto refused = ask(Action::fileList, "report");
    EXPECT_EQ(refused.error, "File access is turned off. Open From Mac to enable it.");
    EXPECT_EQ(refused.fileAccessGranted, false);
    // The flag true turns access on, and the answer reports the new state.
    EXPECT_EQ(ask(Action::fileAccess, std::nullopt, std::nullopt, true).fileAccessGranted, true);

    // The top page, then a folder page by page.
    const auto top = page(std::nullopt, "");
    EXPECT_EQ(names(top.folders), (std::vector<std::string>{"My Files", "Documents"}));
    const auto documents = page(top.folders[1].id.string(), "");
    const auto many = named(documents.items, "Many");
    ASSERT_TRUE(many);
    auto first = page(many->id.string(), "");
    EXPECT_EQ(first.items.size(), 40u);
    // In plain text order "item 10.txt" would stand here, straight after "item 1.txt".
    EXPECT_EQ(first.items[2].name, "item 2.txt");
    EXPECT_EQ(first.items[3].name, "item 3.txt");  // numbers in their order
    // The offset of the first item not yet sent. The next page starts there, and 40 + 5 = 45
    // leaves no further offset.
    ASSERT_EQ(first.nextOffset, 40);
    const auto second = page(many->id.string(), "", 40);
    EXPECT_EQ(second.items.size(), 5u);
    EXPECT_FALSE(second.nextOffset);

    // Searches by name, regardless of case, order and accents.
    const auto taxes = page(std::nullopt, "tax report");
    auto found = names(taxes.items);
    // Sorted so that the order of the matches doesn't matter; the capital T sorts before the small
    // r.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Tax Report.pdf", "report_tax_final.txt"}));
    EXPECT_EQ(names(page(std::nullopt, "resume").items), std::vector<std::string>{"Résumé.pdf"});

    // A picture cut short gives no preview and no error, and the host goes on.
    const auto cut = ask(Action::filePreview, named(documents.items, "cut.jpg")->id.string());
    EXPECT_FALSE(cut.error);
    EXPECT_FALSE(cut.filePreviewData);

    // A preview that another decoder reads as a small JPEG.
    const auto preview = ask(Action::filePreview, named(documents.items, "photo.png")->id.string());
    ASSERT_TRUE(preview.filePreviewData) << preview.error.value_or("no preview");
    EXPECT_LE(preview.filePreviewData->size(), 65'536u);
    writeFile(folder.path() / "preview.jpg", *preview.filePreviewData);
    // 1600 by 1200 scaled by 0.3 is 480 by 360, so the shape is kept.
    EXPECT_EQ(identifyPicture(folder.path() / "preview.jpg"), "JPEG 480 360");

    // A download in chunks whose digest matches the file.
    const auto big = named(documents.items, "big.bin")->id.string();
    ASSERT_EQ(ask(Action::downloadStart, big).fileOffer->size, 100'000);
    Bytes downloaded;
    std::optional<FileFinish> finish;
    while (!finish) {
        // The offset is the number of bytes held so far, starting at 0. The answer that carries
        // the finish ends the loop and is not read for a chunk.
        const auto chunk = ask(Action::downloadNext, big, static_cast<double>(downloaded.size()));
        ASSERT_FALSE(chunk.error) << *chunk.error;
        if (chunk.fileFinish) {
            finish = chunk.fileFinish;
        } else {
            downloaded.insert(downloaded.end(), chunk.fileChunk->data.begin(), chunk.fileChunk->data.end());
        }
    }
    EXPECT_EQ(downloaded, content);
    // Computed from the bytes written to disk, so the host's digest is checked against the source.
    Sha256 digest;
    digest.update(content.data(), content.size());
    EXPECT_EQ(finish->sha256, hexString(digest.digest()));

    // A folder on the way replaced by a link to the outside, and an id of
    // nothing the phone was shown.
    const auto inner = named(page(named(documents.items, "Sub")->id.string(), "").items, "inner.txt");
    ASSERT_TRUE(inner);
    // The phone got the id while Sub was a real folder, so the host has to check where the path
    // leads when the download starts.
    fs::remove_all(home / "Documents" / "Sub");
    fs::create_directory_symlink(folder.path() / "outside", home / "Documents" / "Sub");
    EXPECT_EQ(ask(Action::downloadStart, inner->id.string()).error, "This file is outside your available folders.");
    // A different message from the one above: this id was never given out, while the other is
    // known but now leads outside.
    EXPECT_EQ(ask(Action::downloadStart, Uuid::random().string()).error,
              "This result expired. Search for the file again.");

    // The grant survives a restart of the host.
    stop();
    start();
    // The flag false doesn't withdraw the grant, so the answer shows what the new host read back.
    EXPECT_EQ(ask(Action::fileAccess, std::nullopt, std::nullopt, false).fileAccessGranted, true);
    EXPECT_EQ(names(page(std::nullopt, "").folders), (std::vector<std::string>{"My Files", "Documents"}));
}

}  // namespace
}  // namespace orvia::testing
