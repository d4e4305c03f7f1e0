/*
 * Offers the computer's sound to the phone and streams it once a channel presents the offered
 * token. offer hands out a token with the stream id and starts a watchdog; attach spends the
 * token, takes the channel and spawns startStream, which starts the capture, silences the output
 * and then confirms the stream id. Token, stream id and channel together show how far a stream has
 * come, and stop clears them. Both tasks check after their waits, since a stop or a new offer may
 * have come in between.
 */
#include "session/topics/computer_audio.hpp"

#include <exception>
#include <utility>

#include "base/constant_time.hpp"
#include "core/identity/local_identity.hpp"
#include "core/orvia_error.hpp"
#include "session/channel_audio_sink.hpp"

namespace orvia {

namespace {

constexpr const char* captureDisabled = "Audio capture disabled in diagnostics.";
constexpr const char* sessionExpired = "Audio session expired.";
constexpr const char* unexpectedRequest = "Unexpected audio request";
constexpr const char* stopped = "Disconnected";

}  // namespace

ComputerAudio::ComputerAudio(Executor& main, std::unique_ptr<HostAudio> capture, bool allowsCapture)
    : main_(main), capture_(std::move(capture)), allowsCapture_(allowsCapture) {}

UtilityResult ComputerAudio::offer(const UtilityRequest& request) {
    // Refused before the stop below, so a refusal leaves a running stream as it was.
    if (!allowsCapture_) throw OrviaError::invalid(captureDisabled);
    stop(MacOutput::keepSilenced);
    auto token = LocalIdentity::randomToken();
    token_ = token;
    appID_ = request.text;
    streamID_ = request.id;
    UtilityResult result(request.id);
    result.videoToken = std::move(token);
    result.audioStream = request.id;
    // Not kept: a later offer or an attached channel leaves it without effect.
    spawn(main_, [weak = weak_from_this(), stream = request.id] { return watchAttach(weak, stream); });
    return result;
}

void ComputerAudio::stop(MacOutput output) {
    if (output == MacOutput::putBack && links_.putBackOutput) links_.putBackOutput();
    token_.reset();
    appID_.reset();
    streamID_.reset();
    if (startTask_.valid()) startTask_.cancel();
    startTask_ = TaskHandle();
    capture_->stopCapture();
    // The member is emptied before the close, so a channelClosed call that the close brings about
    // no longer matches holds and cannot enter stop again.
    if (channel_) std::exchange(channel_, nullptr)->close(stopped);
}

bool ComputerAudio::holds(const Channel& channel) const { return channel_ && channel_->id() == channel.id(); }

void ComputerAudio::attach(const std::string& token, const std::shared_ptr<Channel>& channel, bool fromController) {
    if (!fromController || !accepts(token)) throw OrviaError::invalid(sessionExpired);
    // The token is spent here, while streamID_ and appID_ stay for the stream that starts below.
    token_.reset();
    if (channel_) channel_->close(stopped);
    channel_ = channel;
    // startStream compares this epoch with the one after its waits; without an epoch here the
    // capture is stopped instead of confirmed.
    auto epoch = links_.sessionEpoch ? links_.sessionEpoch() : std::nullopt;
    startTask_ = spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel),
                              stream = *streamID_, source = appID_, epoch] {
        return startStream(weak, weakChannel, stream, source, epoch);
    });
}

bool ComputerAudio::accepts(const std::string& token) const { return tokenMatches(token_, token) && streamID_; }

void ComputerAudio::receive(MessageKind kind, const std::shared_ptr<Channel>& channel) {
    if (kind == MessageKind::ping) return channel->send(MessageKind::pong, {});
    channel->close(unexpectedRequest);
}

void ComputerAudio::channelClosed(const Channel& channel) {
    if (holds(channel)) stop(MacOutput::putBack);
}

void ComputerAudio::endSession(const SessionEnd& end) {
    if (end.stage != SessionEndStage::stopWork) return;
    stop(MacOutput::putBack);
    capture_->stopCapture();
    capture_->clearApps();
}

Task<void> ComputerAudio::startStream(std::weak_ptr<ComputerAudio> topic, std::weak_ptr<Channel> channel,
                                      Uuid stream, std::optional<std::string> sourceID, std::optional<Uuid> epoch) {
    // Both are held for the task's life; after each wait the session and the
    // channel's role are checked again instead.
    auto self = topic.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    try {
        co_await self->capture_->startCapture(stream, std::move(sourceID),
                                              std::make_shared<ChannelAudioSink>(current), {});
        // A failure here leaves the capture to the close of the failed channel.
        if (self->links_.silenceOutput) co_await self->links_.silenceOutput();
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        current->fail(error.what());
        co_return;
    }
    const auto now = self->links_.sessionEpoch ? self->links_.sessionEpoch() : std::nullopt;
    // The stream id tells the phone that its audio runs, so it goes out only while the epoch of
    // the attach and the channel are both still current.
    if (epoch && now == epoch && self->holds(*current)) {
        current->sendValue(MessageKind::attachAudio, stream);
    } else {
        self->capture_->stopCapture();
    }
}

Task<void> ComputerAudio::watchAttach(std::weak_ptr<ComputerAudio> topic, Uuid stream) {
    co_await sleepFor(attachSeconds, ClockKind::continuous);
    auto self = topic.lock();
    // A later offer with another id has its own watchdog. With offer A at 0 s and B at 5 s, A's
    // wakes at 12 s, finds B's id and does nothing; B's wakes at 17 s and withdraws B if no
    // channel is attached.
    if (self && self->streamID_ == stream && !self->channel_) self->stop(MacOutput::putBack);
}

}  // namespace orvia
