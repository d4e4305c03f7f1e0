/*
 * Builds the handshake records that carry a device name, cutting it on construction, and settles
 * the video frame rate.
 */
#include "core/records/handshake.hpp"

#include <algorithm>
#include <utility>

#include "core/records/display_name.hpp"

namespace orvia {

// Inside the parentheses `name` is the parameter, which hides the member, so the cut is made from
// the caller's text.
Enrollment::Enrollment(std::string token, std::string name) : token(std::move(token)), name(displayName(name)) {}

Hello::Hello(std::optional<bool> supportsUtilityUpdates, std::optional<std::int64_t> utilityVersion,
             std::optional<bool> utilityOnly, std::string name, std::optional<std::int64_t> maximumFramesPerSecond,
             std::optional<std::vector<VideoCodec>> supportedVideoCodecs, std::optional<bool> supportsSessionHandoff)
    : supportsUtilityUpdates(supportsUtilityUpdates),
      utilityVersion(utilityVersion),
      utilityOnly(utilityOnly),
      name(displayName(name)),
      maximumFramesPerSecond(maximumFramesPerSecond),
      supportedVideoCodecs(std::move(supportedVideoCodecs)),
      supportsSessionHandoff(supportsSessionHandoff) {}

// Goes through the full constructor so that this name is cut as well.
Hello Hello::named(std::string name) {
    return Hello(std::nullopt, std::nullopt, std::nullopt, std::move(name), std::nullopt, std::nullopt, std::nullopt);
}

std::int64_t StreamRate::negotiate(std::int64_t requested, std::int64_t supported) {
    if (requested <= 0 || supported <= 0) return 1;
    // The result stays within 1 to 60: 120 requested with 90 supported gives 60, and 30 with 60
    // gives 30.
    return std::min({requested, supported, std::int64_t{60}});
}

}  // namespace orvia
