#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"

namespace orvia::x11 {

// XFixes hands the cursor out as premultiplied ARGB, one 32-bit value a
// pixel; PNG wants straight RGBA bytes. Each colour is divided by its alpha
// (rounded, at most 255); a transparent pixel becomes all zeros.
Bytes straightRgba(const std::uint32_t* argb, std::size_t count);

}  // namespace orvia::x11
