/*
 * Encodes a QImage into a memory buffer through Qt's image writers, then copies the finished bytes
 * out as Bytes.
 */
#include "platform/qt/qt_image_bytes.hpp"

#include <QBuffer>
#include <QByteArray>

namespace orvia {

std::optional<Bytes> imageBytes(const QImage& image, const char* format, int quality) {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format, quality)) return std::nullopt;
    return Bytes(encoded.begin(), encoded.end());
}

}  // namespace orvia
