#pragma once
#include <optional>
#include <string>

#include "core/records/peer_record.hpp"

namespace orvia {

// A Mac that the phone found through the Mac's Bonjour advertisement (instance
// name, TXT keys "name" and "pin"). Not encoded.
struct DiscoveredMac {
    std::string name;                // at most 128 characters
    std::optional<std::string> pin;  // lower case, exactly 64 hexadecimal digits
    std::string serviceName;         // the service instance name, unchanged

    DiscoveredMac(std::string serviceName, const std::optional<std::string>& advertisedName,
                  const std::optional<std::string>& advertisedPin);

    // `pin` when present, else "legacy:" followed by `serviceName`.
    std::string id() const;

    // By pin when this Mac has one, else by its service name against the
    // peer's name.
    bool matches(const PeerRecord& peer) const;

    bool operator==(const DiscoveredMac&) const = default;
};

}  // namespace orvia
