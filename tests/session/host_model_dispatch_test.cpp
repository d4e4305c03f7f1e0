// The dispatcher: port x channel role x message kind decides the handler or
// the refusal. One table for the routing, then the handlers with state.
#include <set>

#include "core/records/audio.hpp"
#include "core/records/file_transfer.hpp"
#include "core/records/screen_selection.hpp"
#include "core/records/utility_request.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

// The role decides how `reach()` builds the channel. The `isVideo` flag of a row counts for
// `unauthenticated`, `besideOtherController` and `unpaired`; the other roles pick their own port,
// so a row's flag should agree with the role it names.
enum class Role {
    unauthenticated,       // a paired phone's fresh channel
    besideOtherController, // the same, while another paired phone controls the Mac
    unpaired,              // an unknown phone (admitted while an invitation is open)
    pending,               // the enrolment waiting for approval
    controller,
    media,
    file,
    shareOnly,
    audio,
    microphone,
};

// `refused` and `closed` differ in whether the phone gets a `failure` message before the close.
// `delegated` is the loosest: the channel may answer, fail or close, as long as no failure carries
// a text listed in `dispatcherRefusals()`.
enum class Outcome {
    refused,  // `failure` {text, no code}, then closed with text ("" = any text)
    closed,   // closed with text, no `failure`
    replied,  // a message of `reply` with `replyBody` (when set); stays open
    handled,    // reached a handler that logged `text`; nothing sent, stays open
    delegated,  // handed to the handler of its kind: no refusal of the dispatcher's own
    ignored,  // nothing sent, stays open
};

// Rows are filled by position, so the field order is part of the table's format. A row that needs
// `reply` must also pass a `text`, which is why the `replied` rows carry an empty string before
// the reply kind.
struct Row {
    const char* name;
    bool isVideo;
    Role role;
    MessageKind kind;
    // Sent as raw bytes and not checked beforehand, so a row can carry text that does not decode,
    // such as "x" or "{".
    std::string body;
    Outcome outcome;
    // Compared for `refused`, `closed` and `handled`. Left empty, it means any non-empty text for
    // `refused`; `replied`, `delegated` and `ignored` do not look at it.
    std::string text = {};
    // Must be set when the outcome is `replied`, because the test dereferences it without a check.
    std::optional<MessageKind> reply = std::nullopt;
    // Unset skips the comparison, while an empty string demands an empty body. A `pong` row with
    // "" therefore fails if the answer carries any byte.
    std::optional<std::string> replyBody = std::nullopt;
};

// Rows print as their names, which keeps test listings readable.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The same UUID is written out as `requestID` in the row ControllerUnknownSource. Both must change
// together, since the expected failure is built from this constant.
const Uuid selectionID = *Uuid::parse("0E8C4C35-3F1B-4B55-9B0D-2D8F3B5C6A71");

// Encodes a `Welcome` in which nothing but the video port is set. The row compares the whole body
// as text, so any further field that the share answer fills in with a non-default value shows up
// as a difference.
std::string welcomeForShare() {
    Welcome welcome;
    welcome.videoPort = videoPort;
    return json::encode(welcome);
}

// This failure carries a code and the ID of the request, unlike the dispatcher's refusals. It also
// leaves the channel open, so its row expects `replied` and not `refused`.
std::string sourceUnavailableFailure() {
    return json::encode(Failure("This source is no longer available.", Failure::Code::sourceUnavailable, selectionID));
}

// Every refusal text of the dispatcher itself.
const std::set<std::string>& dispatcherRefusals() {
    // Matched by exact text, so a refusal that is added or reworded has to be entered here too;
    // otherwise a `delegated` row would let it pass unnoticed. "Another file is being received"
    // stands here with and without the full stop because the two are different answers: the first
    // to `shareHello` on a file channel, the second to `attachFiles`.
    static const std::set<std::string> texts{
        "Missing peer identity", "Pair this device on your Mac first", "Already authenticated.",
        "Not the active controller", "Unexpected control message", "Input rate exceeded",
        "Update both Orvia apps to use Controls.", "Microphone authorization ended.", "Unexpected microphone request",
        "Microphone session expired.", "Unexpected audio request", "Audio session expired.",
        "Another device is controlling this Mac.", "Another file is being received.", "File transfer was not authorized",
        "Another file is being received", "Invalid video session"};
    return texts;
}

// GoogleTest builds a new fixture object for each row, so the channels and tokens that one row
// sets up do not reach the next.
class DispatchRouteTest : public HostFixture, public ::testing::WithParamInterface<Row> {
protected:
    // Two phones are paired, so that one can control the Mac while the other one asks.
    // `unpairedPin` is left out on purpose: the roles `unpaired` and `pending` depend on it being
    // unknown.
    void SetUp() override {
        pair({pairedPin, otherPairedPin});
        make();
    }

