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
// No call waits for the X server. Each asks its question and answers with
// what the server said to the question asked at an earlier call: asked sixty
// times a second, the position is one call old, and a server that stalls
// (another client's grab, a stopped process) stalls only the answers, never
// the caller. While a question is unanswered no other of its kind is asked.
//
// The picture is asked for again only after XFixes said the displayed cursor
// changed (CursorNotify, selected on the root window): the unchanged picture
// costs no request and no copy. Until the new picture's answer is in, the
// previous one stands.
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
    // The answer to the request `sequence` when it has come: set `reply`
    // (owned by the caller, freed with free) and return true; true with no
    // reply when the server refused it. False while it is on its way.
    bool answered(unsigned int sequence, void** reply);

    PngEncoder encoder_;
    std::optional<std::string> displayName_;
    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
    std::uint8_t cursorNotify_ = 0;   // the response type of XFixes' CursorNotify
    // The last answers, and the questions on their way.
    std::optional<CursorLocation> location_;
    std::optional<unsigned int> pointerAsked_;
    // The picture last read, kept until a notice says it changed and the new
    // one has come.
    std::optional<CursorPicture> picture_;
    bool pictureStale_ = true;
    std::optional<unsigned int> pictureAsked_;
};

}  // namespace orvia
