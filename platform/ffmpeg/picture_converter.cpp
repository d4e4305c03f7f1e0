#include "platform/ffmpeg/picture_converter.hpp"

#include <algorithm>
#include <future>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "screen/encoder/video_compressor.hpp"

namespace orvia::ffmpeg {
namespace {

using Stage = VideoCompressorError::Stage;

}  // namespace

PictureConverter::PictureConverter(int width, int height, int bands) : width_(width), height_(height) {
    // Bands start on even rows, so that each covers whole chroma rows.
    const int count = std::clamp(bands, 1, std::max(1, height / 16));
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    int top = 0;
    for (int i = 0; i < count; ++i) {
        const int bottom = i + 1 == count ? height : (height * (i + 1) / count) & ~1;
        Band band{nullptr, top, bottom - top};
        band.context = sws_getContext(width, band.rows, AV_PIX_FMT_BGR0, width, band.rows, AV_PIX_FMT_YUV420P,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (band.context == nullptr) {
            for (Band& made : bands_) sws_freeContext(made.context);
            throw VideoCompressorError(Stage::prepare, AVERROR(EINVAL), "no picture converter");
        }
        // Full-range RGB in, BT.709 video-range YUV out.
        sws_setColorspaceDetails(band.context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        bands_.push_back(band);
        top = bottom;
    }
}

PictureConverter::~PictureConverter() {
    for (Band& band : bands_) sws_freeContext(band.context);
}

void PictureConverter::convert(const VideoPicture& picture, AVFrame* frame) const {
    if (!picture.isWellFormed() || picture.width != width_ || picture.height != height_)
        throw VideoCompressorError(Stage::encode, AVERROR(EINVAL), "picture of another size or malformed");

    const auto convertBand = [&](const Band& band) {
        const std::uint8_t* source[4] = {picture.pixels.get() + picture.bytesPerRow * static_cast<std::size_t>(band.top),
                                         nullptr, nullptr, nullptr};
        const int sourceStride[4] = {static_cast<int>(picture.bytesPerRow), 0, 0, 0};
        std::uint8_t* target[4] = {frame->data[0] + frame->linesize[0] * band.top,
                                   frame->data[1] + frame->linesize[1] * (band.top / 2),
                                   frame->data[2] + frame->linesize[2] * (band.top / 2), nullptr};
        return sws_scale(band.context, source, sourceStride, 0, band.rows, target, frame->linesize) == band.rows;
    };
    std::vector<std::future<bool>> others;
    bool converted = true;
    for (std::size_t i = 1; i < bands_.size(); ++i) {
        try {
            others.push_back(std::async(std::launch::async, convertBand, std::cref(bands_[i])));
        } catch (const std::system_error&) {
            converted = convertBand(bands_[i]) && converted;  // no thread to spare: convert it here
        }
    }
    converted = convertBand(bands_[0]) && converted;
    for (auto& other : others) converted = other.get() && converted;
    if (!converted) throw VideoCompressorError(Stage::encode, AVERROR(EINVAL), "picture conversion failed");
}

}  // namespace orvia::ffmpeg
