/*
 * Passes every format until a selection is expected, then refuses those without its id.
 */
#include "core/records/screen_selection.hpp"

namespace orvia {

bool SourcePictureGate::accepts(const VideoFormat& format) const {
    if (!requestID) return true;
    return format.selectionID && *format.selectionID == *requestID;
}

}  // namespace orvia
