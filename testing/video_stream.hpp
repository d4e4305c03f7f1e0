#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "core/wire/wire_message.hpp"
#include "testing/child_process.hpp"

namespace orvia::testing {

// The elementary stream (Annex B) that video messages describe: the
// parameter sets of each `videoFormat`, then the length-prefixed units of
// each `videoFrame`, every unit after a start code. With `generation`, only
// the messages of that generation count.
struct AnnexBStream {
    Bytes bytes;
    int frames = 0;
    bool wellFormed = true;  // false when a unit's length ran past its frame (the rest of it is left out)
};
AnnexBStream annexBStream(const std::vector<WireMessage>& messages,
                          std::optional<std::uint32_t> generation = std::nullopt);

// An H.264 stream judged by ffmpeg's own tools: ffprobe's size, then every
// picture that ffmpeg decodes, as RGB. The stream is written to `file`, the
// pictures beside it.
struct DecodedVideo {
    ProgramResult probe;
    ProgramResult convert;
    int width = 0;
    int height = 0;
    int frames = 0;
    std::vector<std::uint8_t> firstFrame;  // RGB
    std::vector<std::uint8_t> lastFrame;   // RGB
};
DecodedVideo decodeH264(const Bytes& stream, const std::filesystem::path& file);

}  // namespace orvia::testing
