/*
 * Lets a phone stream its microphone into the Mac's input device, one stream at a time. `offer`
 * hands out a token and starts the watchdog, `attach` spends the token and starts the device on
 * its own queue, and `startStream` makes the channel the active one when that succeeds. `receive`
 * then passes packets on and acknowledges them. Failures, closed channels, a changed selection,
 * the watchdog and the session's end all lead to `stop`. After each wait the tasks compare the
 * stream id, since a stop or a new offer may have come in between.
 */
#include "session/topics/phone_microphone.hpp"

#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "base/constant_time.hpp"
#include "core/identity/local_identity.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "core/records/audio.hpp"
#include "core/records/handshake.hpp"

namespace orvia {

namespace {

constexpr const char* microphoneStopped = "iPhone microphone stopped";
constexpr const char* microphoneNotReady = "Set up iPhone Microphone in Orvia on your Mac first.";
constexpr const char* authorizationEnded = "Microphone authorization ended.";
constexpr const char* unexpectedRequest = "Unexpected microphone request";
// Covers a microphone that isn't allowed, a missing role, a wrong or used token and an absent
// diagnostic device alike.
constexpr const char* expired = "Microphone session expired.";

// Two empty pointers don't count as the same channel, so a slot that `stop` has emptied matches
// nothing.
bool sameChannel(const std::shared_ptr<Channel>& a, const std::shared_ptr<Channel>& b) {
    return a && b && a->id() == b->id();
}

}  // namespace

PhoneMicrophone::PhoneMicrophone(Executor& main, const Clocks& clocks, std::unique_ptr<HostMicrophone> microphone,
                                 bool diagnostic)
    : main_(main), clocks_(clocks), microphone_(std::move(microphone)) {
    state_.diagnosticMicrophone = diagnostic;
}

// The diagnostic microphone needs no setup by the user; otherwise an unbound `enabled` means no.
bool PhoneMicrophone::allowed() {
    return state_.diagnosticMicrophone || (links_.enabled && links_.enabled());
}

Task<UtilityResult> PhoneMicrophone::offer(UtilityRequest request) {
    bool ready = allowed();
    if (ready && state_.diagnosticMicrophone) {
        // The device answers on its queue; this executor goes on meanwhile.
        HostMicrophone* microphone = microphone_.get();
        ready = co_await runToEnd(microphone->queue(), [microphone] { return microphone->isAvailable(); });
    }
    if (!ready) throw OrviaError::invalid(microphoneNotReady);
    // Ends any earlier stream before the new token and stream id are stored, because `stop` clears
    // that state. A refused offer doesn't get this far and leaves the earlier stream running.
    stop(false);
    auto token = LocalIdentity::randomToken();
    state_.microphoneToken = token;
    // The request's id doubles as the stream's id: the watchdog, `failed` and `startStream` all
    // compare against it.
    state_.microphoneStream = request.id;
    UtilityResult result(request.id);
    // The reply carries the microphone's token in this field.
    result.videoToken = std::move(token);
    result.audioStream = request.id;
    state_.microphoneWatchdog = spawn(main_, [weak = weak_from_this(), request] { return watch(weak, request); });
    co_return result;
}

void PhoneMicrophone::stop(bool restore) {
    links_.publish(&HostState::phoneMicrophoneActive, false);
    state_.clearStream();
    // The slot is emptied before the close, so that a close reported back through `channelClosed`
    // finds nothing held and doesn't stop twice.
    if (state_.attachingChannel) std::exchange(state_.attachingChannel, nullptr)->close(microphoneStopped);
    // Behind a start that may still wait for the audio server.
    microphone_->stopLater(restore);
    if (state_.microphoneChannel) std::exchange(state_.microphoneChannel, nullptr)->close(microphoneStopped);
}

// A channel whose start is still running doesn't count yet.
bool PhoneMicrophone::holds(const Channel& channel) const {
    return state_.microphoneChannel && state_.microphoneChannel->id() == channel.id();
}

void PhoneMicrophone::attach(const std::string& token, const std::shared_ptr<Channel>& channel, bool authorized) {
    if (!allowed() || !authorized || !tokenMatches(state_.microphoneToken, token) || !state_.microphoneStream) {
        throw OrviaError::invalid(expired);
    }
    // Spent before the start, so a second attach with the same token is refused even while the
    // first is waiting.
    state_.microphoneToken.reset();
    // The start waits for the audio server (up to a second for a new default
    // input): it runs on the microphone's queue while this executor goes on.
    state_.attachingChannel = channel;
    state_.attachTask = spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel),
                                      stream = *state_.microphoneStream, diagnostic = state_.diagnosticMicrophone] {
        return startStream(weak, weakChannel, stream, diagnostic);
    });
}

