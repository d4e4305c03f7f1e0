// The BGRA to 4:2:0 converter, judged against a reference conversion computed
// here in floating point from the BT.709 definition: luma of every pixel and
// chroma of the average of each 2 x 2 block, in video range.
#include "platform/ffmpeg/picture_converter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "screen/encoder/video_compressor.hpp"

namespace orvia::ffmpeg {
namespace {

// The luma weights of red and blue. Green takes the rest, 0.7152, so that the three sum to one: a
// grey then has its own level as luma, and both of its chroma differences are zero.
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1 - kr - kb;

struct Yuv {
    double y = 0;
    double u = 0;
    double v = 0;
};

// Red, green and blue of 0...1.
Yuv referenceColour(double r, double g, double b) {
    const double luma = kr * r + kg * g + kb * b;
    // Luma of 0...1 lands on 16...235. Blue minus luma reaches at most 1 - kb either way, so the
    // division brings it to -0.5...0.5 and the chroma to 16...240. Pure blue: luma 0.0722, y =
    // 31.8, u = 240, v = 128 - 10.3 = 117.7.
    return {16 + 219 * luma, 128 + 224 * (b - luma) / (2 * (1 - kb)), 128 + 224 * (r - luma) / (2 * (1 - kr))};
}

// A BGRA picture with `padding` unused bytes after every row.
struct Picture {
    Picture(int width, int height, std::size_t padding)
        : stride(static_cast<std::size_t>(width) * 4 + padding),
          pixels(std::make_shared<std::uint8_t[]>(stride * static_cast<std::size_t>(height))),
          picture{width, height, stride, pixels} {}

    // Rows are `stride` bytes apart, padding included. With a width of 130 and 24 bytes of padding
    // the stride is 544, and pixel (1, 2) starts at 2 * 544 + 4 = 1092.
    std::uint8_t* at(int x, int y) { return &pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4]; }

    // The order of these members matters: they are initialised from top to bottom, the buffer is
    // sized by the stride, and the picture is built from both.
    std::size_t stride;
    std::shared_ptr<std::uint8_t[]> pixels;
    VideoPicture picture;
};

// The planar 4:2:0 frame a conversion writes to, with buffers of its own for the three planes.
class Frame {
public:
    Frame(int width, int height) : frame_(av_frame_alloc()) {
        // Format and size have to be set first, since av_frame_get_buffer works out the planes
        // from them. An alignment of 0 leaves the choice to the library, so a line can be longer
        // than its visible samples.
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width;
        frame_->height = height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) throw std::bad_alloc();
    }

    AVFrame* get() const { return frame_.get(); }
    // Coordinates are those of the plane itself: for planes 1 and 2 they are half of the
    // picture's. Lines are stepped by linesize, never by the width, because of the alignment.
    int sample(int plane, int x, int y) const { return frame_->data[plane][y * frame_->linesize[plane] + x]; }

private:
    FrameHandle frame_;
};

// Noise, so that neighbouring pixels differ in every channel, with solid
// primaries and greys in blocks that straddle the band edges.
Picture testPicture(int width, int height, std::size_t padding) {
    Picture p(width, height, padding);
    // The seed is fixed and drawn from pixel by pixel, so pictures of one size get the same
    // colours in every run, whatever their padding.
    std::uint32_t seed = 7;
    const std::uint8_t solids[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = p.at(x, y);
            // Solids fill the first 48 columns in every second strip of eight rows, the rest is
            // noise. Pixel (20, 10) is in block 2 of strip 1 and becomes pure blue.
            const int block = x / 8;
            if (block < 6 && (y / 8) % 2 == 1) {
                std::copy(solids[block], solids[block] + 3, pixel);  // blue, green, red in memory order
            } else {
                for (int c = 0; c < 3; ++c) {
                    // A linear congruential generator that relies on unsigned wrap-around. The top
                    // byte is taken because the low bits of such a generator repeat after short
                    // periods.
                    seed = seed * 1664525u + 1013904223u;
                    pixel[c] = static_cast<std::uint8_t>(seed >> 24);
                }
            }
            // It changes along the row, so a conversion that let it into its result would miss the
            // reference.
            pixel[3] = static_cast<std::uint8_t>(x * 5);  // the fourth byte means nothing
        }
    }
    return p;
}

