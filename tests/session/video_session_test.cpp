// The video session: capture starts, source switches and stops in one chain,
// what the phone is told when a source cannot be opened, and the keyframe
// after a connection switch.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/records/screen_selection.hpp"
#include "tests/session/controls_fixture.hpp"

namespace orvia::testing {
namespace {

// Drives a host model through a phone's messages against a fake capture engine whose starts, stops
// and listings can be held, so a test can act while one is still pending. Selections go in as
// messages from the phone, and a held start or stop goes on only when the test releases it. The
// tests then read the engine's recorded starts and stops, the model's state, the call journal and
// what was sent to the phone.
class VideoSessionTest : public ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        // Selections name these ids, and whole-list comparisons with the catalog also depend on
        // the order of the entries.
        capture().sources = {CaptureSource("display:1", "Display", false),
                             CaptureSource("window:7", "Editor", true, "Editor", "notes"),
                             CaptureSource("window:9", "Browser", true, "Browser", "page")};
    }

    FakeCaptureEngine& capture() { return *services.capture; }
    ScreenSession& screen() { return Access::topic<ScreenSession>(*model); }

    // The request ID ties an outcome to its selection: it reaches the engine as the start's
    // selectionID and returns to the phone in a failure.
    void select(const std::string& id, std::optional<Uuid> requestID) {
        deliverValue(phone, MessageKind::selectSource, SourceSelection{id, requestID});
    }
    // Lets the oldest held start or stop go on.
    void releaseStart() {
        // A failed assertion leaves only this helper; the calling test carries on after it.
        ASSERT_FALSE(capture().heldStarts.empty());
        auto held = capture().heldStarts.front();
        // The entry is taken out before it is resolved, because going on can put the next held
        // start into the same list.
        capture().heldStarts.erase(capture().heldStarts.begin());
        held.resolve();
        settle();
    }
    void releaseStop() {
        ASSERT_FALSE(capture().heldStops.empty());
        auto held = capture().heldStops.front();
        capture().heldStops.erase(capture().heldStops.begin());
        held.resolve();
        settle();
    }
};

TEST_F(VideoSessionTest, AttachSendsTheCatalogThenStartsTheDefaultSource) {
    std::size_t catalogsAtStart = 0;
    // Counts the catalogs at the moment the engine starts; a count taken after the attach could
    // not show which came first.
    capture().onStart = [&] {
        channelQueue->runUntilIdle();  // what was sent before reaches the connection
        catalogsAtStart = sentOfKind(phone, MessageKind::catalog).size();
    };
    const auto releases = services.input->releases;
    auto media = connectMedia();

    ASSERT_EQ(capture().starts.size(), 1u);
    EXPECT_EQ(catalogsAtStart, 1u);  // the format of the new stream can only follow it
    EXPECT_EQ(sentOfKind(phone, MessageKind::catalog).back().decode<std::vector<CaptureSource>>(), capture().sources);
    EXPECT_EQ(Access::state(*model).sources, capture().sources);
    // The default source is a start without a source ID, and it does not ask for activation as a
    // phone's selection does.
    EXPECT_FALSE(capture().starts[0].sourceID);
    EXPECT_FALSE(capture().starts[0].activate);
    EXPECT_TRUE(Access::state(*model).captureAllowed);
    EXPECT_FALSE(screen().transitioning());
    EXPECT_GT(services.input->releases, releases);
    EXPECT_TRUE(isOpen(media));
}

// The default start is held while window:7 and then window:9 are chosen. Releasing it leads
// straight to window:9, so the engine sees two starts in all and never one for window:7.
TEST_F(VideoSessionTest, SelectionsDuringAStartRunOnlyTheNewestAfterIt) {
    capture().holdStarts = true;
    auto media = connectMedia();
    ASSERT_TRUE(screen().transitioning());
    const auto second = Uuid::random();
    select("window:7", Uuid::random());
    select("window:9", second);
    EXPECT_EQ(capture().starts.size(), 1u);

    releaseStart();
    ASSERT_EQ(capture().starts.size(), 2u);
    EXPECT_EQ(capture().starts[1].sourceID, "window:9");
    EXPECT_EQ(capture().starts[1].selectionID, second);
    EXPECT_TRUE(capture().starts[1].activate);
    // Starts are still being held, so the second one is pending too and needs its own release.
    EXPECT_TRUE(screen().transitioning());
    releaseStart();
    EXPECT_EQ(capture().starts.size(), 2u);
    EXPECT_FALSE(screen().transitioning());
    EXPECT_EQ(screen().sourceID(), "window:9");
}