    // A channel that holds `role`, as the handlers of each role leave it.
    Peer reach(Role role, bool isVideo) {
        // Where a role needs a controller, the case connects it first and drops the returned peer.
        // The peer handed back is the one under test, and the messages of the controller's channel
        // are not looked at.
        switch (role) {
            case Role::unauthenticated:
                return connect(isVideo, pairedPin);
            case Role::besideOtherController:
                // The controller takes the other pin, so the channel under test belongs to a phone
                // that is paired but is not the one in control.
                connectController(otherPairedPin);
                return connect(isVideo, pairedPin);
            case Role::unpaired:
                return connect(isVideo, unpairedPin);
            case Role::pending:
                return waitingEnrollment(unpairedPin);
            case Role::controller:
                return connectController();
            case Role::media:
                connectController();
                return connectMedia();
            case Role::file: {
                connectController();
                // The token is put straight into the topic, which saves the exchange that would
                // normally announce it. It must be there before `attachFiles` arrives, and the
                // text must be the same in both places.
                Access::topic<FileChannel>(*model).setToken("file-token");
                auto peer = connect(true, pairedPin);
                deliverValue(peer, MessageKind::attachFiles, VideoAttachment{"file-token"});
                return peer;
            }
            case Role::shareOnly: {
                // No controller and no token here: `shareHello` from a paired phone is enough to
                // make the channel a file channel.
                auto peer = connect(true, pairedPin);
                deliver(peer, MessageKind::shareHello);
                return peer;
            }
            case Role::audio: {
                connectController();
                // The offer needs the controller connected above. Its token is good for one
                // attach, and the next lines use it up, so the row starts with a channel that
                // already carries audio.
                const auto token = offerComputerAudio();
                auto peer = connect(true, pairedPin);
                deliverValue(peer, MessageKind::attachAudio, VideoAttachment{token});
                return peer;
            }
            case Role::microphone: {
                connectController();
                // Has to be on before the attach. Otherwise the attach is refused with "Microphone
                // session expired." and the role is never reached.
                services.utilities->phoneMicrophoneEnabled = true;
                const auto microphoneToken = offerPhoneMicrophone();
                auto peer = connect(true, pairedPin);
                deliverValue(peer, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
                return peer;
            }
        }
        // Each `Role` returns from the switch, so this is for a value outside the enum. The first
        // assertion in the test checks for a peer without a channel.
        return {};
    }
};

// Brings a channel into its role, delivers one message and judges only what that message caused:
// the messages added, the close reason and the captured log.
TEST_P(DispatchRouteTest, Routes) {
    const auto& row = GetParam();
    auto peer = reach(row.role, row.isVideo);
    // These two stop the test at once, because a channel that failed during the set-up would
    // otherwise be mistaken for the result of the row.
    ASSERT_TRUE(peer.channel);
    ASSERT_TRUE(isOpen(peer)) << "the role could not be reached: " << *closeReason(peer);
    // Reaching a role can already send something; the `file` role, for one, has received its
    // `attachFiles` answer. With one message before and two after, `added` holds just the second.
    const auto before = sent(peer).size();

    // Created after the role is reached, so that log lines from the set-up cannot satisfy a
    // `handled` row.
    LogCapture logs;
    deliver(peer, row.kind, toBytes(row.body));
    auto after = sent(peer);
    std::vector<WireMessage> added(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());

    switch (row.outcome) {
        // A refusal is exactly one `failure`, without a code, and the channel then closes with the
        // same text. A second message or a differing close reason fails the row.
        case Outcome::refused: {
            ASSERT_EQ(added.size(), 1u);
            ASSERT_EQ(added[0].kind, MessageKind::failure);
            const auto failure = added[0].decode<Failure>();
            EXPECT_FALSE(failure.code);
            // The rows with an undecodable body name no text, which leaves the wording open but
            // still demands that there is one.
            if (row.text.empty()) {
                EXPECT_FALSE(failure.message.empty());
            } else {
                EXPECT_EQ(failure.message, row.text);
            }
            EXPECT_EQ(closeReason(peer), failure.message);
            break;
        }
        // The phone gets no explanation on the wire here; the text exists just as the close
        // reason.
        case Outcome::closed:
            EXPECT_TRUE(added.empty());
            EXPECT_EQ(closeReason(peer), row.text);
            break;
        case Outcome::replied:
            ASSERT_EQ(added.size(), 1u);
            EXPECT_EQ(added[0].kind, *row.reply);
            if (row.replyBody) {
                EXPECT_EQ(toString(added[0].body), *row.replyBody);
            }
            EXPECT_TRUE(isOpen(peer));
            break;
        case Outcome::handled:
            EXPECT_TRUE(added.empty());
            EXPECT_TRUE(logs.contains(row.text)) << row.text;
            EXPECT_TRUE(isOpen(peer));
            break;
        // The handler may well refuse for reasons of its own, for example an unknown enrolment
        // token. The check is that the message got past the dispatcher, so whether the channel is
        // still open is not asserted.
        case Outcome::delegated:
            for (const auto& message : added) {
                if (message.kind != MessageKind::failure) continue;
                const auto text = message.decode<Failure>().message;
                EXPECT_FALSE(dispatcherRefusals().contains(text)) << text;
            }
            break;
        case Outcome::ignored:
            EXPECT_TRUE(added.empty());
            EXPECT_TRUE(isOpen(peer));
            break;
    }
}

using K = MessageKind;
using O = Outcome;
using R = Role;

// The order of the video rows follows the order of the rules, which matters because the first rule
// that fits decides: a `ping` is answered on a microphone channel but refused as "Invalid video
// session" on a fresh one. That last row sends a body that decodes; `hello` with an empty body
// fails with an open wording instead. The lambda turns each row's name into part of the test's
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchRouteTest,
    ::testing::Values(
        // Video port, in the order of its rules.
        Row{"MicrophonePing", true, R::microphone, K::ping, "x", O::replied, "", K::pong, ""},
        Row{"MicrophoneOtherKind", true, R::microphone, K::stop, "", O::closed, "Unexpected microphone request"},
        Row{"MicrophoneUndecodablePacket", true, R::microphone, K::microphonePacket, "{}", O::refused},
        Row{"MicrophoneAttachWithoutSession", true, R::unauthenticated, K::attachMicrophone, R"({"session":"x"})",
            O::refused, "Microphone session expired."},
        Row{"MicrophoneAttachUndecodable", true, R::unauthenticated, K::attachMicrophone, "x", O::refused},
        Row{"AudioPing", true, R::audio, K::ping, "x", O::replied, "", K::pong, ""},
        Row{"AudioOtherKind", true, R::audio, K::attachFiles, "", O::closed, "Unexpected audio request"},
        Row{"ShareHelloOnVideoPort", true, R::unauthenticated, K::shareHello, "", O::replied, "", K::attachFiles, ""},
        Row{"ShareHelloFromUnpairedPhone", true, R::unpaired, K::shareHello, "", O::refused,
            "Another device is controlling this Mac."},
        Row{"ShareHelloBesideAnotherController", true, R::besideOtherController, K::shareHello, "", O::refused,
            "Another device is controlling this Mac."},
        Row{"ShareHelloOnTheFileChannel", true, R::file, K::shareHello, "", O::refused,
            "Another file is being received."},
        Row{"AudioAttachWithoutSession", true, R::unauthenticated, K::attachAudio, R"({"session":"x"})", O::refused,
            "Audio session expired."},
        Row{"FileChannelAnyKind", true, R::file, K::fileOffer, "{}", O::delegated, ""},
        Row{"ShareOnlyChannelAnyKind", true, R::shareOnly, K::ping, "", O::delegated, ""},
        Row{"FileAttachWrongToken", true, R::unauthenticated, K::attachFiles, R"({"session":"x"})", O::refused,
            "File transfer was not authorized"},
        Row{"VideoAttachWrongToken", true, R::unauthenticated, K::attachVideo, R"({"session":"x"})", O::refused,
            "Invalid video session"},
        Row{"VideoPortOtherKind", true, R::unauthenticated, K::ping, R"({"session":"x"})", O::refused,
            "Invalid video session"},
        Row{"VideoPortUndecodable", true, R::unauthenticated, K::hello, "", O::refused},
        Row{"MediaChannelPing", true, R::media, K::ping, R"({"session":"x"})", O::refused, "Invalid video session"},
        Row{"MediaChannelSecondAttach", true, R::media, K::attachVideo, R"({"session":"video-token"})", O::refused,
            "Invalid video session"},
        // Control port.
        Row{"EnrollFromUnpairedPhone", false, R::unpaired, K::enroll, R"({"token":"t","name":"n"})", O::delegated},
        Row{"EnrollFromController", false, R::controller, K::enroll, R"({"token":"t","name":"n"})", O::delegated},
        Row{"HelloFromUnpairedPhone", false, R::unpaired, K::hello, R"({"name":"n"})", O::refused,
            "Pair this device on your Mac first"},
        Row{"PendingEnrolmentSendsHello", false, R::pending, K::hello, R"({"name":"n"})", O::refused,
            "Pair this device on your Mac first"},
        Row{"HelloFromPairedPhone", false, R::unauthenticated, K::hello, R"({"name":"n"})", O::delegated},
        Row{"HelloFromController", false, R::controller, K::hello, R"({"name":"n"})", O::delegated},
        Row{"ResumeFromPairedPhone", false, R::unauthenticated, K::resumeSession, R"({"token":"t"})", O::delegated},
        Row{"ShareHelloOnControlPort", false, R::unauthenticated, K::shareHello, "", O::replied, "", K::welcome,
            welcomeForShare()},
        Row{"ShareHelloFromApprovedChannel", false, R::controller, K::shareHello, "", O::refused,
            "Already authenticated."},
        Row{"StopFromNonController", false, R::unauthenticated, K::stop, "", O::refused, "Not the active controller"},
        Row{"RefreshFromNonController", false, R::besideOtherController, K::refreshSources, "", O::refused,
            "Not the active controller"},
        Row{"ControllerPingEchoesItsBody", false, R::controller, K::ping, "abc", O::replied, "", K::pong, "abc"},
        Row{"ControllerRefreshesSources", false, R::controller, K::refreshSources, "ignored", O::replied, "",
            K::catalog, "[]"},
        Row{"ControllerUnknownSource", false, R::controller, K::selectSource,
            R"({"id":"display:9","requestID":"0E8C4C35-3F1B-4B55-9B0D-2D8F3B5C6A71"})", O::replied, "", K::failure,
            sourceUnavailableFailure()},
        Row{"ControllerUtilityWithoutControls", false, R::controller, K::utility, "{}", O::refused,
            "Update both Orvia apps to use Controls."},
        Row{"ControllerRevealsNothing", false, R::controller, K::revealFiles, R"({"ids":[]})", O::ignored},
        Row{"ControllerUndecodableInput", false, R::controller, K::input, "{", O::refused},
        Row{"ControllerMacKind", false, R::controller, K::welcome, "{}", O::refused, "Unexpected control message"},
        Row{"ControllerAttachVideoOnControlPort", false, R::controller, K::attachVideo, R"({"session":"x"})",
            O::refused, "Unexpected control message"}),
    [](const auto& param) { return std::string(param.param.name); });

