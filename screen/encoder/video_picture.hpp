#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvia {

// One captured picture: 8-bit BGRA pixels (blue in the lowest byte of each
// 4-byte pixel, as the X server delivers a 24- or 32-bit screen), row after row
// from the top, each row `bytesPerRow` bytes long. The pixels are shared and
// never written once captured, so the capture queue can keep the newest picture
// while the encoder works on it.
struct VideoPicture {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::shared_ptr<const std::uint8_t[]> pixels;

    // True when the sizes are positive and the rows can hold the pixels.
    bool isWellFormed() const {
        return pixels != nullptr && width > 0 && height > 0 &&
               bytesPerRow >= static_cast<std::size_t>(width) * 4;
    }
};

}  // namespace orvia
