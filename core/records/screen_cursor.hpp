#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>

#include "base/bytes.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The body of `cursor` (Mac to phone): the pointer relative to the shared
// picture of capture generation `generation`.
struct CursorState {
    std::uint32_t generation = 0;
    double x = 0;
    double y = 0;
    bool visible = false;
    std::optional<std::uint64_t> acknowledgedRevision;  // the pointer revision applied last

    bool operator==(const CursorState&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("generation", &CursorState::generation),
                          json::field("x", &CursorState::x),
                          json::field("y", &CursorState::y),
                          json::field("visible", &CursorState::visible),
                          json::field("acknowledgedRevision", &CursorState::acknowledgedRevision)};
    }
};

// The body of `cursorImage` (Mac to phone): the pointer picture as PNG, its
// size and hot spot in points.
struct SystemCursorImage {
    static constexpr std::size_t maximumPngSize = 65'536;
    static constexpr double minimumSide = 1;
    static constexpr double maximumSide = 256;

    std::uint32_t generation = 0;
    Bytes png;
    double width = 0;
    double height = 0;
    double hotspotX = 0;
    double hotspotY = 0;

    bool operator==(const SystemCursorImage&) const = default;

    // Throws OrviaError "Invalid system cursor image." unless `png` holds 1 to
    // 65,536 bytes, both sides are finite and within 1...256, and the hot spot
    // is finite and lies within the picture (edges included).
    void validate() const;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("generation", &SystemCursorImage::generation),
                          json::field("png", &SystemCursorImage::png),
                          json::field("width", &SystemCursorImage::width),
                          json::field("height", &SystemCursorImage::height),
                          json::field("hotspotX", &SystemCursorImage::hotspotX),
                          json::field("hotspotY", &SystemCursorImage::hotspotY)};
    }
};

}  // namespace orvia
