// The host model's cursor clock: sixty times a second the pointer's place in
// the shared picture goes to the controller as `cursor`, preceded by the
// pointer's picture as `cursorImage` whenever that changed.
#include "session/host_model.hpp"

#include <string>

#include "base/log.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

void HostModel::updateCursor() {
    if (!cursor_ || !session_.controller || !session_.media || screen_.transitioning) return;
    const auto rect = captureSelection_->selectedWindowBounds();
    if (!rect || !(rect->width > 0) || !(rect->height > 0)) return;
    const auto location = cursor_->pointerLocation();
    if (!location) return;
    const auto generation = captureSelection_->generation();

    if (auto picture = cursor_->currentPicture()) {
        // The pixels kept with the sent image carry its size and hot spot.
        const auto& sent = screen_.sentCursorImage;
        const bool changed = !sent || sent->generation != generation || screen_.cursorPixels != picture;
        if (changed) sendCursorImage(std::move(*picture), generation);
    }

    CursorState state;
    state.generation = generation;
    state.x = (location->x - rect->minX()) / rect->width;
    state.y = (location->y - rect->minY()) / rect->height;
    state.visible = rect->contains(location->x, location->y);
    state.acknowledgedRevision = screen_.lastPointerRevision;
    session_.controller->sendValue(MessageKind::cursor, state);
}

// A picture that cannot be encoded or is not a valid cursor is skipped: the
// next tick tries again.
void HostModel::sendCursorImage(CursorPicture picture, std::uint32_t generation) {
    auto png = cursor_->png(picture);
    if (!png) return;
    SystemCursorImage image;
    image.generation = generation;
    image.png = std::move(*png);
    image.width = picture.width;
    image.height = picture.height;
    image.hotspotX = picture.hotspotX;
    image.hotspotY = picture.hotspotY;
    try {
        image.validate();
    } catch (const OrviaError&) {
        return;
    }
    session_.controller->sendValue(MessageKind::cursorImage, image);
    if (environment_.diagnostics) {
        diagnostics::print("Orvia cursor: actual system image, " + std::to_string(picture.width) + "x" +
                           std::to_string(picture.height) + ", " + std::to_string(image.png.size()) +
                           " PNG bytes, generation " + std::to_string(generation));
    }
    screen_.cursorPixels = std::move(picture);
    screen_.sentCursorImage = std::move(image);
}

}  // namespace orvia
