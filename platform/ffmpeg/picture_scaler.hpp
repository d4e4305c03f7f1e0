#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/ffmpeg/ffmpeg_handles.hpp"

namespace orvia::ffmpeg {

// Scales 32-bit BGRX pictures from one size to another with libswscale
// (bilinear). One picture at a time; not thread-safe.
class PictureScaler {
public:
    // Throws std::runtime_error when libswscale refuses the sizes.
    PictureScaler(int sourceWidth, int sourceHeight, int width, int height);
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    void scale(const std::uint8_t* source, std::size_t sourceBytesPerRow, std::uint8_t* target,
               std::size_t targetBytesPerRow) const;

    int sourceWidth() const { return sourceWidth_; }
    int sourceHeight() const { return sourceHeight_; }

private:
    int sourceWidth_;
    int sourceHeight_;
    ScaleContextHandle context_;
};

}  // namespace orvia::ffmpeg
