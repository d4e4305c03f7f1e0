#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvia {

// A grey-scale picture: one byte a pixel, 0 black, 255 white, rows top down.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    bool operator==(const GrayImage&) const = default;
};

// The pairing invitation as a QR code: the text's UTF-8 bytes at error
// correction level M, each module drawn as `scale` x `scale` pixels, with the
// standard four-module quiet zone. No value when the text cannot be encoded.
std::optional<GrayImage> makeQrCode(std::string_view text, int scale = 6);

// The picture as a binary PGM file, a format every image tool reads.
std::vector<std::uint8_t> encodePgm(const GrayImage& image);

}  // namespace orvia