TEST_F(VideoSessionTest, AModelReleasedDuringAHeldStartOrListingFreesTheEngine) {
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "held listing" : "held start");
        // The first pass ends without a model, so the second builds one and connects the phone
        // again.
        if (!model) {
            make(options());
            phone = connectController();
        }
        capture().holdListings = listing;
        capture().holdStarts = !listing;
        auto media = connectMedia();
        ASSERT_EQ(listing ? capture().heldListings.size() : capture().heldStarts.size(), 1u);
        // A weak pointer keeps the test from owning the engine. Held operations are stored in the
        // engine itself, so one that owned the engine strongly would form a cycle and it would
        // never expire.
        const std::weak_ptr<FakeCaptureEngine> engine = services.capture;
        services.capture.reset();
        model.reset();
        settle();
        EXPECT_TRUE(engine.expired());
    }
}

TEST_F(VideoSessionTest, StopScreenDuringASlowStartPublishesNothingAndStopsTheNewStream) {
    connectMedia();
    const auto catalogs = sentOfKind(phone, MessageKind::catalog).size();
    capture().holdStarts = true;
    select("window:7", Uuid::random());
    ASSERT_EQ(capture().heldStarts.size(), 1u);
    // Cleared by hand as a marker: the first start had set it, and a late publish by the held
    // start would set it again.
    Access::state(*model).captureAllowed = false;
    const auto stopsBefore = capture().stops;

    send(requestOf(Action::stopScreen));
    releaseStart();
    EXPECT_GT(capture().stops, stopsBefore);
    EXPECT_FALSE(Access::state(*model).captureAllowed);  // nothing published
    EXPECT_EQ(sentOfKind(phone, MessageKind::catalog).size(), catalogs + 1);  // only the one before the start
    EXPECT_TRUE(failures(phone).empty());
    EXPECT_FALSE(screen().transitioning());  // the stop cleared it
    // The stop came after the start in the engine.
    const auto& calls = services.journal->calls();
    // A stop that overtook the held start would leave the new stream running.
    EXPECT_EQ(calls.back(), "capture.stop");
    EXPECT_TRUE(isOpen(phone));
}

struct OpenFailure {
    const char* name;
    bool selected;  // a chosen source, or the default one
    bool listing;   // the listing fails, or the start
};

