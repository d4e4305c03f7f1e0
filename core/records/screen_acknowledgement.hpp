#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>

#include "core/json/json.hpp"

namespace orvia {

// The body of `videoAck` (phone to Mac), and the key under which the Mac
// tracks each frame it sent until the phone acknowledges it.
struct VideoAcknowledgement {
    std::uint32_t generation = 0;
    std::uint64_t sequence = 0;

    bool operator==(const VideoAcknowledgement&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("generation", &VideoAcknowledgement::generation),
                          json::field("sequence", &VideoAcknowledgement::sequence)};
    }
};

}  // namespace orvia

// Combines `generation`, then `sequence`.
template <>
struct std::hash<orvia::VideoAcknowledgement> {
    std::size_t operator()(const orvia::VideoAcknowledgement& ack) const noexcept {
        std::size_t seed = std::hash<std::uint32_t>{}(ack.generation);
        seed ^= std::hash<std::uint64_t>{}(ack.sequence) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