// Distances from the reference in 8-bit levels. While compare runs, the two means hold sums; they
// are divided at its end.
struct Errors {
    double lumaMean = 0;
    double lumaMax = 0;
    double chromaMean = 0;
    double chromaMax = 0;
};

Errors compare(Picture& picture, const Frame& frame) {
    const int width = picture.picture.width;
    const int height = picture.picture.height;
    Errors errors;
    const auto channel = [](const std::uint8_t* pixel, int c) { return pixel[c] / 255.0; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = picture.at(x, y);
            // Memory holds blue, green, red, so the indices run backwards to give red first.
            const double expected = referenceColour(channel(pixel, 2), channel(pixel, 1), channel(pixel, 0)).y;
            const double error = std::abs(frame.sample(0, x, y) - expected);
            errors.lumaMean += error;
            errors.lumaMax = std::max(errors.lumaMax, error);
        }
    }
    // Width and height have to be even here: the halves round down, and an odd last row or column
    // would go unjudged.
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            double rgb[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* pixel = picture.at(2 * x + dx, 2 * y + dy);
                    // Each of the four pixels adds a quarter, and 2 - c turns the blue-first bytes
                    // into red, green, blue.
                    for (int c = 0; c < 3; ++c) rgb[c] += channel(pixel, 2 - c) / 4;
                }
            }
            const Yuv expected = referenceColour(rgb[0], rgb[1], rgb[2]);
            for (const double error : {std::abs(frame.sample(1, x, y) - expected.u),
                                       std::abs(frame.sample(2, x, y) - expected.v)}) {
                // U and V of a block count half each, so that the division by the number of blocks
                // below gives the mean of both planes.
                errors.chromaMean += error / 2;
                errors.chromaMax = std::max(errors.chromaMax, error);
            }
        }
    }
    errors.lumaMean /= width * height;
    errors.chromaMean /= (width / 2) * (height / 2);
    return errors;
}

class PictureConverterTest : public ::testing::TestWithParam<PictureConverter::Method> {};

TEST_P(PictureConverterTest, MatchesTheReferenceConversionInEveryBand) {
    struct Case {
        int width;
        int height;
        int bands;
        std::size_t padding;
    };
    // Unequal bands (50 rows in three), rows of a width that the vectorised
    // rows do not divide and with unused bytes at their end, and a full-size
    // picture.
    for (const Case c : {Case{64, 48, 1, 0}, Case{96, 50, 3, 0}, Case{130, 64, 2, 24}, Case{1920, 1080, 2, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " in " << c.bands << " bands");
        Picture picture = testPicture(c.width, c.height, c.padding);
        Frame frame(c.width, c.height);
        PictureConverter converter(c.width, c.height, c.bands, GetParam());
        for (int round = 0; round < 2; ++round) {  // the workers serve picture after picture
            converter.convert(picture.picture, frame.get());
            const Errors errors = compare(picture, frame);
            // Exact up to rounding: half a level on average, one at most.
            EXPECT_LT(errors.lumaMean, 0.3);
            // Rounding to the nearest level is off by about 0.25 on average, so a limit of 0.3
            // leaves little room for a steady bias, while 1.0 lets a single sample fall on the
            // neighbouring level.
            EXPECT_LE(errors.lumaMax, 1.0);
            EXPECT_LT(errors.chromaMean, 0.3);
            EXPECT_LE(errors.chromaMax, 1.0);
        }
    }
}

TEST_P(PictureConverterTest, SolidColoursGetTheirVideoRangeValues) {
    struct Case {
        std::uint8_t b, g, r;
        int y, u, v;
    };
    // Blue comes first, so {0, 0, 255} is red: y = 16 + 219 * 0.2126 = 62.6, u = 128 - 25.7 =
    // 102.3 and v = 240, rounded. The numbers are written out and do not depend on
    // referenceColour.
    const Case cases[] = {
        {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {0, 0, 255, 63, 102, 240},
        {0, 255, 0, 173, 42, 26},       {255, 0, 0, 32, 240, 118},
    };
    // One converter and one frame serve all the colours, so samples left over from the colour
    // before would show.
    PictureConverter converter(32, 32, 2, GetParam());
    Frame frame(32, 32);
    for (const Case& c : cases) {
        Picture picture(32, 32, 0);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                std::uint8_t* pixel = picture.at(x, y);
                pixel[0] = c.b;
                pixel[1] = c.g;
                pixel[2] = c.r;
                pixel[3] = 0;
            }
        }
        converter.convert(picture.picture, frame.get());
        // Opposite corners, one in the first row and one in the last, so that both bands are
        // looked at. Pixel 31 belongs to chroma sample 15, the last one.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{31, 31}}) {
            EXPECT_NEAR(frame.sample(0, x, y), c.y, 1) << int{c.r} << "," << int{c.g} << "," << int{c.b};
            EXPECT_NEAR(frame.sample(1, x / 2, y / 2), c.u, 1) << int{c.r} << "," << int{c.g} << "," << int{c.b};
            EXPECT_NEAR(frame.sample(2, x / 2, y / 2), c.v, 1) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        }
    }
}

