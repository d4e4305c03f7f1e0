#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/x11/x11_handles.hpp"
#include "screen/cursor/cursor_source.hpp"

namespace orvia {

// The X display's pointer: its position from QueryPointer on the root
// window, its picture from XFixes (premultiplied ARGB, made straight), and
// PNG through the encoder it is given.
//
// Threads: the main executor only. The connection is made on first use and
// made again after it broke; without a display nothing is known.
class X11CursorSource final : public CursorSource {
public:
    using PngEncoder = std::function<std::optional<Bytes>(const Bytes& rgba, int width, int height)>;

    explicit X11CursorSource(PngEncoder encoder, std::optional<std::string> display = std::nullopt);

    std::optional<CursorLocation> pointerLocation() override;
    std::optional<CursorPicture> currentPicture() override;
    std::optional<Bytes> png(const CursorPicture& picture) override;

private:
    bool connected();

    PngEncoder encoder_;
    std::optional<std::string> displayName_;
    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
};

}  // namespace orvia
