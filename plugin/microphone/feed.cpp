/*
 * Buffers pushed 48 kHz stereo frames and plays them out at the device's rate by linear
 * interpolation. A block arrives through setPCMProperty, which checks and copies it, and push,
 * which cleans the samples and appends them to the ring in gMic. readInput takes rate and gain
 * under the state lock, releases that, then tries the feed's mutex and either replays the last
 * result or lets render consume the ring. Pushes are refused until OMActivate(true) has run,
 * usually by way of setSwitchProperty.
 */
#include "plugin/microphone/feed.hpp"

#include <cmath>
#include <cstring>

#include "plugin/microphone/state.hpp"
#include "plugin/support/runtime.h"

namespace orvia::microphone {

// The members after the mutex start as zero, so the feed is off and empty until OMActivate runs.
Feed gMic = {PTHREAD_MUTEX_INITIALIZER};

namespace {

// Empties the ring; `active` and `lastPushTime` stay.
void resetFeed() {
    gMic.primed = false;
    gMic.cacheValid = false;
    gMic.readIndex = 0;
    gMic.buffered = 0;
    gMic.phase = 0;
}

// NaN fails both comparisons and passes through unchanged, so pushed samples go through sanitise
// first.
float clampToUnit(float sample) { return sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample); }

float sanitise(float sample) { return std::isfinite(sample) ? clampToUnit(sample) : 0.0f; }

// A push time later than `now` also counts as stale, so the subtraction never has to deal with a
// negative age.
bool isStale(double now) { return gMic.lastPushTime > now || now - gMic.lastPushTime > kStaleSeconds; }

// A pushed block as the CFData that the property's data refers to.
OSStatus dataOf(uint32_t size, const void* data, OVDataRef* out) {
    if (size != sizeof(OVRef) || !data) return kAudioHardwareBadPropertySizeError;
    OVRef value = *static_cast<const OVRef*>(data);
    if (!value || OVGetTypeID(value) != OVTypeData) return kAudioHardwareIllegalOperationError;
    *out = value;
    return kAudioHardwareNoError;
}

OSStatus push(const float* samples, uint64_t frames) {
    const double now = OVUptimeSeconds();
    StateLock lock(gMic.mutex);
    if (!gMic.active) return kAudioHardwareIllegalOperationError;
    // What was held is dropped when the new packet would overfill the feed.
    if (isStale(now) || gMic.buffered + frames > kMostFramesHeld) resetFeed();
    for (uint64_t i = 0; i < frames; ++i) {
        // The write position is derived from the read position and the fill, so there is no second
        // index to keep in step.
        const uint64_t at = (gMic.readIndex + gMic.buffered + i) % kRingFrames;
        gMic.ring[at * 2] = sanitise(samples[i * 2]);
        gMic.ring[at * 2 + 1] = sanitise(samples[i * 2 + 1]);
    }
    gMic.buffered += frames;
    gMic.lastPushTime = now;
    return kAudioHardwareNoError;
}

// The gain of the input controls: 0 when muted or inactive, else
// 10^(scalar / 20). Answers false when the state lock is busy.
bool readControls(double& rate, float& gain) {
    if (pthread_mutex_trylock(&gPlugIn_StateMutex) != 0) return false;
    rate = gDevice_SampleRate;
    gain = (gMute_Input_Master_Value || !gStream_Input_IsActive) ? 0.0f
                                                                 : std::pow(10.0f, gVolume_Input_Master_Value / 20.0f);
    pthread_mutex_unlock(&gPlugIn_StateMutex);
    return true;
}

void render(uint32_t frameCount, double rate, float gain, float* out) {
    // Once primed, playing goes on below 30 ms as well; it ends when fewer than two frames are
    // left.
    if (!gMic.primed && gMic.buffered >= kPrimingFrames) gMic.primed = true;
    if (gMic.primed && frameCount > 0) {
        // 1,920 frames held give 480 / 480,000 = 0.001, so reading runs 0.1 % fast; 4,800 would
        // give 0.007 and is cut to 0.003.
        double correction = (static_cast<double>(gMic.buffered) - static_cast<double>(kPrimingFrames)) /
                            kCorrectionDivisor;
        correction = std::fmax(-kCorrectionLimit, std::fmin(kCorrectionLimit, correction));
        // Ring frames consumed per output frame: about 1.088 at a device rate of 44,100 with no
        // correction.
        const double step = (1.0 + correction) * (kPushedRate / rate);
        for (uint32_t frame = 0; frame < frameCount; ++frame) {
            // Interpolation needs two frames. Running out drops the priming, so sound returns
            // after 30 ms are held again; the rest of `out` keeps the zeros from readInput.
            if (gMic.buffered <= 1) {
                gMic.primed = false;
                gMic.phase = 0;
                break;
            }
            const float* a = &gMic.ring[gMic.readIndex * 2];
            const float* b = &gMic.ring[((gMic.readIndex + 1) % kRingFrames) * 2];
            for (int channel = 0; channel < 2; ++channel) {
                const double mixed = (a[channel] * (1.0 - gMic.phase) + b[channel] * gMic.phase) * gain;
                out[frame * 2 + channel] = clampToUnit(static_cast<float>(mixed));
            }
            gMic.phase += step;
            // The whole part moves the read position and the fraction stays: a phase of 0.95 plus
            // 1.088 gives 2.038, so two frames go and 0.038 remains.
            uint64_t advance = static_cast<uint64_t>(gMic.phase);
            if (advance > gMic.buffered) advance = gMic.buffered;
            gMic.phase -= static_cast<double>(advance);
            gMic.readIndex = (gMic.readIndex + advance) % kRingFrames;
            gMic.buffered -= advance;
        }
    }
    // Silence is cached too, so a repeated read of the same cycle gets the same answer even if a
    // push came in between.
    std::memcpy(gMic.cache, out, static_cast<size_t>(frameCount) * kBytesPerFrame);
}

}  // namespace

