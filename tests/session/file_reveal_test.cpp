// Showing received files in the file manager: after each saved file, for a
// batch the phone names with `revealFiles`, and one reveal at a time.
#include "core/records/file_transfer.hpp"
#include "tests/files/files_test_support.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

class FileRevealTest : public HostFixture {
protected:
    // The pin is paired before `make`, since the model reads its paired phones while it is built.
    // No `hello` runs here, so the file token is set by hand, and the connection on the video port
    // becomes the file channel by presenting that same token.
    void makeModel(bool reveal) {
        pair({pairedPin});
        auto options = defaultOptions();
        options.directory = folder.path();
        options.revealReceivedFiles = reveal;
        make(std::move(options));
        controller = connectController();
        Access::topic<FileChannel>(*model).setToken("file-token");
        files = connect(true, pairedPin);
        deliverValue(files, MessageKind::attachFiles, VideoAttachment{"file-token"});
    }

    // Receives `name` through the fake store; the file itself is written here.
    std::filesystem::path receive(const Uuid& id, const std::string& name, std::optional<bool> afterBatch = {}) {
        const auto path = folder.path() / name;
        writeFile(path, patternBytes(3));
        FileOffer offer{id, name, 3};
        // An absent value and `false` both show the file as soon as it is saved; only `true`
        // leaves it for a later `revealFiles`.
        offer.revealAfterBatch = afterBatch;
        deliverValue(files, MessageKind::fileOffer, offer);
        deliverValue(files, MessageKind::fileFinish, FileFinish{id, std::string(64, '0')});
        return path;
    }

    using Shown = std::vector<std::vector<std::filesystem::path>>;

    TemporaryFolder folder;
    Peer controller;
    Peer files;
};

TEST_F(FileRevealTest, EachSavedFileIsShownUnlessTheBatchIsRevealedLater) {
    makeModel(true);
    const auto first = receive(Uuid::random(), "one.txt");
    receive(Uuid::random(), "two.txt", true);
    const auto third = receive(Uuid::random(), "three.txt", false);
    // Each entry is one reveal, so two single-file entries mean two separate calls. "two.txt"
    // stays out because no `revealFiles` follows for it.
    EXPECT_EQ(services.revealer->shown, (Shown{{first}, {third}}));
    EXPECT_EQ(services.revealer->completed, 2);
}

TEST_F(FileRevealTest, WithoutRevealingNeitherSavedFilesNorTheirBatchTouchTheFileManager) {
    makeModel(false);
    const auto id = Uuid::random();
    receive(id, "one.txt");
    deliverValue(controller, MessageKind::revealFiles, FileReveal{{id}});
    EXPECT_TRUE(services.revealer->shown.empty());
    // The file is still listed in the state: the option governs the file manager, not the record
    // of what arrived.
    EXPECT_EQ(model->state().receivedFiles, std::vector{folder.path() / "one.txt"});
}

TEST_F(FileRevealTest, ABatchIsShownAtOnceInTheOrderOfItsIdsLeavingOutDeletedFiles) {
    makeModel(true);
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    const auto pathA = receive(a, "a.txt", true);
    const auto pathB = receive(b, "b.txt", true);
    const auto pathC = receive(c, "c.txt", true);
    EXPECT_TRUE(services.revealer->shown.empty());

    deliverValue(controller, MessageKind::revealFiles, FileReveal{{c, a, b}});
    EXPECT_EQ(services.revealer->shown, (Shown{{pathC, pathA, pathB}}));
    // The state's list takes the order of the ids as well: received as a, b, c, it now reads c, a,
    // b.
    EXPECT_EQ(model->state().receivedFiles, (std::vector{pathC, pathA, pathB}));

    std::filesystem::remove(pathA);
    deliverValue(controller, MessageKind::revealFiles, FileReveal{{a, b}});
    EXPECT_EQ(services.revealer->shown.back(), std::vector{pathB});

    // Only deleted files: the file manager is not touched.
    std::filesystem::remove(pathB);
    deliverValue(controller, MessageKind::revealFiles, FileReveal{{a, b}});
    // The count is still two, from the full batch and from the one with only b, so the third
    // request added no empty reveal.
    EXPECT_EQ(services.revealer->shown.size(), 2u);
    // Missing files are passed over silently; the controller gets neither a failure nor an answer.
    EXPECT_TRUE(sent(controller).empty());
}

TEST_F(FileRevealTest, ANewRevealCancelsTheOneStillRunning) {
    makeModel(true);
    // Holding must begin before the first file arrives, or its reveal would be over before the
    // second one starts.
    services.revealer->hold = true;
    receive(Uuid::random(), "one.txt");
    const auto second = receive(Uuid::random(), "two.txt");
    // A reveal enters `shown` when it starts and counts in `completed` when it ends, so both are
    // listed while held.
    ASSERT_EQ(services.revealer->shown.size(), 2u);
    services.revealer->release();
    settle();
    // Only the newer reveal ran to its end.
    EXPECT_EQ(services.revealer->completed, 1);
    EXPECT_EQ(services.revealer->shown.back(), std::vector{second});
}

}  // namespace
}  // namespace orvia::testing
