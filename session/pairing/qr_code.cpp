/*
 * Turns text into a grey-scale picture of its QR code and serialises such a picture as PGM bytes;
 * the two steps share only GrayImage.
 */
#include "session/pairing/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace orvia {
namespace {
constexpr int quietZone = 4;
}

std::optional<GrayImage> makeQrCode(std::string_view text, int scale) {
    if (scale < 1 || text.empty()) return std::nullopt;
    // Version 0 lets libqrencode choose the smallest symbol that fits; a null result, as for text
    // that is too long, becomes no value below.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    // The margin counts on both sides: a 21-module code gives 29, so 174 pixels a side at scale 6.
    const int modules = code->width + 2 * quietZone;
    GrayImage image;
    image.width = image.height = modules * scale;
    // All white first, so the margin and the light modules need no drawing.
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 255);
    for (int my = 0; my < code->width; ++my) {
        for (int mx = 0; mx < code->width; ++mx) {
            if ((code->data[my * code->width + mx] & 1) == 0) continue;  // bit 0: dark module
            const int x0 = (mx + quietZone) * scale;
            const int y0 = (my + quietZone) * scale;
            for (int y = y0; y < y0 + scale; ++y)
                for (int x = x0; x < x0 + scale; ++x) image.pixels[static_cast<std::size_t>(y) * image.width + x] = 0;
        }
    }
    return image;
}

std::vector<std::uint8_t> encodePgm(const GrayImage& image) {
    const std::string header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

}  // namespace orvia
