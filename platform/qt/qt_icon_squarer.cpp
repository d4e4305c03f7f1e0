/*
 * Decodes an image held in memory and redraws it to fill a square PNG, so a picture that is not
 * square is stretched: 100x50 with side 64 becomes 64x64.
 */
#include "platform/qt/qt_icon_squarer.hpp"

#include <QImage>
#include <QPainter>

#include "platform/qt/qt_image_bytes.hpp"

namespace orvia {

std::optional<Bytes> QtIconSquarer::squarePNG(const Bytes& data, int side) {
    if (side <= 0 || data.empty()) return std::nullopt;
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()));
    if (image.isNull()) return std::nullopt;
    QImage canvas(side, side, QImage::Format_RGBA8888);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Source mode replaces the canvas pixels, alpha included, instead of blending with them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(0, 0, side, side), image);
    }
    return imageBytes(canvas, "PNG");
}

}  // namespace orvia