// --- Handlers with state.

class DispatchTest : public HostFixture {
protected:
    // Leaves the model without a controller; each test connects the one it needs.
    // `AudioAttachTest` runs this first and then adds a controller.
    void SetUp() override {
        pair({pairedPin, otherPairedPin});
        make();
    }
    static Bytes inputBody(InputCommand command) { return json::encodeBytes(command); }
    // The coordinates are fractions of the shared picture, so 0.5, 0.5 is its middle and 1.5 lies
    // outside. Generation and pointer revision stay unset unless a test fills them in.
    static InputCommand move(double x, double y) {
        return InputCommand(InputCommand::Action::move, x, y, "", 0, 0);
    }
};

// Follows one token through its life: the attach takes it, approves the channel, starts the
// capture and routes the encoder's output there, and a later attach with the same text is turned
// away.
TEST_F(DispatchTest, VideoAttachConsumesTheSessionTokenAndStartsStreaming) {
    auto controller = connectController();
    auto media = connectMedia();
    ASSERT_TRUE(isOpen(media));
    EXPECT_TRUE(Access::session(*model).media);
    EXPECT_EQ(Access::session(*model).media->id(), media.channel->id());
    EXPECT_TRUE(Access::approved(*model).contains(media.channel->id()));
    // The attach clears the token, so one offer admits one media channel.
    EXPECT_FALSE(Access::session(*model).sessionToken);
    EXPECT_TRUE(Access::topic<ScreenSession>(*model).streamingActivity());
    EXPECT_TRUE(Access::mediaRoute(*model)->snapshot().attached);
    ASSERT_EQ(services.capture->starts.size(), 1u);
    // Attaching the media channel starts the capture without asking for activation.
    EXPECT_FALSE(services.capture->starts[0].activate);

    // The route sends the encoder's messages on the media channel.
    services.capture->onMessage(WireMessage(MessageKind::videoFormat, toBytes("{}")));
    // `settle()` lets the queued work run; the message is counted on the media channel after that.
    settle();
    EXPECT_EQ(sentOfKind(media, MessageKind::videoFormat).size(), 1u);

    // The same token again, from another connection: consumed, and a media
    // channel exists.
    Access::session(*model).sessionToken.reset();
    auto second = connect(true, pairedPin);
    deliverValue(second, MessageKind::attachVideo, VideoAttachment{"video-token"});
    EXPECT_EQ(closeReason(second), "Invalid video session");
}

// The token is right but the phone is not: control lies with the phone of `otherPairedPin`, and
// the attach comes from `pairedPin`.
TEST_F(DispatchTest, VideoAttachNeedsTheControllersPhone) {
    connectController(otherPairedPin);
    Access::session(*model).sessionToken = "video-token";
    auto peer = connect(true, pairedPin);
    deliverValue(peer, MessageKind::attachVideo, VideoAttachment{"video-token"});
    EXPECT_EQ(closeReason(peer), "Invalid video session");
    // The refusal must leave the token in place, or a wrong phone could use up the attach that
    // belongs to the controller's phone.
    EXPECT_EQ(Access::session(*model).sessionToken, "video-token");
}

