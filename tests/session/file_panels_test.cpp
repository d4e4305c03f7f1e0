// The main window's file panels: folders made available and files offered to
// the connected phone, one panel at a time.
#include "base/completion.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// A window whose panels stay open until the test answers them.
class FakePickerWindow final : public FilePickerWindow {
public:
    // Records the panel and keeps a resolver for its answer, then suspends until a test resolves
    // it. The resolver is stored before the wait, as nothing could end the wait otherwise.
    Task<std::optional<Paths>> choose(Panel panel) override {
        panels.push_back(panel);
        Completion<std::optional<Paths>> answer;
        answers.push_back(answer.resolver());
        co_return co_await answer;
    }
    // Answers the panel opened last, so at least one must have been opened. Resolvers are not
    // removed, and so panels and answers keep the same indexes.
    void answer(std::optional<Paths> urls) { answers.back().resolve(std::move(urls)); }

    std::vector<Panel> panels;
    std::vector<CompletionResolver<std::optional<Paths>>> answers;
};

class FilePanelsTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin});
        make();
        // Counts requests for a window even when none is given, which lets a test tell "never
        // asked" from "asked in vain".
        model->setOnPresentFilePicker([this]() -> std::shared_ptr<FilePickerWindow> {
            ++presented;
            return windowShown ? window : nullptr;
        });
    }
    // Panels still open are cancelled, so that their tasks end.
    void TearDown() override {
        // An empty answer means cancelled. The loop and the settling come before the base
        // TearDown, while the waiting tasks can still run to their end.
        for (const auto& answer : window->answers) answer.resolve(std::nullopt);
        settle();
        HostFixture::TearDown();
    }
    FakeHostFileLibrary& library() { return services.offers->fileLibrary; }
    FakeHostFileOffers& offers() { return *services.offers; }

    std::shared_ptr<FakePickerWindow> window = std::make_shared<FakePickerWindow>();
    bool windowShown = true;
    int presented = 0;
};

TEST_F(FilePanelsTest, ChosenFoldersAreAddedAndOnlyOnePanelOpensAtATime) {
    model->addAvailableFolder();
    settle();
    ASSERT_EQ(window->panels.size(), 1u);
    EXPECT_EQ(window->panels[0].title, "Available on Your iPhone");
    EXPECT_EQ(window->panels[0].prompt, "Add Folder");
    EXPECT_EQ(window->panels[0].message, "Your paired iPhone can search and download files in folders you add here.");
    EXPECT_TRUE(window->panels[0].chooseFolders);
    EXPECT_FALSE(window->panels[0].chooseFiles);
    EXPECT_TRUE(window->panels[0].multipleSelection);

    // While it is open, neither panel opens again.
    auto controller = connectController();
    // A phone is connected by now, so sendFiles has no other reason to hold back than the open
    // panel.
    model->addAvailableFolder();
    model->sendFiles();
    settle();
    EXPECT_EQ(window->panels.size(), 1u);
    // The model did not even ask for a window the second and third time.
    EXPECT_EQ(presented, 1);

    window->answer(Paths{"/data/Projects", "/data/Music"});
    settle();
    // Both folders arrive in a single call: one entry that holds two paths.
    EXPECT_EQ(library().added, std::vector<Paths>{(Paths{"/data/Projects", "/data/Music"})});

    // Cancelled: nothing added, and the next panel may open.
    model->addAvailableFolder();
    settle();
    window->answer(std::nullopt);
    settle();
    EXPECT_EQ(library().added.size(), 1u);

    // Refused: the reason becomes the status.
    library().addError = "Choose up to 10 available folders.";
    model->addAvailableFolder();
    settle();
    // Four folders are well under ten; the refusal comes from the error set on the fake, whose
    // text must reach the status unchanged.
    window->answer(Paths{"/a", "/b", "/c", "/d"});
    settle();
    EXPECT_EQ(model->state().status, "Choose up to 10 available folders.");
    EXPECT_EQ(window->panels.size(), 3u);

    // Without a window nothing opens, and nothing is left waiting.
    windowShown = false;
    model->addAvailableFolder();
    settle();
    windowShown = true;
    model->addAvailableFolder();
    settle();
    // The attempt without a window recorded no panel, and the one after it opened the fourth.
    EXPECT_EQ(window->panels.size(), 4u);
}

TEST_F(FilePanelsTest, ChosenFilesAreOfferedToTheConnectedPhone) {
    model->sendFiles();
    settle();
    EXPECT_EQ(model->state().status, "Connect your iPhone first.");
    // The missing phone is noticed before a window is asked for.
    EXPECT_EQ(presented, 0);
    // Called directly, the same condition is thrown and not written to the status.
    EXPECT_THROW(model->offerFiles({"/data/a.txt"}), OrviaError);

    auto controller = connectController();
    model->sendFiles();
    settle();
    ASSERT_EQ(window->panels.size(), 1u);
    EXPECT_EQ(window->panels[0].title, "Make Files Available to Your iPhone");
    EXPECT_EQ(window->panels[0].prompt, "Make Available");
    EXPECT_TRUE(window->panels[0].chooseFiles);
    EXPECT_FALSE(window->panels[0].chooseFolders);
    window->answer(Paths{"/data/a.txt", "/data/b.txt"});
    settle();
    EXPECT_EQ(offers().offerList.size(), 2u);
    EXPECT_EQ(model->state().offeredFileCount, 2);

    offers().offerError = "Choose regular files.";
    model->sendFiles();
    settle();
    window->answer(Paths{"/Applications/Thing.app"});
    settle();
    EXPECT_EQ(model->state().status, "Choose regular files.");
    // A refused choice leaves the two earlier offers in place.
    EXPECT_EQ(model->state().offeredFileCount, 2);

    // The phone changed while the panel was open: nothing is offered.
    offers().offerError.reset();
    // With the fake's error cleared, only the change of connection can refuse the next answer.
    model->sendFiles();
    settle();
    model->endRemoteSession("Stopped on your Mac", Failure::Code::stopped, {.restoreInputDevice = true});
    settle();
    EXPECT_EQ(model->state().offeredFileCount, 0);
    // A phone is connected again when the answer comes, so checking for just any connection would
    // let c.txt through; it has to be the one the panel was opened for.
    auto next = connectController();
    window->answer(Paths{"/data/c.txt"});
    settle();
    EXPECT_EQ(model->state().status, "The connection changed. Choose the files again for your current iPhone.");
    for (const auto& offer : offers().offerList) EXPECT_NE(offer.name, "c.txt");
    model->sendFiles();
    settle();
    // The discarded answer still freed the way for another panel.
    EXPECT_EQ(window->panels.size(), 4u);
}

TEST_F(FilePanelsTest, TheFileAccessSectionOpensAndClosesThroughThePublishedState) {
    // Compares addresses: the model hands out the library it was given, not a copy.
    EXPECT_EQ(&model->fileLibrary(), &library());
    EXPECT_FALSE(model->state().showingFileLibrary);
    int changes = 0;
    model->setOnChange([&](const HostState&) { ++changes; });
    model->setShowingFileLibrary(true);
    EXPECT_TRUE(model->state().showingFileLibrary);
    // Setting the same value again publishes nothing, so the count stays at 1 until the section
    // closes.
    model->setShowingFileLibrary(true);
    EXPECT_EQ(changes, 1);
    model->setShowingFileLibrary(false);
    EXPECT_FALSE(model->state().showingFileLibrary);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace orvia::testing
