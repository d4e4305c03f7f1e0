/*
 * Turns captured video messages into a byte stream that ffmpeg's tools can read, and measures what
 * they make of it. annexBStream() swaps each unit's length prefix for a start code and places
 * parameter sets where their message stands, so the messages must come in the order received.
 * decodeH264() writes such a stream to disk, probes its picture size, converts it to raw RGB and
 * cuts the result into pictures by that size.
 */
#include "testing/video_stream.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_video_format.hpp"

namespace orvia::testing {

AnnexBStream annexBStream(const std::vector<WireMessage>& messages, std::optional<std::uint32_t> generation) {
    AnnexBStream stream;
    const auto appendUnit = [&](const std::uint8_t* data, std::size_t size) {
        stream.bytes.insert(stream.bytes.end(), {0, 0, 0, 1});
        stream.bytes.insert(stream.bytes.end(), data, data + size);
    };
    for (const auto& message : messages) {
        if (message.kind == MessageKind::videoFormat) {
            const auto format = message.decode<VideoFormat>();
            if (generation && format.generation != *generation) continue;
            for (const auto& set : format.parameterSets) appendUnit(set.data(), set.size());
        } else if (message.kind == MessageKind::videoFrame) {
            const auto frame = MediaFrame::decode(message.body);
            if (generation && frame.generation != *generation) continue;
            // Counted before its units are read, so a malformed frame counts too.
            ++stream.frames;
            for (std::size_t at = 0; at < frame.data.size();) {
                // One to three bytes left over cannot hold a length.
                if (at + 4 > frame.data.size()) {
                    stream.wellFormed = false;
                    break;
                }
                // The length is big-endian: bytes 0, 0, 1, 2 give 258, and the next prefix then
                // starts 262 bytes further on.
                const std::size_t length = (std::size_t{frame.data[at]} << 24) |
                                           (std::size_t{frame.data[at + 1]} << 16) |
                                           (std::size_t{frame.data[at + 2]} << 8) | frame.data[at + 3];
                if (at + 4 + length > frame.data.size()) {
                    stream.wellFormed = false;
                    // Leaves this frame only; its earlier units stay in the stream and later
                    // messages are still read.
                    break;
                }
                appendUnit(frame.data.data() + at + 4, length);
                at += 4 + length;
            }
        }
    }
    return stream;
}

DecodedVideo decodeH264(const Bytes& stream, const std::filesystem::path& file) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    DecodedVideo decoded;
    decoded.probe = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", file.string()},
                               30);
    // Output such as "640,480" fills both fields; anything else returns with no frames, and
    // `probe` left to show why.
    if (std::sscanf(decoded.probe.output.c_str(), "%d,%d", &decoded.width, &decoded.height) != 2) return decoded;
    auto raw = file;
    raw.replace_extension(".rgb");
    decoded.convert = runProgram({"ffmpeg", "-v", "error", "-xerror", "-f", "h264", "-i", file.string(), "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-y", raw.string()},
                                 60);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Three bytes a pixel: 640 by 480 makes 921600, so a raw file of 1843200 bytes holds two
    // pictures. The zero check below protects the division.
    const std::size_t frameBytes = static_cast<std::size_t>(decoded.width) * decoded.height * 3;
    if (frameBytes == 0 || all.size() < frameBytes) return decoded;
    decoded.frames = static_cast<int>(all.size() / frameBytes);
    decoded.firstFrame.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    decoded.lastFrame.assign(all.end() - static_cast<std::ptrdiff_t>(frameBytes), all.end());
    return decoded;
}

}  // namespace orvia::testing