// Unlike the video token, the file token outlives its attach. What keeps a second channel out is
// the transfer that has not completed yet.
TEST_F(DispatchTest, FileAttachKeepsItsTokenAndWaitsForTheTransferToEnd) {
    connectController();
    Access::topic<FileChannel>(*model).setToken("file-token");
    auto first = connect(true, pairedPin);
    deliverValue(first, MessageKind::attachFiles, VideoAttachment{"file-token"});
    ASSERT_EQ(sentOfKind(first, MessageKind::attachFiles).size(), 1u);
    // The answer is an empty `attachFiles`; the kind alone tells the phone that it was accepted.
    EXPECT_TRUE(sentOfKind(first, MessageKind::attachFiles)[0].body.empty());
    EXPECT_EQ(Access::topic<FileChannel>(*model).token(), "file-token");
    EXPECT_TRUE(Access::approved(*model).contains(first.channel->id()));

    auto second = connect(true, pairedPin);
    deliverValue(second, MessageKind::attachFiles, VideoAttachment{"file-token"});
    // The newcomer loses while the first channel has not completed a transfer, and the first one
    // is not disturbed.
    EXPECT_EQ(closeReason(second), "Another file is being received");
    EXPECT_TRUE(isOpen(first));

    // Once the transfer has finished, the same token ends it and attaches anew.
    receiveFile(first, Uuid::random(), "done.txt");
    // This is the condition that turns the same request from a refusal into a replacement, so the
    // test stops if it does not hold.
    ASSERT_TRUE(Access::topic<FileChannel>(*model).completed());
    auto third = connect(true, pairedPin);
    deliverValue(third, MessageKind::attachFiles, VideoAttachment{"file-token"});
    EXPECT_EQ(closeReason(first), "Disconnected");
    EXPECT_TRUE(isOpen(third));
    EXPECT_EQ(Access::topic<FileChannel>(*model).channel()->id(), third.channel->id());
    // Replacing the channel also cancels its incoming files, under the ID of the old channel. One
    // entry in total shows that the refused second attach cancelled nothing.
    ASSERT_EQ(services.incomingFiles->cancelled.size(), 1u);
    EXPECT_EQ(services.incomingFiles->cancelled[0], first.channel->id());
}

TEST_F(DispatchTest, ShareOnlyAttachMakesAFileChannelWithoutAToken) {
    auto peer = connect(true, pairedPin);
    deliver(peer, MessageKind::shareHello);
    EXPECT_EQ(sentOfKind(peer, MessageKind::attachFiles).size(), 1u);
    // The topic remembers the ID of the share-only channel, and the channel counts as approved
    // although no controller exists.
    EXPECT_EQ(Access::topic<FileChannel>(*model).shareOnlyChannel(), peer.channel->id());
    EXPECT_TRUE(Access::approved(*model).contains(peer.channel->id()));

    // The authentication timeout spares it.
    advance(13);
    EXPECT_TRUE(isOpen(peer));
}

// The two frames are handed over in one call, with no `settle()` between them, so the chunk
// arrives while the offer is still being worked on. That overlap ends the transfer and closes the
// channel.
TEST_F(DispatchTest, FileMessageDuringAnotherEndsTheTransfer) {
    auto peer = connect(true, pairedPin);
    deliver(peer, MessageKind::shareHello);
    peer.connection->deliverFrames({WireMessage(MessageKind::fileOffer, toBytes("{}")),
                                    WireMessage(MessageKind::fileChunk, toBytes("{}"))});
    settle();
    EXPECT_EQ(closeReason(peer), "Disconnected");
    // All three pieces of state have to go together. A leftover channel or operation would make
    // the next file look like a second one.
    EXPECT_FALSE(Access::topic<FileChannel>(*model).channel());
    EXPECT_FALSE(Access::topic<FileChannel>(*model).shareOnlyChannel());
    EXPECT_FALSE(Access::topic<FileChannel>(*model).operationInFlight());
}

// The answers to `attachAudio` on the audio channel.
class AudioAttachTest : public DispatchTest {
protected:
    // An audio offer needs a controller, so one is connected before each test of this group.
    void SetUp() override {
        DispatchTest::SetUp();
        connectController();
    }
    // Offers the stream, then attaches a new channel with its token; the
    // journal holds only what the attach did.
    Peer attach(const Uuid& stream, std::optional<std::string> app = std::nullopt) {
        lastToken = offerComputerAudio(stream, std::move(app));
        // Cleared between the offer and the attach, so that tests can compare the journal as a
        // whole instead of searching in it.
        services.journal->clear();
        auto peer = connect(true, pairedPin);
        deliverValue(peer, MessageKind::attachAudio, VideoAttachment{lastToken});
        return peer;
    }
    // Overwritten by each `attach()`, so it belongs to the latest offer. Kept so that a test can
    // present a used token again.
    std::string lastToken;
    // The bodies of the `attachAudio` answers on a peer's channel.
    std::vector<std::string> answers(const Peer& peer) const {
        // The bodies are returned undecoded. A stream ID is sent as a JSON string, so the expected
        // values include the quotation marks.
        std::vector<std::string> found;
        for (const auto& message : sentOfKind(peer, MessageKind::attachAudio)) {
            found.emplace_back(message.body.begin(), message.body.end());
        }
        return found;
    }
};

// The answer tells the phone that audio is on its way, so it may come only after both the capture
// and the silencing of the output have succeeded.
TEST_F(AudioAttachTest, AnswersWithTheStreamIDOnceCaptureRunsAndTheOutputIsSilenced) {
    const auto stream = Uuid::random();
    auto peer = attach(stream, "app-1");

    EXPECT_EQ(answers(peer), (std::vector<std::string>{"\"" + stream.string() + "\""}));
    // Equality with the full list fixes the order, capture first and silencing second, and shows
    // that the attach did nothing else that is journalled.
    EXPECT_EQ(services.journal->calls(),
              (std::vector<std::string>{"audio.startCapture", "utilities.startPhoneAudioRoute"}));
    EXPECT_EQ(services.audio->startedStream, stream);
    EXPECT_EQ(services.audio->startedSource, "app-1");
    // The token is spent by the attach, so no other channel can join with it.
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).tokenOutstanding());
    EXPECT_TRUE(isOpen(peer));

    // The capture's packets and failures go to this channel.
    ASSERT_TRUE(services.audio->sink);
    services.audio->sink->send(WireMessage(MessageKind::audioPacket, Bytes{1, 2}), nullptr);
    settle();
    EXPECT_EQ(sentOfKind(peer, MessageKind::audioPacket).size(), 1u);
    // A capture that fails later closes the audio channel with its own text, which is how the
    // phone learns the reason.
    services.audio->sink->fail("Mac audio capture stopped. Select iPhone again to retry.");
    settle();
    EXPECT_EQ(closeReason(peer), "Mac audio capture stopped. Select iPhone again to retry.");
}