void PhoneMicrophone::receive(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel,
                              bool authorized) {
    if (!authorized) throw OrviaError::invalid(authorizationEnded);
    if (kind == MessageKind::ping) return channel->send(MessageKind::pong, {});
    if (kind == MessageKind::microphonePacket) {
        auto packet = json::decode<AudioPacket>(body);
        const std::weak_ptr<Channel> weakChannel = channel;
        // The packet itself is moved away, so the acknowledgement needs its own copy. The weak
        // pointer keeps a pending one from holding the channel alive.
        const auto sent = packet;
        microphone_->receive(std::move(packet), [weakChannel, sent] { acknowledge(weakChannel, sent); });
        return;
    }
    channel->close(unexpectedRequest);
}

void PhoneMicrophone::acknowledge(const std::weak_ptr<Channel>& channel, const AudioPacket& packet) {
    if (auto current = channel.lock()) current->sendValue(MessageKind::microphoneAck, packet.sequence);
}

void PhoneMicrophone::failed(const Uuid& stream) {
    // A late failure of a stream already replaced must not end the new one.
    if (state_.microphoneStream == stream) stop(false);
}

void PhoneMicrophone::statusChanged(const UtilityStatus& status) {
    if (links_.publish.state().phoneMicrophoneActive && status.phoneMicrophoneSelected == false &&
        !state_.diagnosticMicrophone) {
        stop(false);
    }
}

void PhoneMicrophone::channelClosed(const Channel& channel) {
    const auto held = [&](const std::shared_ptr<Channel>& mine) { return mine && mine->id() == channel.id(); };
    if (held(state_.microphoneChannel) || held(state_.attachingChannel)) stop(false);
}

void PhoneMicrophone::endSession(const SessionEnd& end) {
    // Only the session's end may ask for the input device to be restored; the other stops here
    // pass false.
    if (end.stage == SessionEndStage::stopWork) stop(end.options.restoreInputDevice);
}

Task<void> PhoneMicrophone::startStream(std::weak_ptr<PhoneMicrophone> topic, std::weak_ptr<Channel> channel,
                                        Uuid stream, bool diagnostic) {
    auto self = topic.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    // The raw pointer stays valid on the queue because `self` is held across the wait.
    HostMicrophone* microphone = self->microphone_.get();
    try {
        co_await runToEnd(microphone->queue(), [microphone, stream, diagnostic] {
            // The diagnostic microphone streams only while its device is there.
            if (diagnostic && !microphone->isAvailable()) throw OrviaError::invalid(expired);
            microphone->start(stream);
        });
    } catch (const TaskCancelled&) {
        // Passed on, so that a cancelled task isn't reported to the phone as a refused start.
        throw;
    } catch (const std::exception& error) {
        // Refused; the token stays used.
        if (sameChannel(self->state_.attachingChannel, current)) self->state_.attachingChannel.reset();
        current->fail(error.what());
        co_return;
    }
    // A stop while it started closed the channel and stopped the microphone.
    if (!sameChannel(self->state_.attachingChannel, current) || self->state_.microphoneStream != stream) co_return;
    self->state_.attachingChannel.reset();
    self->state_.microphoneChannel = current;
    self->links_.publish(&HostState::phoneMicrophoneActive, true);
    // The role comes before the reply, so that packets sent on hearing it meet an approved
    // channel.
    if (self->links_.approve) self->links_.approve(*current);
    current->sendValue(MessageKind::attachMicrophone, stream);
}

Task<void> PhoneMicrophone::watch(std::weak_ptr<PhoneMicrophone> topic, UtilityRequest request) {
    double started = 0;
    if (auto self = topic.lock()) started = self->clocks_.continuous();
    for (;;) {
        co_await sleepFor(watchSeconds, ClockKind::continuous);
        // Locked anew each round and released before the next sleep, so the watchdog doesn't keep
        // the topic alive.
        auto self = topic.lock();
        if (!self || self->state_.microphoneStream != request.id) co_return;
        // Also true while a start is still running: one that takes longer than `attachSeconds` is
        // stopped. As this is checked once per `watchSeconds`, the end can come up to about one
        // round late.
        const bool unattached =
            !self->state_.microphoneChannel && self->clocks_.continuous() - started >= attachSeconds;
        // No packet is written before the start has run: not asked meanwhile,
        // since the answer would still be the previous stream's.
        const bool attaching = self->state_.attachingChannel != nullptr;
        if (unattached || (!attaching && self->microphone_->isStalled())) {
            self->stop(false);
            co_return;
        }
    }
}

}  // namespace orvia
