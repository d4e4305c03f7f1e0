#pragma once
#include <vector>

#include "screen/encoder/video_picture.hpp"

struct AVFrame;
struct SwsContext;

namespace orvia::ffmpeg {

// Converts captured BGRA pictures to the encoders' 4:2:0 planes (BT.709, video
// range) with libswscale. The picture is cut into horizontal bands that are
// converted at the same time, one a thread, since a single thread would spend
// a good part of a frame's time at 60 frames per second on large pictures.
class PictureConverter {
public:
    // Throws VideoCompressorError (prepare) when libswscale refuses the sizes.
    PictureConverter(int width, int height, int bands);
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Fills the YUV420P `frame` from `picture`, which must have the
    // converter's size. Throws VideoCompressorError (encode) otherwise.
    void convert(const VideoPicture& picture, AVFrame* frame) const;

private:
    struct Band {
        SwsContext* context = nullptr;
        int top = 0;  // first row, even
        int rows = 0;
    };
    int width_;
    int height_;
    std::vector<Band> bands_;
};

}  // namespace orvia::ffmpeg