// Either of the two steps can fail. Both failures must look the same from outside: no answer, one
// `failure` without a code, and a close with the text of the step that failed.
TEST_F(AudioAttachTest, ARefusedStartFailsTheChannelWithItsText) {
    struct Case {
        const char* name;
        std::optional<std::string> captureError, routeError;
        // The journal's first entries for the case. A failed capture ends the sequence, so the
        // silencing is not tried and the list has one entry instead of two.
        std::vector<std::string> calls;
    };
    const std::string captureText = "Audio capture ended or no display is available.";
    const std::string routeText = "Audio routing disabled in diagnostics.";
    const std::vector<Case> cases = {
        {"capture", captureText, std::nullopt, {"audio.startCapture"}},
        {"silencing", std::nullopt, routeText, {"audio.startCapture", "utilities.startPhoneAudioRoute"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both errors are assigned on each pass, because the services live on through the loop. In
        // the second pass the empty `captureError` removes the one left by the first.
        services.audio->startError = c.captureError;
        services.utilities->phoneAudioRouteError = c.routeError;
        auto peer = attach(Uuid::random());

        // Takes the error that is set. The first case gives `captureText`; in the second there is
        // no capture error, so the result is `routeText`.
        const auto text = c.captureError.value_or(c.routeError.value_or(""));
        EXPECT_TRUE(answers(peer).empty());
        ASSERT_EQ(failures(peer).size(), 1u);
        EXPECT_EQ(failures(peer)[0].message, text);
        EXPECT_FALSE(failures(peer)[0].code);
        EXPECT_EQ(closeReason(peer), text);
        // The close ends the audio session and its capture.
        EXPECT_FALSE(Access::topic<ComputerAudio>(*model).channel());
        // The capture is stopped in both cases, even when its own start was the step that failed.
        EXPECT_TRUE(services.journal->contains("audio.stopCapture"));
        const auto& calls = services.journal->calls();
        // Compares only the beginning of the journal, because the close adds entries such as
        // `audio.stopCapture` after it. The first case compares one entry, the second two.
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.calls.size()), c.calls);
    }
}

// The start is asynchronous, so the session can end before it completes. The completion must then
// notice that it is out of date, send nothing and undo the capture.
TEST_F(AudioAttachTest, AStartThatOutlivesItsSessionAnswersNothingAndStopsTheCapture) {
    services.audio->hold = true;
    auto peer = attach(Uuid::random());
    // The session moves on while the capture starts.
    Access::topic<Controls>(*model).endSession(SessionEnd{SessionEndStage::stopWork, {}});
    // Drops what ending the session has journalled, which leaves the effects of the late
    // completion alone.
    services.journal->clear();
    services.audio->release();
    settle();
    EXPECT_TRUE(answers(peer).empty());
    // The silencing is still started after the capture; the ended session is noticed after that
    // step, and the capture is stopped.
    EXPECT_EQ(services.journal->calls(),
              (std::vector<std::string>{"utilities.startPhoneAudioRoute", "audio.stopCapture"}));
}

// Simulates the loss of the silenced output while the stream runs. Continuing would not do, since
// the Mac's own output would no longer be kept silent.
TEST_F(AudioAttachTest, ABrokenSilencingStopsTheStreamAndPutsTheOutputBack) {
    auto peer = attach(Uuid::random());
    ASSERT_EQ(answers(peer).size(), 1u);
    services.journal->clear();
    services.utilities->onPhoneRouteFailure("The output device changed.");
    settle();
    // Taken down in reverse order of the start: first the route, then the capture.
    EXPECT_EQ(services.journal->calls(),
              (std::vector<std::string>{"utilities.endPhoneAudioRoute", "audio.stopCapture"}));
    // The channel closes with the general text, not with the one that the route reported.
    EXPECT_EQ(closeReason(peer), "Disconnected");
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).channel());
    EXPECT_FALSE(Access::topic<ComputerAudio>(*model).stream());
}

// Each call of `attach()` makes its own offer with a new token, so the second attach is valid and
// takes the place of the first instead of being refused as a file channel would be.
TEST_F(AudioAttachTest, ReplacesTheOldAudioChannel) {
    auto first = attach(Uuid::random());
    auto second = attach(Uuid::random());
    EXPECT_EQ(closeReason(first), "Disconnected");
    EXPECT_TRUE(isOpen(second));
    EXPECT_EQ(answers(second).size(), 1u);
    EXPECT_EQ(Access::topic<ComputerAudio>(*model).channel()->id(), second.channel->id());
    // A token used once does not attach again.
    auto third = connect(true, pairedPin);
    deliverValue(third, MessageKind::attachAudio, VideoAttachment{lastToken});
    EXPECT_EQ(closeReason(third), "Audio session expired.");
}

// An attach that comes too early must cost nothing: the same token is tried twice, first with the
// microphone disabled and then enabled.
TEST_F(DispatchTest, MicrophoneAttachWaitsForTheMicrophoneAndKeepsTheTokenUntilThen) {
    connectController();
    const auto stream = Uuid::random();
    const auto microphoneToken = offerPhoneMicrophone(stream);

    // Not ready: refused, and the token stays valid.
    auto early = connect(true, pairedPin);
    deliverValue(early, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
    EXPECT_EQ(closeReason(early), "Microphone session expired.");
    // The phone can try again with the token it already has; the second attach below depends on
    // this.
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).token(), microphoneToken);

    services.utilities->phoneMicrophoneEnabled = true;
    auto peer = connect(true, pairedPin);
    deliverValue(peer, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
    ASSERT_TRUE(isOpen(peer));
    const auto replies = sentOfKind(peer, MessageKind::attachMicrophone);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(toString(replies[0].body), "\"" + stream.string() + "\"");
    EXPECT_EQ(services.microphone->startedStream, stream);
    EXPECT_TRUE(model->state().phoneMicrophoneActive);
    // Accepted this time, so the token is gone.
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).token());

    // A packet is acknowledged once the microphone has written it.
    deliverValue(peer, MessageKind::microphonePacket, AudioPacket(stream, 42, Bytes(8, 0)));
    // The fake keeps each packet together with its completion callback and does not call it. That
    // lets the test look at the moment between delivery and writing.
    ASSERT_EQ(services.microphone->packets.size(), 1u);
    EXPECT_TRUE(sentOfKind(peer, MessageKind::microphoneAck).empty());
    // Calling the stored completion stands for the end of the write, and the acknowledgement
    // follows from it.
    services.microphone->packets[0].second();
    settle();
    const auto acks = sentOfKind(peer, MessageKind::microphoneAck);
    ASSERT_EQ(acks.size(), 1u);
    // The acknowledgement is the packet's number, 42, as a plain JSON number.
    EXPECT_EQ(toString(acks[0].body), "42");

    // Once the controller has gone, the microphone channel is refused.
    Access::session(*model).controller.reset();
    // Normally a `ping` on this channel gets a `pong`. The controller is checked before that, so
    // without one even a `ping` closes the channel.
    deliver(peer, MessageKind::ping);
    EXPECT_EQ(closeReason(peer), "Microphone authorization ended.");
}

