/*
 * Works out one address for this host from the interface list, the routing table and the host
 * name. localHostAddress gathers the three from the system and hands them to hostAddressFrom,
 * while the choosing functions work on their arguments alone. A source that cannot be read arrives
 * as an absent value.
 */
#include "platform/posix/host_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "platform/posix/host_name.hpp"

namespace orvia {

std::optional<std::string> defaultRouteInterface(std::string_view routeTable) {
    constexpr unsigned long routeUp = 0x1;  // RTF_UP
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // the header
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned long flags = 0, refs = 0, use = 0, metric = 0;
        // Flags are hexadecimal but the counters and the metric are decimal, and std::hex stays in
        // force until std::dec undoes it. A blank or short line fails to parse and is skipped.
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >> use >> metric >>
              mask))
            continue;
        // A zero destination with a zero mask matches every address, which is what makes a route
        // the default one.
        if (destination != "00000000" || mask != "00000000" || !(flags & routeUp)) continue;
        // With metrics 600 and then 100 the second route wins; on a tie the earlier line stays.
        if (!best || metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<std::string> chooseInterfaceAddress(const std::vector<InterfaceEntry>& entries,
                                                  const std::optional<std::string>& defaultInterface) {
    const InterfaceEntry* first = nullptr;
    for (const auto& entry : entries) {
        if (!entry.ipv4 || !(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK)) continue;
        // Given usable eth0 and then wlan0, a default of wlan0 returns wlan0's address; with no
        // default, or one without a usable address, eth0's is taken after the loop.
        if (defaultInterface && entry.name == *defaultInterface) return entry.ipv4;
        if (!first) first = &entry;
    }
    if (first) return first->ipv4;
    return std::nullopt;
}

std::string hostAddressFrom(const std::optional<std::vector<InterfaceEntry>>& entries,
                            const std::optional<std::string>& defaultInterface,
                            const std::optional<std::string>& hostName) {
    // An empty list skips the host name altogether, whereas a list holding only a loopback goes on
    // to try it.
    if (!entries || entries->empty()) return "localhost";
    if (auto address = chooseInterfaceAddress(*entries, defaultInterface)) return *address;
    if (hostName && !hostName->empty()) return *hostName;
    return "localhost";
}

namespace {

std::optional<std::vector<InterfaceEntry>> interfaceEntries() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    // Frees the list on every way out; the entries hold their own copies of the strings.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<InterfaceEntry> entries;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        InterfaceEntry entry{item->ifa_name ? item->ifa_name : "", item->ifa_flags, std::nullopt};
        // An interface may come without an address, so the pointer is checked before its family is
        // read.
        if (item->ifa_addr && item->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) entry.ipv4 = text;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> readDefaultRouteInterface() {
    std::ifstream file("/proc/net/route");
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return defaultRouteInterface(text.str());
}

}  // namespace

std::string localHostAddress() {
    return hostAddressFrom(interfaceEntries(), readDefaultRouteInterface(), systemHostName());
}

}  // namespace orvia