void OMActivate(bool active) {
    StateLock lock(gMic.mutex);
    resetFeed();
    // With no push time the feed counts as stale, so the first push after a switch starts from an
    // empty ring.
    gMic.lastPushTime = 0;
    gMic.active = active;
}

OVDataRef switchValue() {
    const uint32_t handshake = kOrviaMicrophoneHandshake;
    return OVDataCreate(&handshake, sizeof handshake);
}

OSStatus setSwitchProperty(uint32_t size, const void* data) {
    OVDataRef value = nullptr;
    if (const OSStatus status = dataOf(size, data, &value)) return status;
    if (OVDataGetLength(value) != sizeof(uint32_t)) return kAudioHardwareBadPropertySizeError;
    uint32_t on = 0;
    std::memcpy(&on, OVDataGetBytePtr(value), sizeof on);
    // Values other than 0 and 1 are refused before the feed is touched.
    if (on > 1) return kAudioHardwareIllegalOperationError;
    OMActivate(on == 1);
    return kAudioHardwareNoError;
}

OSStatus setPCMProperty(uint32_t size, const void* data) {
    OVDataRef value = nullptr;
    if (const OSStatus status = dataOf(size, data, &value)) return status;
    const size_t length = OVDataGetLength(value);
    // This bound must come before the copy, since `samples` holds just kLargestPushBytes. A length
    // of 12 is refused because it is one and a half frames.
    if (length == 0 || length % kBytesPerFrame != 0 || length > kLargestPushBytes) {
        return kAudioHardwareIllegalOperationError;
    }
    const uint8_t* bytes = OVDataGetBytePtr(value);
    if (!bytes) return kAudioHardwareIllegalOperationError;
    // The block is copied out so that its samples are read aligned.
    float samples[kLargestPushBytes / sizeof(float)];
    std::memcpy(samples, bytes, length);
    return push(samples, length / kBytesPerFrame);
}

void readInput(uint32_t frameCount, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer) {
    if (!mainBuffer) return;
    auto* out = static_cast<float*>(mainBuffer);
    // Silence is written first, so each later early return leaves a valid buffer.
    std::memset(out, 0, static_cast<size_t>(frameCount) * kBytesPerFrame);
    if (!cycle) return;
    double rate = 0;
    float gain = 0;
    if (!readControls(rate, gain)) return;
    const double t = cycle->mOutputTime.mSampleTime;
    const double now = OVUptimeSeconds();
    // The cache holds kLargestReadFrames, and the rate limits keep render's step close to 1.
    if (frameCount > kLargestReadFrames || !std::isfinite(t) || !std::isfinite(rate) || rate > kRate48000 ||
        rate < kRate44100) {
        return;
    }
    if (pthread_mutex_trylock(&gMic.mutex) != 0) return;
    if (!gMic.active || isStale(now)) {
        resetFeed();
    } else if (gMic.cacheValid && t == gMic.cacheSampleTime && frameCount == gMic.cacheFrameCount) {
        std::memcpy(out, gMic.cache, static_cast<size_t>(frameCount) * kBytesPerFrame);
    } else {
        render(frameCount, rate, gain, out);
        gMic.cacheSampleTime = t;
        gMic.cacheFrameCount = frameCount;
        gMic.cacheValid = true;
    }
    pthread_mutex_unlock(&gMic.mutex);
}

}  // namespace orvia::microphone