// The microphone's start may wait for the audio server; the main executor
// goes on meanwhile, and the reply follows the start.
TEST_F(DispatchTest, MicrophoneAttachAnswersOnceTheStartHasRunWithoutHoldingTheMainExecutor) {
    auto controller = connectController();
    services.utilities->phoneMicrophoneEnabled = true;
    const auto stream = Uuid::random();
    const auto microphoneToken = offerPhoneMicrophone(stream);
    // Holds work on the microphone's queue, so the start is queued but does not run until
    // `release()`.
    services.microphone->queueWork.holding = true;
    auto peer = connect(true, pairedPin);
    deliverValue(peer, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
    EXPECT_EQ(services.microphone->queueWork.kept(), 1u);
    EXPECT_FALSE(services.microphone->startedStream);
    EXPECT_TRUE(sentOfKind(peer, MessageKind::attachMicrophone).empty());
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
    // The token is spent when the start is queued, not when it has finished, so a second attach
    // cannot slip in during the wait.
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).token());
    // An answered `ping` on the control channel shows that the main executor still works while the
    // start is held.
    deliver(controller, MessageKind::ping);
    EXPECT_EQ(sentOfKind(controller, MessageKind::pong).size(), 1u);

    services.microphone->queueWork.release();
    settle();
    EXPECT_EQ(services.microphone->startedStream, stream);
    ASSERT_EQ(sentOfKind(peer, MessageKind::attachMicrophone).size(), 1u);
    EXPECT_TRUE(model->state().phoneMicrophoneActive);
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).channel(), peer.channel);
}

TEST_F(DispatchTest, AMicrophoneStopWhileItStartsClosesTheChannelWithoutAReply) {
    connectController();
    services.utilities->phoneMicrophoneEnabled = true;
    const auto microphoneToken = offerPhoneMicrophone();
    services.microphone->queueWork.holding = true;
    auto peer = connect(true, pairedPin);
    deliverValue(peer, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
    // Leaves the journal empty, so that the list compared at the end shows nothing but the held
    // start and stop.
    services.journal->clear();
    // The stop waits behind the start on the microphone's queue, not on the
    // main executor.
    model->stopPhoneMicrophone(true);
    settle();
    // The phone sees the close at once, although neither the start nor the stop has run yet.
    EXPECT_EQ(closeReason(peer), "iPhone microphone stopped");
    // Both pieces of work are waiting: the start from the attach and the stop behind it.
    EXPECT_EQ(services.microphone->queueWork.kept(), 2u);
    EXPECT_TRUE(services.journal->calls().empty());
    services.microphone->queueWork.release();
    settle();
    // The queue keeps its order, so the stop finds a started microphone and can restore the
    // earlier state. The other way round, the microphone would be left running.
    EXPECT_EQ(services.journal->calls(), (std::vector<std::string>{"microphone.start", "microphone.stop(restore)"}));
    EXPECT_FALSE(services.microphone->startedStream);
    // The start did complete, but its channel was already closed. It must neither answer nor mark
    // the microphone as active.
    EXPECT_TRUE(sentOfKind(peer, MessageKind::attachMicrophone).empty());
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).channel());
}

// The counterpart to the attach that comes too early: there the token survived, here the start was
// really tried, so the token is spent and the phone needs a new offer.
TEST_F(DispatchTest, MicrophoneStartErrorRefusesAndUsesTheToken) {
    connectController();
    services.utilities->phoneMicrophoneEnabled = true;
    services.microphone->startError = "Set up iPhone Microphone in Orvia on your Mac first.";
    const auto microphoneToken = offerPhoneMicrophone();
    auto peer = connect(true, pairedPin);
    deliverValue(peer, MessageKind::attachMicrophone, VideoAttachment{microphoneToken});
    EXPECT_EQ(closeReason(peer), "Set up iPhone Microphone in Orvia on your Mac first.");
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).token());
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).channel());
    EXPECT_FALSE(model->state().phoneMicrophoneActive);
}

TEST_F(DispatchTest, ControllerMessagesKeepTheConnectionAlive) {
    auto controller = connectController();
    // Moves the clock on, so that the time recorded by the `ping` differs from the one recorded
    // when the controller connected.
    advance(4);
    deliver(controller, MessageKind::ping);
    EXPECT_EQ(Access::session(*model).lastControlActivity, clocks.now());
}

TEST_F(DispatchTest, SelectionStartsCaptureOrWaitsForTheTransition) {
    auto controller = connectController();
    services.capture->sources = {CaptureSource("display:1", "Display", false), CaptureSource("window:7", "Notes", true)};
    // A selection is checked against the known sources, and an unknown ID is answered with a
    // failure. The refresh makes the two new IDs known.
    deliver(controller, MessageKind::refreshSources);
    settle();

    // Without a media channel there is nowhere to send a picture, so the choice and its request ID
    // are just remembered.
    deliverValue(controller, MessageKind::selectSource, SourceSelection{"display:1", selectionID});
    EXPECT_EQ(Access::topic<ScreenSession>(*model).sourceID(), "display:1");
    EXPECT_EQ(Access::topic<ScreenSession>(*model).sourceRequestID(), selectionID);
    EXPECT_TRUE(services.capture->starts.empty());  // no media channel yet

    // The media channel's capture start, held: a transition runs.
    services.capture->holdStarts = true;
    auto media = connectMedia();
    ASSERT_TRUE(Access::topic<ScreenSession>(*model).transitioning());
    // Selections during a transition wait in a single place, and the latest wins: `window:7` is
    // queued first and then replaced by `display:1`.
    deliverValue(controller, MessageKind::selectSource, SourceSelection{"window:7", std::nullopt});
    deliverValue(controller, MessageKind::selectSource, SourceSelection{"display:1", std::nullopt});
    ASSERT_TRUE(Access::topic<ScreenSession>(*model).queuedSource());
    EXPECT_EQ(Access::topic<ScreenSession>(*model).queuedSource()->id, "display:1");
    EXPECT_EQ(Access::topic<ScreenSession>(*model).sourceID(), "display:1");
    EXPECT_TRUE(isOpen(controller));

    // The held start ends, so that nothing waits on the engine at the end.
    services.capture->holdStarts = false;
    // The start was held when it was made, so clearing `holdStarts` does not finish it; it has to
    // be resolved by hand.
    services.capture->heldStarts.front().resolve();
    settle();
}

