/*
 * Holds one libswscale context for a fixed pair of sizes and sends each picture through it in a
 * single full-height call, between buffers the caller owns.
 */
#include "platform/ffmpeg/picture_scaler.hpp"

#include <stdexcept>

extern "C" {
#include <libswscale/swscale.h>
}

namespace orvia::ffmpeg {

PictureScaler::PictureScaler(int sourceWidth, int sourceHeight, int width, int height)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight) {
    context_.reset(sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_BGR0,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!context_) throw std::runtime_error("The picture cannot be scaled to this size.");
}

// The source must hold sourceHeight_ rows, and both row lengths must fit an int, as libswscale
// takes its strides that way.
void PictureScaler::scale(const std::uint8_t* source, std::size_t sourceBytesPerRow, std::uint8_t* target,
                          std::size_t targetBytesPerRow) const {
    // Packed pixels occupy one plane, so the other three slots stay null.
    const std::uint8_t* sources[4] = {source, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {static_cast<int>(sourceBytesPerRow), 0, 0, 0};
    std::uint8_t* targets[4] = {target, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(targetBytesPerRow), 0, 0, 0};
    sws_scale(context_.get(), sources, sourceStrides, 0, sourceHeight_, targets, targetStrides);
}

}  // namespace orvia::ffmpeg
