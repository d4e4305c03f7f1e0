#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/json.hpp"

namespace orvia {

// One paired phone as the Mac stores it; the list of them is a JSON array
// under the keychain account "peers".
struct PeerRecord {
    std::string pin;   // the phone's certificate pin
    std::string name;  // the phone's name
    std::string host;  // a network address; may be empty
    std::uint16_t port = 0;
    std::optional<bool> requiresPairing;  // never set by the Mac

    PeerRecord() = default;
    // Cuts `name` to its first 128 characters; `requiresPairing` stays absent.
    // Decoding keeps names whole.
    PeerRecord(std::string pin, std::string name, std::string host, std::uint16_t port);

    bool operator==(const PeerRecord&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("pin", &PeerRecord::pin), json::field("name", &PeerRecord::name),
                          json::field("host", &PeerRecord::host), json::field("port", &PeerRecord::port),
                          json::field("requiresPairing", &PeerRecord::requiresPairing)};
    }
};

}  // namespace orvia
