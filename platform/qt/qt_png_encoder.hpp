#pragma once
#include <optional>

#include "base/bytes.hpp"

namespace orvia {

// Writes straight-alpha RGBA pixels (4 bytes a pixel, rows from the top) as
// an 8-bit RGBA PNG with Qt; none when the size does not match the pixels or
// Qt cannot write it. Needs no application object; any thread.
std::optional<Bytes> encodeRgbaPng(const Bytes& pixels, int width, int height);

}  // namespace orvia
