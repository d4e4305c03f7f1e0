#pragma once
#include <optional>
#include <vector>

#include "services/audio/audio_capture_system.hpp"

namespace orvia {

// Turns captured sound into the phone's one format: interleaved 32-bit float
// stereo at 48,000 Hz. One channel is played on both sides; of more than two,
// the first two are kept. Other rates are resampled linearly.
class AudioConverter {
public:
    static constexpr double outputRate = 48'000;
    static constexpr int outputChannels = 2;

    // The converted samples; none when the buffer cannot be converted (no
    // channels, a sample rate of 0 or one that gives no finite number of
    // frames). An empty buffer gives an empty result.
    static std::optional<std::vector<float>> convert(const AudioBuffer& buffer);
};

}  // namespace orvia
