/*
 * Converts the record of a silenced output to JSON and back. Writing checks nothing; reading
 * checks the types first, then the selector, then the ranges, because the range allowed for the
 * two values depends on the control. The list reader passes each entry through the single-record
 * reader, so both accept the same records.
 */
#include "services/utilities/phone_route.hpp"

#include <cmath>

namespace orvia {

namespace {

// Both ends of the volume range are allowed, which an applied volume of 0 needs; a mute of 0.5 is
// refused.
bool holds(AudioControl control, double value) {
    if (!std::isfinite(value)) return false;
    if (control == AudioControl::mute) return value == 0 || value == 1;
    return value >= 0 && value <= maximumVolumeLevel;
}

}  // namespace

nlohmann::json StoredPhoneRoute::json() const {
    nlohmann::json value{{"uid", uid},
                         {"selector", selector == AudioControl::mute ? muteSelector : volumeSelector},
                         {"before", before},
                         {"applied", applied}};
    // An empty array must not be written: fromJSON would refuse the whole record for it.
    if (!channels.empty()) value["channels"] = channels;
    return value;
}

std::vector<StoredPhoneRoute> StoredPhoneRoute::listFromJSON(const nlohmann::json& value) {
    std::vector<StoredPhoneRoute> routes;
    if (!value.is_array()) return routes;
    for (const auto& entry : value) {
        // A bad entry is dropped alone and the others keep their order.
        if (auto route = fromJSON(entry)) routes.push_back(std::move(*route));
    }
    return routes;
}

std::optional<StoredPhoneRoute> StoredPhoneRoute::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto uid = value.find("uid");
    const auto selector = value.find("selector");
    const auto before = value.find("before");
    const auto applied = value.find("applied");
    if (uid == value.end() || !uid->is_string()) return std::nullopt;
    if (selector == value.end() || !selector->is_number_integer()) return std::nullopt;
    if (before == value.end() || !before->is_number()) return std::nullopt;
    if (applied == value.end() || !applied->is_number()) return std::nullopt;

    StoredPhoneRoute route;
    route.uid = uid->get<std::string>();
    // Read as 64 bits so that a code too large for 32 cannot wrap into a match: 6281981037 would
    // become 1987013741, the volume's.
    const auto code = selector->get<std::int64_t>();
    if (code == volumeSelector) {
        route.selector = AudioControl::volume;
    } else if (code == muteSelector) {
        route.selector = AudioControl::mute;
    } else {
        return std::nullopt;
    }
    route.before = before->get<double>();
    route.applied = applied->get<double>();
    if (!holds(route.selector, route.before) || !holds(route.selector, route.applied)) return std::nullopt;
    if (const auto channels = value.find("channels"); channels != value.end()) {
        // Bad channels refuse the whole record instead of falling back to the level alone; a mute
        // record may not have any.
        if (route.selector != AudioControl::volume || !channels->is_array() || channels->empty() ||
            channels->size() > maximumVolumeChannels) {
            return std::nullopt;
        }
        for (const auto& level : *channels) {
            if (!level.is_number() || !holds(AudioControl::volume, level.get<double>())) return std::nullopt;
            route.channels.push_back(level.get<double>());
        }
    }
    return route;
}

}  // namespace orvia