TEST_F(DispatchTest, InputIsInjectedWithinTheSharedPicture) {
    auto controller = connectController();
    services.capture->geometry = ScreenRect{10, 20, 800, 600};
    // The middle of the picture as a fraction. The bounds go to the input service separately and
    // unchanged, as the next checks show.
    auto command = move(0.5, 0.5);
    command.pointerRevision = 9;
    deliver(controller, MessageKind::input, inputBody(command));
    ASSERT_EQ(services.input->injected.size(), 1u);
    EXPECT_EQ(services.input->bounds(), (ScreenRect{10, 20, 800, 600}));
    EXPECT_EQ(Access::topic<ScreenSession>(*model).lastPointerRevision(), 9u);

    // The revision never goes back.
    command.pointerRevision = 3;
    deliver(controller, MessageKind::input, inputBody(command));
    EXPECT_EQ(Access::topic<ScreenSession>(*model).lastPointerRevision(), 9u);

    // A drag continues while the button is held.
    deliver(controller, MessageKind::input, inputBody(InputCommand(InputCommand::Action::down, 0.5, 0.5, "", 0, 0)));
    // The button went down in the message before, so this move asks for the geometry as part of a
    // drag.
    deliver(controller, MessageKind::input, inputBody(move(0.6, 0.6)));
    EXPECT_EQ(services.capture->geometryDrags.back(), true);
    // Taken before the button goes up, so that the check counts just the one clear caused by the
    // release.
    const int clears = services.capture->dragWindowClears;
    deliver(controller, MessageKind::input, inputBody(InputCommand(InputCommand::Action::up, 0.6, 0.6, "", 0, 0)));
    EXPECT_EQ(services.capture->dragWindowClears, clears + 1);  // nothing held any more
}

// Input that cannot be placed is dropped without closing the channel. Held keys and buttons are
// released each time, since otherwise a key could stay down when its release is among the dropped
// input.
TEST_F(DispatchTest, StaleOrUnplaceableInputReleasesAndInjectsNothing) {
    auto controller = connectController();
    services.capture->currentGeneration = 4;
    auto stale = move(0.5, 0.5);
    // One generation behind the capture's 4: the phone was still looking at an earlier picture,
    // where the same point may be something else.
    stale.generation = 3;
    deliver(controller, MessageKind::input, inputBody(stale));
    EXPECT_TRUE(services.input->injected.empty());
    EXPECT_EQ(services.input->releases, 1);

    auto current = move(0.5, 0.5);
    current.generation = 4;
    // A transition: the media channel's capture start, held (the start
    // releases held input itself).
    services.capture->holdStarts = true;
    auto media = connectMedia();
    ASSERT_TRUE(Access::topic<ScreenSession>(*model).transitioning());
    // Read after the attach, because the start of the capture releases input too. From here the
    // test counts three more releases: the dropped move, the explicit release and the move without
    // geometry.
    const int releases = services.input->releases;
    deliver(controller, MessageKind::input, inputBody(current));
    EXPECT_TRUE(services.input->injected.empty());
    EXPECT_EQ(services.input->releases, releases + 1);

    // A release works even during a transition.
    deliver(controller, MessageKind::input, inputBody(InputCommand(InputCommand::Action::release, 0, 0, "", 0, 0)));
    EXPECT_EQ(services.input->releases, releases + 2);

    services.capture->heldStarts.front().resolve();
    settle();
    ASSERT_FALSE(Access::topic<ScreenSession>(*model).transitioning());
    // No geometry means that there is no rectangle to place the pointer in, even though the
    // transition is over and the generation is right.
    services.capture->geometry.reset();
    deliver(controller, MessageKind::input, inputBody(current));
    EXPECT_TRUE(services.input->injected.empty());
    EXPECT_EQ(services.input->releases, releases + 3);
    EXPECT_TRUE(isOpen(controller));
}

// The gate compares the process of the shared window with the one in front: 777 against 501
// pauses, 501 against 501 reopens.
TEST_F(DispatchTest, InputPausesWhileTheSharedWindowsAppIsNotInFront) {
    auto controller = connectController();
    services.capture->selectedProcess = 501;
    services.input->frontmost = 777;
    deliver(controller, MessageKind::input, inputBody(move(0.5, 0.5)));
    EXPECT_TRUE(Access::topic<RemoteInput>(*model).pausedForFocus());
    services.input->frontmost = 501;
    deliver(controller, MessageKind::input, inputBody(move(0.5, 0.5)));
    EXPECT_FALSE(Access::topic<RemoteInput>(*model).pausedForFocus());
    // With no app known to be in front, the gate closes; the unknown case counts as a mismatch.
    services.input->frontmost.reset();
    deliver(controller, MessageKind::input, inputBody(move(0.5, 0.5)));
    EXPECT_TRUE(Access::topic<RemoteInput>(*model).pausedForFocus());
}

TEST_F(DispatchTest, AnotherAppInFrontPausesWindowInputAndEachChangeIsLoggedOnce) {
    LogCapture logs;
    auto controller = connectController();
    // The model has to have installed this callback, which the test calls in place of the system.
    ASSERT_TRUE(services.input->onApplicationActivated);
    // A display is shared: nothing to pause.
    services.input->frontmost = 777;
    services.input->onApplicationActivated();
    settle();
    EXPECT_FALSE(Access::topic<RemoteInput>(*model).pausedForFocus());
    EXPECT_EQ(services.input->releases, 0);

    // The app in front is still 777. Now that a window's process is selected, the notification
    // alone pauses the input, before any command arrives.
    services.capture->selectedProcess = 501;
    services.input->onApplicationActivated();
    settle();
    EXPECT_TRUE(Access::topic<RemoteInput>(*model).pausedForFocus());
    EXPECT_EQ(services.input->releases, 1);
    // The same state once more: the gate is already closed, so the line is not logged a second
    // time.
    services.input->onApplicationActivated();
    settle();
    EXPECT_EQ(logs.count("Remote window input paused: selected app is not foreground; held input released."), 1);

    // The shared app back in front: the next command reopens the gate.
    services.input->frontmost = 501;
    services.input->onApplicationActivated();
    settle();
    EXPECT_TRUE(Access::topic<RemoteInput>(*model).pausedForFocus());
    deliver(controller, MessageKind::input, inputBody(move(0.5, 0.5)));
    EXPECT_FALSE(Access::topic<RemoteInput>(*model).pausedForFocus());
    EXPECT_EQ(logs.count("Remote window input foreground gate reopened."), 1);
}

