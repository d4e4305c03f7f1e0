#include "platform/qt/qt_png_encoder.hpp"

#include <QImage>

#include "platform/qt/qt_image_bytes.hpp"

namespace orvia {

std::optional<Bytes> encodeRgbaPng(const Bytes& pixels, int width, int height) {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
    // Qt reads the pixels in place; the image lives only for the write.
    const QImage image(pixels.data(), width, height, width * 4, QImage::Format_RGBA8888);
    return imageBytes(image, "PNG");
}

}  // namespace orvia
