#pragma once
#include <optional>

#include "base/bytes.hpp"

namespace orvia {

// The pointer's picture: straight (not premultiplied) RGBA, 4 bytes a pixel,
// rows from the top, with its hot spot. Sizes are desktop pixels.
struct CursorPicture {
    Bytes pixels;
    int width = 0;
    int height = 0;
    int hotspotX = 0;
    int hotspotY = 0;

    bool operator==(const CursorPicture&) const = default;
};

// A desktop position, origin at the top left.
struct CursorLocation {
    double x = 0;
    double y = 0;
};

// Where the desktop's pointer is and what it looks like. Main executor only.
class CursorSource {
public:
    virtual ~CursorSource() = default;

    // None when the desktop cannot be asked.
    virtual std::optional<CursorLocation> pointerLocation() = 0;
    // The current picture; none when there is none or it cannot be read.
    virtual std::optional<CursorPicture> currentPicture() = 0;
    // The picture as PNG; none when it cannot be encoded.
    virtual std::optional<Bytes> png(const CursorPicture& picture) = 0;
};

}  // namespace orvia
