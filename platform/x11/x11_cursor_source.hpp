#pragma once
#include <cstdint>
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
// The picture is read again only after XFixes said the displayed cursor
// changed (CursorNotify, selected on the root window): asked sixty times a
// second, the unchanged picture costs no round trip and no copy. A change is
// seen at the first call after its notice arrived.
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
    // Reads the notices that arrived; whether one said the cursor changed.
    bool cursorChanged();

    PngEncoder encoder_;
    std::optional<std::string> displayName_;
    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
    std::uint8_t cursorNotify_ = 0;   // the response type of XFixes' CursorNotify
    // The picture last read, kept until a notice says it changed.
    std::optional<CursorPicture> picture_;
    bool pictureStale_ = true;
};

}  // namespace orvia