TEST_P(PictureConverterTest, EveryBandOfEveryPictureIsConvertedWhoeverTakesIt) {
    // Picture after picture alternating between two, in more bands than there
    // are cores: each band is converted by its worker or, when the worker has
    // not started yet, by the caller, and either way from the right picture.
    const int width = 96;
    const int height = 128;
    Picture first = testPicture(width, height, 0);
    Picture second = testPicture(width, height, 8);
    for (int y = 0; y < height; ++y) {
        // Swapping blue and red makes the second picture differ from the first, which has the same
        // noise. Its rows are also longer, 392 bytes instead of 384, so a stride kept from the
        // picture before would show too.
        for (int x = 0; x < width; ++x) std::swap(second.at(x, y)[0], second.at(x, y)[2]);
    }
    PictureConverter banded(width, height, 8, GetParam());
    Frame expected[2] = {Frame(width, height), Frame(width, height)};
    {
        // The same bands, each picture once into a frame of its own.
        PictureConverter reference(width, height, 8, GetParam());
        reference.convert(first.picture, expected[0].get());
        reference.convert(second.picture, expected[1].get());
    }
    Frame frame(width, height);
    for (int round = 0; round < 300; ++round) {
        const int which = round % 2;
        // The samples are read right after this call, so convert must have finished every band
        // when it returns. The frame still holds the other picture, which gives away a band that
        // was left out.
        banded.convert((which == 0 ? first : second).picture, frame.get());
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? height : height / 2;
            const int columns = plane == 0 ? width : width / 2;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    // Equality is exact because both converters use the same method and number of
                    // bands. FAIL leaves the test at the first difference.
                    if (frame.sample(plane, x, y) != expected[which].sample(plane, x, y))
                        FAIL() << "round " << round << ", plane " << plane << ", row " << y << ", column " << x;
                }
            }
        }
    }
}

TEST_P(PictureConverterTest, RefusesPicturesOfAnotherSizeOrMalformed) {
    PictureConverter converter(64, 48, 2, GetParam());
    Frame frame(64, 48);
    Picture narrow = testPicture(64, 48, 0);
    // A row of 64 pixels needs 256 bytes.
    narrow.picture.bytesPerRow = 100;
    Picture empty = testPicture(64, 48, 0);
    empty.picture.pixels = nullptr;
    for (const VideoPicture& refused : {testPicture(66, 48, 0).picture, testPicture(64, 46, 0).picture,
                                        narrow.picture, empty.picture}) {
        try {
            converter.convert(refused, frame.get());
            // This records the failure without leaving the loop, so the remaining pictures are
            // tried as well.
            ADD_FAILURE() << "converted " << refused.width << " x " << refused.height;
        } catch (const VideoCompressorError& error) {
            EXPECT_EQ(error.stage(), VideoCompressorError::Stage::encode);
        }
    }
    // The converter goes on.
    Picture good = testPicture(64, 48, 0);
    converter.convert(good.picture, frame.get());
    EXPECT_LE(compare(good, frame).lumaMax, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Methods, PictureConverterTest,
                         ::testing::Values(PictureConverter::Method::fastest, PictureConverter::Method::libswscale),
                         [](const auto& param) {
                             // Names in place of the default numbers. GoogleTest accepts only
                             // letters, digits and underscores in them.
                             return param.param == PictureConverter::Method::fastest ? "Fastest" : "Libswscale";
                         });

}  // namespace
}  // namespace orvia::ffmpeg