// The parameter interface is added by itself because the fixture already brings the test base
// class.
class SourceFailureTest : public VideoSessionTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(SourceFailureTest, ASourceThatCannotOpenTellsThePhoneOrEndsTheSession) {
    const auto row = GetParam();
    std::optional<Uuid> requestID;
    if (row.selected) {
        // Selected rows attach while the engine still works, so the error set below hits only the
        // selection. Default rows attach after it is set.
        connectMedia();
        requestID = Uuid::random();
    }
    (row.listing ? capture().listError : capture().startError) = "No pictures";
    if (row.selected) {
        select("window:7", requestID);
    } else {
        connectMedia();
    }
    EXPECT_FALSE(screen().transitioning());
    if (row.selected) {
        ASSERT_EQ(failures(phone).size(), 1u);
        // The phone gets a fixed text here, not the engine's "No pictures", along with the ID of
        // the request that failed.
        EXPECT_EQ(failures(phone)[0],
                  Failure("This source couldn’t be opened.", Failure::Code::sourceUnavailable, requestID));
        EXPECT_TRUE(isOpen(phone));
        // The source that failed to open stays recorded as the chosen one, together with its
        // request.
        EXPECT_EQ(screen().sourceID(), "window:7");
        EXPECT_EQ(screen().sourceRequestID(), requestID);
    } else {
        // With no chosen source to report on, the session ends and the engine's error text becomes
        // part of the close reason.
        EXPECT_EQ(closeReason(phone), "Screen capture: No pictures");
        EXPECT_FALSE(Access::session(*model).controller);
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, SourceFailureTest,
                         ::testing::Values(OpenFailure{"SelectedStartFails", true, false},
                                           OpenFailure{"SelectedListingFails", true, true},
                                           OpenFailure{"DefaultStartFails", false, false},
                                           OpenFailure{"DefaultListingFails", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(VideoSessionTest, AKeyframeIsAskedForOnlyWhileTheSameControllerControls) {
    connectMedia();
    // The changed pass runs last because it leaves another phone's channel as the session's
    // controller.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "ControllerChanged" : "SameController");
        capture().holdStarts = true;
        select("window:7", Uuid::random());
        // Drops the calls made up to the held start, so the checks below see only what follows the
        // keyframe request.
        services.journal->clear();
        screen().requestKeyframe();
        settle();
        EXPECT_TRUE(services.journal->calls().empty());  // it waits for the start
        // Swapped while the request is waiting, so the controller at the time of asking differs
        // from the one when the start ends.
        if (changed) Access::session(*model).controller = connect(false, otherPairedPin).channel;
        capture().holdStarts = false;
        releaseStart();
        const auto& calls = services.journal->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture.requestKeyframe"), changed ? 0 : 1);
    }
}

// The first attach makes start one. The second arrives while the stop is held, so the count stays
// at one until the release and then becomes two.
TEST_F(VideoSessionTest, AnAttachDuringTheLastStopStartsOnceTheStopHasEnded) {
    connectMedia();
    capture().holdStops = true;
    send(requestOf(Action::stopScreen));
    ASSERT_TRUE(screen().transitioning());
    const auto revision = screen().captureRevision();

    auto media = connectMedia();
    EXPECT_EQ(capture().starts.size(), 1u);
    EXPECT_EQ(screen().captureRevision(), revision);
    releaseStop();
    ASSERT_EQ(capture().starts.size(), 2u);
    EXPECT_FALSE(capture().starts[1].activate);
    EXPECT_FALSE(screen().transitioning());
    EXPECT_TRUE(isOpen(media));
}

TEST_F(VideoSessionTest, ASelectionWithoutAMediaChannelStartsNothing) {
    // Fills the source list without any video connection, so the selection names a known source
    // and is not turned down as unavailable.
    deliver(phone, MessageKind::refreshSources);
    settle();
    ASSERT_EQ(Access::state(*model).sources, capture().sources);
    const auto revision = screen().captureRevision();
    select("window:7", Uuid::random());
    EXPECT_EQ(screen().captureRevision(), revision);
    EXPECT_TRUE(capture().starts.empty());
    EXPECT_FALSE(screen().transitioning());
    // Nothing is kept back for a later attach either.
    EXPECT_FALSE(screen().deferredStart());
}

TEST_F(VideoSessionTest, ANewSessionChoosesOnlyFromItsOwnList) {
    connectMedia();
    ASSERT_EQ(Access::state(*model).sources, capture().sources);
    deliver(phone, MessageKind::stop, {});
    settle();
    EXPECT_TRUE(Access::state(*model).sources.empty());

    // The next phone's session, before its video attaches.
    auto next = connectController();
    const auto requestID = Uuid::random();
    // Sent on the new connection directly, since the select helper speaks for the first phone.
    deliverValue(next, MessageKind::selectSource, SourceSelection{"window:7", requestID});
    ASSERT_EQ(failures(next).size(), 1u);
    EXPECT_EQ(failures(next)[0],
              Failure("This source is no longer available.", Failure::Code::sourceUnavailable, requestID));
    // A refused choice is not recorded, unlike a listed source that fails to open. The engine
    // still offers window:7, but this session has not listed it.
    EXPECT_FALSE(screen().sourceID());
    EXPECT_TRUE(isOpen(next));
}

}  // namespace
}  // namespace orvia::testing