TEST_F(DispatchTest, InputRefusalsCarryTheirText) {
    auto controller = connectController();
    deliver(controller, MessageKind::input, inputBody(move(1.5, 0.5)));
    EXPECT_EQ(closeReason(controller), "Pointer outside source.");

    // The refusal closed the first channel, so the second case needs a new controller.
    auto other = connectController();
    // An error from the input service becomes the close reason word for word.
    services.input->injectError = "Typing is not allowed here.";
    deliver(other, MessageKind::input, inputBody(move(0.5, 0.5)));
    EXPECT_EQ(closeReason(other), "Typing is not allowed here.");
}

TEST_F(DispatchTest, InputRateWindowAllowsFiveHundredAMessagesPerSecond) {
    auto controller = connectController();
    // Handed over in one call while the test clock stands still, so all 500 fall into the same
    // window. The last of them is still allowed.
    std::vector<WireMessage> batch(500, WireMessage(MessageKind::input, inputBody(move(0.5, 0.5))));
    controller.connection->deliverFrames(batch);
    settle();
    EXPECT_EQ(services.input->injected.size(), 500u);
    EXPECT_TRUE(isOpen(controller));

    // A second later the count starts again.
    advance(1.5);
    // Fills the new window to its limit as well, so the total is 1000 and the next message is the
    // 501st of this window.
    controller.connection->deliverFrames(batch);
    settle();
    EXPECT_EQ(services.input->injected.size(), 1000u);
    EXPECT_TRUE(isOpen(controller));

    // The 501st in the window fails, even undecodable.
    deliver(controller, MessageKind::input, toBytes("not json"));
    // The text is that of the rate limit and not a decoding error, which shows that messages are
    // counted before their body is read.
    EXPECT_EQ(closeReason(controller), "Input rate exceeded");
}

TEST_F(DispatchTest, InputWindowReopensWhenTheWallClockIsSetBack) {
    auto controller = connectController();
    // Two batches that pass the channel's own limit together but not the
    // input window unless the step back opened a new one.
    std::vector<WireMessage> batch(300, WireMessage(MessageKind::input, inputBody(move(0.5, 0.5))));
    controller.connection->deliverFrames(batch);
    settle();
    // One hour back. Within one window, 300 and 300 would make 600 and pass the limit of 500; all
    // of them being injected shows that the count began again.
    clocks.stepWall(-3600);
    controller.connection->deliverFrames(batch);
    settle();
    EXPECT_EQ(services.input->injected.size(), 600u);
    EXPECT_TRUE(isOpen(controller));
}

// A reveal is a request without an answer: a batch that does not qualify is ignored, and the
// channel stays open.
TEST_F(DispatchTest, RevealPublishesOnlyAKnownBatch) {
    auto controller = connectController();
    const auto a = Uuid::random(), b = Uuid::random();
    Access::topic<FileChannel>(*model).setToken("file-token");
    auto files = connect(true, pairedPin);
    deliverValue(files, MessageKind::attachFiles, VideoAttachment{"file-token"});
    receiveFile(files, a, "a.txt");
    receiveFile(files, b, "b.txt");
    ASSERT_EQ(Access::topic<FileChannel>(*model).recentUploads().size(), 2u);
    // Receiving files sets this list too, so its present value is the one that the ignored batches
    // must leave alone.
    const auto lastReceived = model->state().receivedFiles;

    std::vector<Uuid> eleven(11);
    for (auto& id : eleven) id = Uuid::random();
    // The batches are an empty one, eleven IDs that were never uploaded, a known ID given twice,
    // and a known ID beside an unknown one. The last is dropped as a whole; its known half is not
    // published.
    for (const auto& ids : std::vector<std::vector<Uuid>>{{}, eleven, {a, a}, {a, Uuid::random()}}) {
        deliverValue(controller, MessageKind::revealFiles, FileReveal{ids});
        EXPECT_EQ(model->state().receivedFiles, lastReceived);
    }
    EXPECT_FALSE(services.journal->contains("revealer.showItems"));

    deliverValue(controller, MessageKind::revealFiles, FileReveal{{b, a}});
    // The paths follow the order of the request, b before a, and not the order in which the files
    // arrived.
    EXPECT_EQ(model->state().receivedFiles, (std::vector<std::filesystem::path>{"/tmp/orvia-downloads/b.txt",
                                                                                 "/tmp/orvia-downloads/a.txt"}));
    // Files that no longer exist are not shown.
    EXPECT_FALSE(services.journal->contains("revealer.showItems"));
    EXPECT_TRUE(sent(controller).empty());
    EXPECT_TRUE(isOpen(controller));
}

TEST_F(DispatchTest, UtilityRequestsGoToAdmissionOnceControlsAreOn) {
    auto controller = connectController();
    // Switches the controls on and passes the present value for updates back unchanged. Without
    // this, the request would be refused with "Update both Orvia apps to use Controls."
    Access::topic<Controls>(*model).enable(true, Access::topic<Controls>(*model).updatesEnabled());
    UtilityRequest request;
    request.id = Uuid::random();
    request.action = UtilityRequest::Action::status;
    deliverValue(controller, MessageKind::utility, request);
    const auto answers = sentOfKind(controller, MessageKind::utilityResult);
    ASSERT_EQ(answers.size(), 1u);
    // The result repeats the ID of the request, which lets the phone match the two.
    EXPECT_EQ(answers[0].decode<UtilityResult>().id, request.id);
    EXPECT_TRUE(isOpen(controller));

    // With controls on, a request that does not decode is still a refusal that closes the channel.
    deliver(controller, MessageKind::utility, toBytes(R"({"id":"nope"})"));
    ASSERT_EQ(failures(controller).size(), 1u);
    EXPECT_FALSE(failures(controller)[0].message.empty());
    EXPECT_EQ(closeReason(controller), failures(controller)[0].message);
}

TEST_F(DispatchTest, StopFromTheControllerEndsTheSession) {
    auto controller = connectController();
    auto media = connectMedia();
    deliver(controller, MessageKind::stop);
    ASSERT_EQ(failures(controller).size(), 1u);
    // A deliberate stop carries the code `stopped`, so the phone can tell it from a refusal, which
    // has no code.
    EXPECT_EQ(failures(controller)[0], Failure("Disconnected", Failure::Code::stopped));
    EXPECT_EQ(closeReason(controller), "Disconnected");
    EXPECT_EQ(closeReason(media), "Disconnected");
    EXPECT_EQ(model->state().status, "Disconnected");
    // Ending the session also stops the microphone and restores the earlier state, although this
    // test never attached one.
    EXPECT_TRUE(services.journal->contains("microphone.stop(restore)"));
}

}  // namespace
}  // namespace orvia::testing
