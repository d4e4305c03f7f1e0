#pragma once
#include <optional>
#include <string>
#include <tuple>

#include "base/uuid.hpp"
#include "core/json/json.hpp"
#include "core/records/screen_video_format.hpp"

namespace orvia {

// The body of `selectSource` (phone to Mac). The Mac echoes `requestID` as the
// `selectionID` of the first format of the new source, or as the failure's
// `requestID` when the source cannot be shown.
struct SourceSelection {
    std::string id;  // a capture source id
    std::optional<Uuid> requestID;

    bool operator==(const SourceSelection&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &SourceSelection::id),
                          json::field("requestID", &SourceSelection::requestID)};
    }
};

// The phone's filter that keeps pictures of a previous source off the screen:
// once it expects a selection, only formats answering that selection pass.
struct SourcePictureGate {
    std::optional<Uuid> requestID;  // the selection waited for; none when absent

    void expect(const Uuid& id) { requestID = id; }
    bool accepts(const VideoFormat& format) const;
};

}  // namespace orvia
