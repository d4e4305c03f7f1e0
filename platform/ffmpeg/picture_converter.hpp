#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ffmpeg/ffmpeg_handles.hpp"
#include "screen/encoder/video_picture.hpp"

namespace orvia::ffmpeg {

// Converts captured BGRA pictures to the encoders' 4:2:0 planes (BT.709, video
// range): luma from every pixel, chroma from the average of each 2 x 2 block.
// Pictures of even sizes go through our vectorised rows where the processor
// runs them, all others through libswscale. The picture is cut into
// horizontal bands that are converted at the same time, since a single thread
// would spend a good part of a frame's time at 60 frames per second on large
// pictures: the caller's thread converts the first band, and one worker thread
// per further band, started with the converter and ended with it, converts
// the others. A band is claimed by whoever comes to it first: the caller never
// waits for a band whose worker has not started, it converts it itself.
class PictureConverter {
public:
    enum class Method {
        fastest,     // the vectorised rows where they apply, libswscale otherwise
        libswscale,  // libswscale always
    };

    // Throws VideoCompressorError (prepare) when libswscale refuses the sizes.
    // Bands for which no thread can be started are converted by the caller.
    PictureConverter(int width, int height, int bands, Method method = Method::fastest);
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Fills the YUV420P `frame` from `picture`, which must have the
    // converter's size. Throws VideoCompressorError (encode) otherwise. One
    // call at a time.
    void convert(const VideoPicture& picture, AVFrame* frame);

private:
    struct Band {
        ScaleContextHandle context;  // none: our rows convert the band
        int top = 0;  // first row, even
        int rows = 0;
    };

    bool convertBand(const Band& band, const VideoPicture& picture, AVFrame* frame) const;
    void work(std::size_t band);

    int width_;
    int height_;
    std::vector<Band> bands_;

    // The picture being converted, handed to the workers under `mutex_`.
    std::mutex mutex_;
    std::condition_variable started_;   // a new round, or the end
    std::condition_variable finished_;  // a worker finished its band
    const VideoPicture* picture_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::uint64_t round_ = 0;
    std::size_t pending_ = 0;  // bands claimed by a worker, or not claimed yet, this round
    std::vector<std::uint64_t> claimed_;  // per band: the last round someone took it in
    bool failed_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // worker i converts band i + 1
};

}  // namespace orvia::ffmpeg
