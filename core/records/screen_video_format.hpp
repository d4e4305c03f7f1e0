#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/uuid.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The codec of the video frames, written as its text.
enum class VideoCodec { h264, hevc };

}  // namespace orvia

template <>
struct orvia::json::EnumNames<orvia::VideoCodec> {
    static constexpr std::array cases{std::pair{orvia::VideoCodec::h264, std::string_view("h264")},
                                      std::pair{orvia::VideoCodec::hevc, std::string_view("hevc")}};
};

namespace orvia {

// The body of `videoFormat` (Mac to phone): sent before the first frame of an
// encoder configuration and again with every keyframe. `parameterSets` holds
// the codec's parameter sets as bare NAL units, in encoder order (SPS, PPS for
// H.264; VPS, SPS, PPS for HEVC).
struct VideoFormat {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t generation = 0;
    std::vector<Bytes> parameterSets;
    std::optional<std::int64_t> framesPerSecond;
    std::optional<VideoCodec> codec;
    std::optional<std::string> sourceID;
    std::optional<Uuid> selectionID;

    bool operator==(const VideoFormat&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("width", &VideoFormat::width),
                          json::field("height", &VideoFormat::height),
                          json::field("generation", &VideoFormat::generation),
                          json::field("parameterSets", &VideoFormat::parameterSets),
                          json::field("framesPerSecond", &VideoFormat::framesPerSecond),
                          json::field("codec", &VideoFormat::codec),
                          json::field("sourceID", &VideoFormat::sourceID),
                          json::field("selectionID", &VideoFormat::selectionID)};
    }
};

}  // namespace orvia
