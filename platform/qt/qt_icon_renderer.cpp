/*
 * Turns an icon file into a square PNG: the file's size is checked before decoding, the picture is
 * painted centred on a clear canvas, and the canvas is encoded once painting has ended.
 */
#include "platform/qt/qt_icon_renderer.hpp"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include "platform/qt/qt_image_bytes.hpp"

namespace orvia {

namespace {

// Larger icon files are not worth drawing for a 64-pixel square.
constexpr qint64 maximumFileBytes = 4 * 1024 * 1024;

QRectF fitted(QSizeF size, int side) {
    // A size with no area has no aspect to keep, so it gets the whole square.
    if (size.isEmpty()) return QRectF(0, 0, side, side);
    // With side 64, a 200x100 picture becomes 64x32 and sits at (0, 16); smaller ones are
    // enlarged.
    size.scale(side, side, Qt::KeepAspectRatio);
    return QRectF((side - size.width()) / 2, (side - size.height()) / 2, size.width(), size.height());
}

}  // namespace

std::optional<Bytes> QtIconRenderer::renderPNG(const std::filesystem::path& file, int side) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || side <= 0 || size > static_cast<std::uintmax_t>(maximumFileBytes)) return std::nullopt;
    const auto name = QString::fromStdString(file.string());

    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The painter must be gone before the canvas is converted below, hence the block.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        if (file.extension() == ".svg" || file.extension() == ".svgz") {
            QSvgRenderer svg(name);
            if (!svg.isValid()) return std::nullopt;
            svg.render(&painter, fitted(svg.defaultSize(), side));
        } else {
            QImage image(name);
            if (image.isNull()) return std::nullopt;
            painter.drawImage(fitted(image.size(), side), image);
        }
    }
    return imageBytes(canvas.convertToFormat(QImage::Format_RGBA8888), "PNG");
}

}  // namespace orvia
