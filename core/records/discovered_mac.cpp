/*
 * Turns advertised text into a Mac record with a usable name and a checked pin, which then decides
 * both identity and peer matching, with the service name as the fallback.
 */
#include "core/records/discovered_mac.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "core/records/display_name.hpp"

namespace orvia {
namespace {

// A malformed pin becomes an absent one, so the Mac is then handled by its service name instead of
// being rejected.
std::optional<std::string> normalizedPin(const std::optional<std::string>& advertised) {
    if (!advertised) return std::nullopt;
    std::string pin = *advertised;
    // Only ASCII letters can lower-case into hexadecimal digits, so an ASCII
    // fold gives the same verdict as a full Unicode one.
    std::transform(pin.begin(), pin.end(), pin.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (pin.size() != 64) return std::nullopt;
    const bool hex = std::all_of(pin.begin(), pin.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!hex) return std::nullopt;
    return pin;
}

}  // namespace

DiscoveredMac::DiscoveredMac(std::string serviceName, const std::optional<std::string>& advertisedName,
                             const std::optional<std::string>& advertisedPin)
    : pin(normalizedPin(advertisedPin)), serviceName(std::move(serviceName)) {
    std::string shown = advertisedName ? unicode::trimWhitespace(*advertisedName) : std::string();
    // `this->` is needed because the parameter of the same name has already been moved from.
    if (shown.empty()) shown = this->serviceName;
    name = displayName(shown);
}

// The colon in the prefix keeps these ids distinct from normalized pins, which hold only
// hexadecimal digits.
std::string DiscoveredMac::id() const { return pin ? *pin : "legacy:" + serviceName; }

bool DiscoveredMac::matches(const PeerRecord& peer) const {
    // A differing pin settles the answer; an equal name does not override it.
    if (pin) return *pin == peer.pin;
    return serviceName == peer.name;
}

}  // namespace orvia
