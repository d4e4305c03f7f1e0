/*
 * Cuts the picture into bands at construction and converts one picture per round. convert
 * publishes the picture and frame under the mutex and raises round_; a band behind a worker is
 * then claimed by writing that round into claimed_, by its worker or by the caller. pending_
 * counts the worker bands still unfinished, and convert waits for it to reach zero before it
 * returns. That wait matters, because workers use the caller's picture and frame outside the lock.
 * The first band has no worker and needs no claim.
 */
#include "platform/ffmpeg/picture_converter.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg/bt709_rows.hpp"
#include "screen/encoder/video_compressor.hpp"

namespace orvia::ffmpeg {
namespace {

using Stage = VideoCompressorError::Stage;

// For libswscale: chroma is read at full width (its vectorised path; without
// it the horizontal halving runs in scalar code) and reduced by the area
// filter, which at 2:1 averages each 2 x 2 block exactly and keeps bands
// independent.
constexpr int conversionFlags = SWS_AREA | SWS_FULL_CHR_H_INP;

}  // namespace

PictureConverter::PictureConverter(int width, int height, int bands, Method method)
    : width_(width), height_(height) {
    // The row functions take two rows at a time and halve both directions for chroma, so an odd
    // width or height rules them out.
    const bool ourRows =
        method == Method::fastest && bt709::available() && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
    // Bands start on even rows, so that each covers whole chroma rows.
    const int count = std::clamp(bands, 1, std::max(1, height / 16));
    // Each band begins where the previous one ended, and the last runs to the full height, so no
    // row is lost to rounding. With height 100 and 3 bands the cuts are 33 rounded down to 32,
    // then 66, then 100: bands of 32, 34 and 34 rows.
    int top = 0;
    for (int i = 0; i < count; ++i) {
        const int bottom = i + 1 == count ? height : (height * (i + 1) / count) & ~1;
        Band band{nullptr, top, bottom - top};
        top = bottom;
        // An empty context is the mark by which convertBand chooses the vectorised rows.
        if (ourRows) {
            bands_.push_back(std::move(band));
            continue;
        }
        // Each band gets a context of its own, sized as if the band were a whole picture, because
        // threads cannot share one context at the same time.
        band.context.reset(sws_getContext(width, band.rows, AV_PIX_FMT_BGR0, width, band.rows, AV_PIX_FMT_YUV420P,
                                          conversionFlags, nullptr, nullptr, nullptr));
        if (!band.context) throw VideoCompressorError(Stage::prepare, AVERROR(EINVAL), "no picture converter");
        // Full-range RGB in, BT.709 video-range YUV out.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 marks the source as full range and the first 0 the target as video range.
        // Brightness stays at 0, and 1 << 16 is 1.0 in fixed point for contrast and saturation.
        sws_setColorspaceDetails(band.context.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        bands_.push_back(std::move(band));
    }
    // Sized before any thread starts, since workers index it. The first round is 1, so 0 means not
    // yet claimed.
    claimed_.assign(bands_.size(), 0);
    // Stopping at the first failure keeps the workers on bands 1 to workers_.size() without a gap,
    // which convert relies on to find the bands left over.
    for (std::size_t i = 1; i < bands_.size(); ++i) {
        try {
            workers_.emplace_back([this, i] { work(i); });
        } catch (const std::exception&) {
            break;  // no thread to spare: the caller converts the rest
        }
    }
}

PictureConverter::~PictureConverter() {
    {
        // Set under the lock so that a worker between its check and its sleep cannot miss the
        // wake-up.
        std::lock_guard held(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

bool PictureConverter::convertBand(const Band& band, const VideoPicture& picture, AVFrame* frame) const {
    if (!band.context) {
        // Band tops and heights are even on this path, so row + 1 stays inside the band. Row 32
        // fills chroma row 16.
        for (int row = band.top; row < band.top + band.rows; row += 2) {
            bt709::convertRowPair(picture.pixels.get() + picture.bytesPerRow * static_cast<std::size_t>(row),
                                  picture.bytesPerRow, width_, frame->data[0] + frame->linesize[0] * row,
                                  frame->data[0] + frame->linesize[0] * (row + 1),
                                  frame->data[1] + frame->linesize[1] * (row / 2),
                                  frame->data[2] + frame->linesize[2] * (row / 2));
        }
        return true;
    }
    const std::uint8_t* source[4] = {picture.pixels.get() + picture.bytesPerRow * static_cast<std::size_t>(band.top),
                                     nullptr, nullptr, nullptr};
    const int sourceStride[4] = {static_cast<int>(picture.bytesPerRow), 0, 0, 0};
    std::uint8_t* target[4] = {frame->data[0] + frame->linesize[0] * band.top,
                               frame->data[1] + frame->linesize[1] * (band.top / 2),
                               frame->data[2] + frame->linesize[2] * (band.top / 2), nullptr};
    // The context sees the band as a full picture starting at row 0, so success means exactly
    // band.rows rows written.
    return sws_scale(band.context.get(), source, sourceStride, 0, band.rows, target, frame->linesize) == band.rows;
}

void PictureConverter::work(std::size_t band) {
    std::uint64_t done = 0;
    std::unique_lock held(mutex_);
    for (;;) {
        // Comparing rounds, rather than trusting the notification, covers spurious wake-ups and a
        // round that began while this worker was busy.
        started_.wait(held, [&] { return stopping_ || round_ != done; });
        if (stopping_) return;
        done = round_;
        // pending_ is left alone here: the caller lowered it when it took the band.
        if (claimed_[band] == round_) continue;  // the caller took it
        claimed_[band] = round_;
        const VideoPicture* picture = picture_;
        AVFrame* frame = frame_;
        held.unlock();
        const bool converted = convertBand(bands_[band], *picture, frame);
        held.lock();
        failed_ = failed_ || !converted;
        if (--pending_ == 0) finished_.notify_one();
    }
}

void PictureConverter::convert(const VideoPicture& picture, AVFrame* frame) {
    if (!picture.isWellFormed() || picture.width != width_ || picture.height != height_ ||
        picture.bytesPerRow > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw VideoCompressorError(Stage::encode, AVERROR(EINVAL), "picture of another size or malformed");

    if (!workers_.empty()) {
        std::lock_guard held(mutex_);
        picture_ = &picture;
        frame_ = frame;
        failed_ = false;
        // Set in the same locked section as the new round, so a worker never counts down from an
        // old value.
        pending_ = workers_.size();
        ++round_;
        started_.notify_all();
    }
    bool converted = convertBand(bands_[0], picture, frame);
    // The conversion stands left of && so that it runs even after an earlier band failed.
    for (std::size_t i = workers_.size() + 1; i < bands_.size(); ++i)
        converted = convertBand(bands_[i], picture, frame) && converted;
    if (!workers_.empty()) {
        // A band whose worker has not started yet (its thread not scheduled,
        // on cores busy with other work) is converted here rather than waited
        // for; only bands already under way are waited for.
        std::vector<std::size_t> mine;
        {
            // Claims are made in one locked pass and converted after it, so workers can report
            // meanwhile. With three workers and only band 1 under way, the caller takes bands 2
            // and 3.
            std::lock_guard held(mutex_);
            for (std::size_t i = 1; i <= workers_.size(); ++i) {
                if (claimed_[i] == round_) continue;
                claimed_[i] = round_;
                --pending_;
                mine.push_back(i);
            }
        }
        for (std::size_t i : mine) converted = convertBand(bands_[i], picture, frame) && converted;
        std::unique_lock held(mutex_);
        // Waits even after a failure, since throwing earlier would leave workers writing into the
        // caller's frame.
        finished_.wait(held, [&] { return pending_ == 0; });
        converted = converted && !failed_;
    }
    if (!converted) throw VideoCompressorError(Stage::encode, AVERROR(EINVAL), "picture conversion failed");
}

}  // namespace orvia::ffmpeg
