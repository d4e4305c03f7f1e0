#pragma once
#include <functional>
#include <optional>

#include "base/bytes.hpp"

namespace orvia {

// Small pictures of files for the phone's previews.
class FileThumbnailer {
public:
    virtual ~FileThumbnailer() = default;
    // A JPEG of the open file `fd` that fits inside `side` × `side` pixels
    // (never enlarged), at `quality` from 0 to 1; none when the file gives no
    // picture. Reads from the descriptor's current position and never closes
    // it. `stopped` answers true once the picture is no longer wanted (it may
    // be asked from this thread while another thread decides); the work then
    // ends at its next read of the file or sooner, with none. May block;
    // called off the main executor, one call at a time.
    virtual std::optional<Bytes> jpegThumbnail(int fd, int side, double quality,
                                               const std::function<bool()>& stopped) = 0;
};

}  // namespace orvia
