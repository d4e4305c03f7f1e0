#pragma once
#include <cstddef>
#include <cstdint>

namespace orvia::ffmpeg {

// BGRA rows to BT.709 video-range 4:2:0 planes in one pass, in fixed point
// with 15-bit coefficients: luma of every pixel, chroma of the average of
// each 2 x 2 block, each within rounding of the exact value. libswscale has
// no vectorised path for this conversion that reads each pixel once (its
// generic path takes several passes over every row), and no other library
// offers BT.709 for RGB input; this one runs AVX2 code where the processor
// has it.
namespace bt709 {

// Whether the processor runs the vectorised rows; the converter uses
// libswscale otherwise.
bool available();

// Converts the row pair `top`, `top + bytesPerRow` of `width` pixels (even)
// into two luma rows and one row each of U and V (`width / 2` samples).
void convertRowPair(const std::uint8_t* top, std::size_t bytesPerRow, int width, std::uint8_t* lumaTop,
                    std::uint8_t* lumaBottom, std::uint8_t* u, std::uint8_t* v);

}  // namespace bt709
}  // namespace orvia::ffmpeg
