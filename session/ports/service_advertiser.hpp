#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvia {

// A DNS-SD service as the host announces it on the local network.
struct ServiceDescription {
    std::string type;      // "_orvia._tcp"
    std::string instance;  // the instance name
    std::uint16_t port = 0;
    // TXT record entries in order, each "key=value" on the wire.
    std::vector<std::pair<std::string, std::string>> txt;

    bool operator==(const ServiceDescription&) const = default;
};

// Announces one service on the local network in the default domain. Called on
// the main executor.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    // Starts announcing `service`, replacing whatever was announced before.
    virtual void advertise(const ServiceDescription& service) = 0;

    // Withdraws the announcement. Harmless when nothing is announced.
    virtual void stop() = 0;
};

}  // namespace orvia
