/*
 * Undoes the premultiplication of cursor pixels, one at a time.
 */
#include "platform/x11/cursor_pixels.hpp"

#include <algorithm>

namespace orvia::x11 {

Bytes straightRgba(const std::uint32_t* argb, std::size_t count) {
    Bytes rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pixel = argb[i];
        const std::uint32_t alpha = pixel >> 24;
        // Skipping these keeps the division below from dividing by zero.
        if (alpha == 0) continue;
        // Half the alpha is added to round to nearest: 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128.
        auto straight = [alpha](std::uint32_t premultiplied) {
            return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
        };
        rgba[i * 4 + 0] = straight((pixel >> 16) & 0xff);
        rgba[i * 4 + 1] = straight((pixel >> 8) & 0xff);
        rgba[i * 4 + 2] = straight(pixel & 0xff);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
    }
    return rgba;
}

}  // namespace orvia::x11
