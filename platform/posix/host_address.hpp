#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvia {

// One entry of the system's interface list.
struct InterfaceEntry {
    std::string name;
    unsigned int flags = 0;           // IFF_* flags
    std::optional<std::string> ipv4;  // numeric IPv4 address; absent for other families
};

// The interface that carries the IPv4 default route in the text of
// /proc/net/route (the one with the lowest metric when there are several).
std::optional<std::string> defaultRouteInterface(std::string_view routeTable);

// The first IPv4 address of an interface that is up and not a loopback,
// taken from the default-route interface when that one has such an address.
std::optional<std::string> chooseInterfaceAddress(const std::vector<InterfaceEntry>& entries,
                                                  const std::optional<std::string>& defaultInterface);

// The host's address for pairing invitations: "localhost" when the interface
// list is unavailable or empty; else the chosen address; else the host name;
// else "localhost".
std::string hostAddressFrom(const std::optional<std::vector<InterfaceEntry>>& entries,
                            const std::optional<std::string>& defaultInterface,
                            const std::optional<std::string>& hostName);

// The same from getifaddrs, /proc/net/route and gethostname.
std::string localHostAddress();

}  // namespace orvia
