/*
 * Moves the pin and host into the record unchecked, while the name passes through `displayName`
 * first.
 */
#include "core/records/peer_record.hpp"

#include <utility>

#include "core/records/display_name.hpp"

namespace orvia {

PeerRecord::PeerRecord(std::string pin, std::string name, std::string host, std::uint16_t port)
    : pin(std::move(pin)), name(displayName(name)), host(std::move(host)), port(port) {}

}  // namespace orvia
