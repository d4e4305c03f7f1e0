#include "platform/ffmpeg/annex_b.hpp"

#include <cstddef>

namespace orvia::ffmpeg {
namespace {

// Index just past the next 00 00 01 at or after `from`, or the stream's size.
std::size_t nextUnitStart(std::span<const std::uint8_t> stream, std::size_t from) {
    for (std::size_t i = from; i + 2 < stream.size(); ++i) {
        if (stream[i + 2] > 1) {
            i += 2;  // no start code can end at i + 1 or i + 2
            continue;
        }
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return i + 3;
    }
    return stream.size();
}

}  // namespace

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t start = nextUnitStart(stream, 0);
    while (start < stream.size()) {
        const std::size_t next = nextUnitStart(stream, start);
        // The unit ends where the next start code begins; zero bytes before a
        // start code (a four-byte start code, trailing_zero_8bits) are not part
        // of the unit.
        std::size_t end = next == stream.size() ? next : next - 3;
        while (end > start && stream[end - 1] == 0) --end;
        if (end > start) units.push_back(stream.subspan(start, end - start));
        start = next;
    }
    return units;
}

}  // namespace orvia::ffmpeg
