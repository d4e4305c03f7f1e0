/*
 * Checks the thumbnailer on files that are written to a temporary folder and handed over as open
 * descriptors, as it expects them. Sound pictures come from QImage; the bad ones are built by hand
 * with zlib, cut in half or no pictures at all. The helper judged writes the resulting JPEG to
 * disk and has its format and size read back, so each case comes down to one short string. The
 * last test looks at the descriptor's position to learn how much of a file was read.
 */
#include "platform/qt/qt_file_thumbnailer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "base/unique_fd.hpp"
#include "tests/files/files_test_support.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;
using orvia::testing::readFile;
using orvia::testing::TemporaryFolder;
using orvia::testing::identifyPicture;
using orvia::testing::writeFile;

// A picture with a little detail, so that it compresses like a photo.
QImage picture(int width, int height, bool transparent = false) {
    // Only ARGB32 keeps the alpha that is set below; RGB32 is opaque.
    QImage image(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 0xff, (y * 5) & 0xff, ((x ^ y) * 3) & 0xff, transparent ? x % 256 : 255));
    return image;
}

// Appends one PNG chunk: length, type, data and checksum, with the numbers in big-endian order, so
// 13 bytes of header data give 00 00 00 0D. `type` must have four characters.
void appendChunk(Bytes& png, const char* type, const Bytes& data) {
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(size >> shift));
    // The checksum covers type and data, while the length counts the data alone, so these two are
    // joined first.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const auto crc = static_cast<std::uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A PNG of `side` × `side` black pixels: a few kilobytes that decode to
