#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

namespace orvia::testing {

// What a test measures of captured stereo sound: the left channel's
// frequency (from its rising zero crossings) and its root-mean-square level,
// over the frames after the first audible one.
struct ToneMeasure {
    double frequency = 0;
    double level = 0;
    std::size_t frames = 0;
};

inline ToneMeasure measureTone(const std::vector<float>& interleaved, double rate = 48'000) {
    std::size_t start = 0;
    const std::size_t frames = interleaved.size() / 2;
    while (start < frames && std::fabs(interleaved[start * 2]) < 0.01f) ++start;
    ToneMeasure measure;
    if (frames - start < 2) return measure;
    std::size_t crossings = 0;
    double sum = 0;
    for (std::size_t i = start; i < frames; ++i) {
        const float value = interleaved[i * 2];
        sum += static_cast<double>(value) * value;
        if (i > start && interleaved[(i - 1) * 2] < 0 && value >= 0) ++crossings;
    }
    measure.frames = frames - start;
    measure.frequency = static_cast<double>(crossings) * rate / static_cast<double>(measure.frames);
    measure.level = std::sqrt(sum / static_cast<double>(measure.frames));
    return measure;
}

}  // namespace orvia::testing
