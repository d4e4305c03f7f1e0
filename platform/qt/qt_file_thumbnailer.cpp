#include "platform/qt/qt_file_thumbnailer.hpp"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/log.hpp"
#include "platform/qt/qt_image_bytes.hpp"

namespace orvia {

namespace {

bool isReadableFormat(const QByteArray& format) {
    for (const char* allowed : {"jpeg", "jpg", "png", "gif", "bmp", "webp", "tiff", "tif"}) {
        if (format == allowed) return true;
    }
    return false;
}

// The picture on white: a JPEG has no transparency.
QImage onWhite(const QImage& image) {
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage result(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int alpha = qAlpha(in[x]);
            const auto blend = [alpha](int channel) { return (channel * alpha + 255 * (255 - alpha) + 127) / 255; };
            out[x] = qRgb(blend(qRed(in[x])), blend(qGreen(in[x])), blend(qBlue(in[x])));
        }
    }
    return result;
}

// Whether the JPEG in `fd` ends with its end-of-image marker (trailing zero
// bytes aside). Qt's reader shows a JPEG that was cut short, with the missing
// part grey; a preview of it would look like a damaged file.
bool jpegIsComplete(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 4) return false;
    std::array<unsigned char, 4096> tail{};
    const auto size = std::min<off_t>(status.st_size, static_cast<off_t>(tail.size()));
    if (::pread(fd, tail.data(), static_cast<std::size_t>(size), status.st_size - size) != size) return false;
    auto end = static_cast<std::size_t>(size);
    while (end > 2 && tail[end - 1] == 0) --end;
    return tail[end - 2] == 0xFF && tail[end - 1] == 0xD9;
}

// The open file, read through Qt, that reads nothing more once the picture
// is no longer wanted: every image reader pulls the file through it, so a
// decode stops at its next read (PNG, TIFF and BMP fail there; a JPEG ends
// with what it had, and is dropped afterwards).
class StoppableFile final : public QFile {
public:
    explicit StoppableFile(const std::function<bool()>& stopped) : stopped_(stopped) {}

protected:
    qint64 readData(char* data, qint64 size) override { return stopped_() ? -1 : QFile::readData(data, size); }
    qint64 readLineData(char* data, qint64 size) override {
        return stopped_() ? -1 : QFile::readLineData(data, size);
    }

private:
    const std::function<bool()>& stopped_;
};

}  // namespace

QtFileThumbnailer::QtFileThumbnailer() { QImageReader::setAllocationLimit(allocationLimitMegabytes); }

std::optional<Bytes> QtFileThumbnailer::jpegThumbnail(int fd, int side, double quality,
                                                      const std::function<bool()>& stopped) {
    if (stopped()) return std::nullopt;
    StoppableFile file(stopped);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (!isReadableFormat(format)) return std::nullopt;
    if ((format == "jpeg" || format == "jpg") && !jpegIsComplete(fd)) return std::nullopt;

    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (static_cast<std::int64_t>(size.width()) * size.height() > maximumPixels) return std::nullopt;
    if (size.width() > side || size.height() > side) reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));

    QImage image;
    const bool read = reader.read(&image) && !image.isNull();
    if (stopped()) return std::nullopt;
    if (!read) {
        Logger("Previews").info("No preview: " + reader.errorString().toStdString());
        return std::nullopt;
    }
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    const int percent = std::clamp(static_cast<int>(std::lround(quality * 100)), 0, 100);
    return imageBytes(onWhite(image), "JPEG", percent);
}

}  // namespace orvia