// side² × 4 bytes.
Bytes decompressionBomb(std::uint32_t side) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    for (int i = 0; i < 2; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(side >> shift));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    appendChunk(png, "IHDR", header);
    // Rows of zeros (filter byte 0 and black pixels), compressed as they stream.
    z_stream stream{};
    deflateInit(&stream, 9);
    // One filter byte and four bytes per pixel: 32 001 bytes for a side of 8000. The same row is
    // fed in again and again, so the full picture is never held in memory.
    const Bytes row(1 + 4 * static_cast<std::size_t>(side), 0);
    Bytes compressed(1 << 16);
    Bytes data;
    // One round more than there are rows: the last has no input and only finishes the stream,
    // which writes out what deflate still holds back.
    for (std::uint32_t y = 0; y <= side; ++y) {
        stream.next_in = const_cast<Bytef*>(row.data());
        stream.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
        // An output buffer filled to the end can mean that more is waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = compressed.data();
            stream.avail_out = static_cast<uInt>(compressed.size());
            deflate(&stream, y < side ? Z_NO_FLUSH : Z_FINISH);
            // next_out has moved past the last byte written, which makes it the end of the range.
            data.insert(data.end(), compressed.data(), stream.next_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", {});
    return png;
}

class QtFileThumbnailerTest : public ::testing::Test {
protected:
    std::optional<Bytes> thumbnail(const fs::path& path) {
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(file.valid()) << path;
        return thumbnailer.jpegThumbnail(file.get(), 480, 0.7, [] { return false; });
    }
    // The thumbnail of `path` as identify reads it.
    std::string judged(const fs::path& path) {
        const auto jpeg = thumbnail(path);
        if (!jpeg) return "no thumbnail";
        // Named after its source, so that the results of several pictures in one folder do not
        // overwrite each other.
        const auto out = folder.path() / ("thumbnail of " + path.filename().string() + ".jpg");
        writeFile(out, *jpeg);
        return identifyPicture(out);
    }

    TemporaryFolder folder;
    QtFileThumbnailer thumbnailer;
};

TEST_F(QtFileThumbnailerTest, PicturesShrinkToFitAndAreNeverEnlarged) {
    struct Case {
        const char* name;
        QImage image;
        const char* format;
        const char* expected;
    };
    // Both sides have to fit into 480 pixels with the proportions kept: 1000 x 500 is scaled by
    // 0.48 to 480 x 240, and 300 x 1200 by 0.4 to 120 x 480. The small picture keeps its size.
    // JPEG has no alpha, so the transparent one must still come out as a plain picture.
    const std::vector<Case> cases = {
        {"wide.png", picture(1000, 500), "PNG", "JPEG 480 240"},
        {"tall.jpg", picture(300, 1200), "JPEG", "JPEG 120 480"},
        {"small.bmp", picture(100, 60), "BMP", "JPEG 100 60"},
        {"transparent.png", picture(800, 800, true), "PNG", "JPEG 480 480"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image.save(QString::fromUtf8((folder.path() / c.name).c_str()), c.format));
        EXPECT_EQ(judged(folder.path() / c.name), c.expected);
    }
}

TEST_F(QtFileThumbnailerTest, HostileAndForeignFilesGiveNoThumbnail) {
    // 64 megapixels in a few hundred kilobytes.
    writeFile(folder.path() / "bomb.png", decompressionBomb(8'000));
    // The file is small, so its size on disk gives no reason to refuse it; what it decodes to, 256
    // million bytes, does.
    EXPECT_LT(fs::file_size(folder.path() / "bomb.png"), 1'000'000u);
    ASSERT_TRUE(picture(1200, 900).save(QString::fromUtf8((folder.path() / "whole.jpg").c_str()), "JPEG"));
    auto jpeg = readFile(folder.path() / "whole.jpg");
    // The header with the dimensions survives the cut, so the damage shows only while the pixels
    // are decoded. Half a picture must not become a thumbnail.
    jpeg.resize(jpeg.size() / 2);
    writeFile(folder.path() / "truncated.jpg", jpeg);
    ASSERT_TRUE(picture(1200, 900).save(QString::fromUtf8((folder.path() / "whole.png").c_str()), "PNG"));
    auto png = readFile(folder.path() / "whole.png");
    png.resize(png.size() / 2);
    writeFile(folder.path() / "truncated.png", png);
    writeFile(folder.path() / "notes.txt", toBytes("plain text, not a picture"));
    // A well-formed picture, refused for its format alone.
    writeFile(folder.path() / "drawing.svg",
              toBytes("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><rect width='100' height='100'/></svg>"));
    writeFile(folder.path() / "empty.png", {});

    for (const char* name : {"bomb.png", "truncated.jpg", "truncated.png", "notes.txt", "drawing.svg", "empty.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(judged(folder.path() / name), "no thumbnail");
    }
    // 1200 x 900 scaled by 0.4. The same thumbnailer has just refused six files.
    EXPECT_EQ(judged(folder.path() / "whole.jpg"), "JPEG 480 360");  // still serving
}

TEST_F(QtFileThumbnailerTest, APictureNoLongerWantedStopsBeingRead) {
    // Noise, so that the files are large and read in many pieces.
    QImage noise(1000, 1000, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    // The shift leaves the upper 24 bits of the generator as the colour.
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, (state = state * 1664525u + 1013904223u) >> 8);
    for (const char* format : {"PNG", "JPEG", "BMP"}) {
        SCOPED_TRACE(format);
        const auto path = folder.path() / (std::string("noise.") + format);
        // The high quality keeps the JPEG large as well, so that a tenth of it is still a fair
        // distance.
        ASSERT_TRUE(noise.save(QString::fromUtf8(path.c_str()), format, 95));
        // The thumbnail, and how far into the file the reading went.
        const auto thumbnailOf = [&](const std::function<bool()>& stopped) {
            UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            auto jpeg = thumbnailer.jpegThumbnail(file.get(), 480, 0.7, stopped);
            // Reading through the descriptor moves its offset, so the current position tells how
            // far it went. It has to be asked before the descriptor closes.
            return std::make_pair(jpeg.has_value(), ::lseek(file.get(), 0, SEEK_CUR));
        };
        const auto size = static_cast<off_t>(fs::file_size(path));
        // The full run comes first and sets the measure: a finished thumbnail leaves the offset
        // exactly at the end of the file.
        EXPECT_EQ(thumbnailOf([] { return false; }), std::make_pair(true, size));
        // Unwanted after a few looks: the reading ends there, with nothing.
        int looks = 0;
        // The first three looks let the reading go on, the fourth stops it.
        const auto [made, read] = thumbnailOf([&] { return ++looks > 3; });
        EXPECT_FALSE(made);
        // This holds only if the callback is asked between pieces of the file; a look before and
        // after the whole reading would not do.
        EXPECT_LT(read, size / 10);
    }
}

}  // namespace
}  // namespace orvia
