#pragma once
#include <cstdint>

#include "files/library/file_thumbnailer.hpp"

namespace orvia {

// Thumbnails of pictures through Qt's image readers: JPEG, PNG, GIF, BMP,
// WebP and TIFF; other files give none.
//
// The phone can put any file into Downloads and then ask for its preview,
// so a picture is judged by its header before it is decoded: more than
// `maximumPixels` pixels gives no thumbnail, and Qt's allocation limit
// bounds what a lying header can still make it allocate. A picture that is
// cut short or damaged gives none rather than a half-grey one. A picture no
// longer wanted stops being read from the file at once.
//
// Reentrant: uses no application object; one call at a time per object.
class QtFileThumbnailer final : public FileThumbnailer {
public:
    // 40 megapixels: the largest photos of phones and cameras, at most 160 MB
    // of 32-bit pixels while decoding.
    static constexpr std::int64_t maximumPixels = 40'000'000;
    // Qt's own bound on one image's memory, in megabytes, process-wide.
    static constexpr int allocationLimitMegabytes = 192;

    QtFileThumbnailer();

    std::optional<Bytes> jpegThumbnail(int fd, int side, double quality,
                                       const std::function<bool()>& stopped) override;
};

}  // namespace orvia
