/*
 * Converts each captured buffer on its own, with no state carried to the next. Unusable formats
 * are refused first, sound already in the output format is copied, and the rest is read frame by
 * frame as stereo and interpolated between neighbouring frames.
 */
#include "services/audio/audio_converter.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvia {

namespace {

// The left and right sample of frame `frame`.
std::pair<float, float> stereoFrame(const AudioBuffer& buffer, std::size_t frame) {
    const auto channels = static_cast<std::size_t>(buffer.channels);
    const float* samples = buffer.samples.data() + frame * channels;
    return channels == 1 ? std::pair{samples[0], samples[0]} : std::pair{samples[0], samples[1]};
}

}  // namespace

std::optional<std::vector<float>> AudioConverter::convert(const AudioBuffer& buffer) {
    if (buffer.channels <= 0 || !std::isfinite(buffer.sampleRate) || buffer.sampleRate <= 0) return std::nullopt;
    const std::size_t frames = buffer.frames();
    if (buffer.channels == outputChannels && buffer.sampleRate == outputRate) {
        // Copies whole frames only, so a stray sample at the end is left out.
        return std::vector<float>(buffer.samples.begin(),
                                  buffer.samples.begin() + static_cast<std::ptrdiff_t>(frames * outputChannels));
    }
    // The room a converter needs for the output, as the frames it may make.
    const double capacity = static_cast<double>(frames) * outputRate / buffer.sampleRate + 64;
    if (!std::isfinite(capacity) || capacity > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::vector<float> out;
    // Must come before `frames - 1` below, which would wrap around for an unsigned zero.
    if (frames == 0) return out;
    const double step = buffer.sampleRate / outputRate;
    // The last output frame lies at or before the last input frame. Three frames at 24,000 Hz give
    // a step of 0.5 and floor(2 / 0.5) + 1 = 5 frames, at positions 0, 0.5, 1, 1.5 and 2.
    const auto outputFrames = static_cast<std::size_t>(std::floor(static_cast<double>(frames - 1) / step)) + 1;
    out.reserve(outputFrames * outputChannels);
    for (std::size_t i = 0; i < outputFrames; ++i) {
        const double position = static_cast<double>(i) * step;
        const auto first = static_cast<std::size_t>(position);
        // The last frame has no successor and is paired with itself.
        const auto next = first + 1 < frames ? first + 1 : first;
        const auto weight = static_cast<float>(position - static_cast<double>(first));
        const auto [l0, r0] = stereoFrame(buffer, first);
        const auto [l1, r1] = stereoFrame(buffer, next);
        out.push_back(l0 + (l1 - l0) * weight);
        out.push_back(r0 + (r1 - r0) * weight);
    }
    return out;
}

}  // namespace orvia
