/*
 * Runs a self-test of system sound capture. It notes the output's volume and mute state, starts
 * the capture, routes the sound to the phone and checks that the output fell silent. It then polls
 * until enough audible packets have come or the time is up. The capture's callback feeds a counter
 * that the coroutine reads, so a lock guards the counter's two fields. Each PASS or FAIL line is
 * printed before restoreOutput runs, which undoes the capture and the route.
 */
#include "app/audio_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>

#include "core/orvia_error.hpp"

namespace orvia {

namespace {

// The longest wait is the product of these two: 60 polls of 0.1 s make about 6 s.
constexpr int polls = 60;
constexpr double pollSeconds = 0.1;
constexpr int wantedPackets = 6;
constexpr const char* bundleOption = "--audio-check-bundle";

Task<void> restoreOutput(AudioCheckParts parts, UtilityStatus initial) {
    parts.audio.stopCapture();
    parts.route.endPhoneAudioRoute();
    // Read only after the route has ended, so that the comparison sees the state it left behind.
    // The result is printed and does not change the check's verdict.
    const auto now = co_await parts.utilities.currentStatus();
    const bool restored = now.muted == initial.muted && now.volume == initial.volume;
    parts.out << "Mac output state restored: " << (restored ? "true" : "false") << '\n' << std::flush;
}

// The wanted application's identifier: the argument after the option.
std::optional<std::string> wantedBundle(const std::vector<std::string>& arguments) {
    const auto found = std::find(arguments.begin(), arguments.end(), bundleOption);
    // An option given as the last argument has no value and counts as absent, so all sound is
    // captured.
    if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
    return *(found + 1);
}

}  // namespace

void AudioProbeCounter::record(const AudioPacket& packet) {
    try {
        packet.validate();
    } catch (const std::exception&) {
        // An invalid packet is dropped uncounted, so it cannot help to reach the wanted number.
        return;
    }
    std::lock_guard guard(lock_);
    ++packets_;
    // One audible sample is enough: later packets are counted but no longer scanned.
    if (signal_) return;
    // Steps through whole floats and ignores leftover bytes: of 10 bytes it reads those at 0 and
    // 4, and stops at 8 because 12 exceeds 10.
    for (std::size_t offset = 0; offset + sizeof(float) <= packet.samples.size(); offset += sizeof(float)) {
        float sample = 0;
        std::memcpy(&sample, packet.samples.data() + offset, sizeof sample);
        // Without the finite test an infinite sample would pass for sound.
        if (std::isfinite(sample) && std::fabs(sample) > audibleLevel) {
            signal_ = true;
            return;
        }
    }
}

int AudioProbeCounter::packets() const {
    std::lock_guard guard(lock_);
    return packets_;
}

bool AudioProbeCounter::signal() const {
    std::lock_guard guard(lock_);
    return signal_;
}

Task<bool> runAudioCheck(std::vector<std::string> arguments, AudioCheckParts parts) {
    // Shared with the capture's callback, so a packet that arrives after this coroutine has ended
    // still finds its counter.
    auto counter = std::make_shared<AudioProbeCounter>();
    // Outside the try block: if this read throws, nothing has been started yet and nothing needs
    // restoring.
    const auto initial = co_await parts.utilities.currentStatus();
    std::optional<std::string> failure;
    try {
        std::optional<std::string> source;
        if (const auto bundle = wantedBundle(arguments)) {
            const auto sources = co_await parts.audio.audioSources();
            const auto row = std::find_if(sources.begin(), sources.end(), [&](const AudioSource& listed) {
                return listed.app.bundleIdentifier == *bundle;
            });
            if (row == sources.end()) throw OrviaError::invalid("The selected audio probe app is not running.");
            source = row->app.id;
        }
        // A named local: GCC 12 copies a temporary inside co_await bitwise.
        std::function<void(const AudioPacket&)> record = [counter](const AudioPacket& packet) {
            counter->record(packet);
        };
        co_await parts.audio.startCapture(Uuid::random(), source, nullptr, std::move(record));
        co_await parts.route.startPhoneAudioRoute();
        const auto status = co_await parts.utilities.currentStatus();
        if (status.volume == 0.0 || status.muted == true) {
            parts.out << "Mac output silenced without HUD: true\n" << std::flush;
        } else {
            throw OrviaError::invalid("Mac output wasn\u2019t silenced.");
        }
        // Played only once the capture runs and the output is silent. A selected application has
        // to make its own sound.
        if (!source) parts.playProbeSound();
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // A handler cannot contain co_await, so the text is carried out and the restoring happens
        // below.
        failure = error.what();
    }
    if (failure) {
        parts.out << "FAIL: " << *failure << '\n' << std::flush;
        co_await restoreOutput(parts, initial);
        co_return false;
    }
    for (int poll = 0; poll < polls; ++poll) {
        co_await sleepFor(pollSeconds, ClockKind::continuous);
        // Both values only ever grow, so reading them under separate locks cannot give a false
        // pass. Six silent packets are not enough.
        if (counter->packets() >= wantedPackets && counter->signal()) {
            parts.out << "PASS: real system audio capture, canonical stereo PCM, bounded nonzero packets\n"
                      << std::flush;
            co_await restoreOutput(parts, initial);
            co_return true;
        }
    }
    parts.out << "FAIL: system audio capture did not produce nonzero samples\n" << std::flush;
    co_await restoreOutput(parts, initial);
    co_return false;
}

}  // namespace orvia
