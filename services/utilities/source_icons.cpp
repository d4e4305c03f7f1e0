/*
 * Keeps icon ids with their application locations in one bounded map, whether the id was made here
 * or given by the caller.
 */
#include "services/utilities/source_icons.hpp"

#include "base/uuid.hpp"

namespace orvia {

std::optional<std::string> SourceIcons::sourceIconID(const std::string& applicationLocation) {
    for (const auto& [id, location] : icons_) {
        if (location == applicationLocation) return id;
    }
    // Checked after the search, so a full registry still answers for locations it holds.
    if (icons_.size() >= maximumSourceIcons) return std::nullopt;
    auto id = Uuid::random().string();
    icons_[id] = applicationLocation;
    return id;
}

void SourceIcons::addSourceIcon(const std::string& iconID, const std::string& applicationLocation) {
    // When full, an id already held can still get a new location.
    if (icons_.size() >= maximumSourceIcons && !icons_.contains(iconID)) return;
    icons_[iconID] = applicationLocation;
}

std::optional<std::string> SourceIcons::location(const std::string& iconID) const {
    const auto found = icons_.find(iconID);
    if (found == icons_.end()) return std::nullopt;
    return found->second;
}

}  // namespace orvia
