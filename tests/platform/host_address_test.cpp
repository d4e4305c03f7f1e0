/*
 * Tests how an address for this machine is chosen, and how the texts behind it are parsed: the
 * interface list, the kernel's IPv4 route table and the pretty host name. Nearly all cases hand
 * prepared data to functions that take it as arguments, so the results do not depend on the
 * network of the machine that runs them. One test asks the real machine and can therefore expect
 * no more than a non-empty answer.
 */
#include "platform/posix/host_address.hpp"
#include "platform/posix/host_name.hpp"

#include <net/if.h>

#include <gtest/gtest.h>

namespace orvia {
namespace {

constexpr unsigned up = IFF_UP;
// Marked up as well, so that a loopback entry is passed over for being loopback and not for being
// down.
constexpr unsigned loopback = IFF_UP | IFF_LOOPBACK;

TEST(HostAddressTest, ChoosesTheDefaultRouteInterfaceElseTheFirstUsable) {
    struct Case {
        const char* what;
        std::vector<InterfaceEntry> entries;
        std::optional<std::string> defaultInterface;
        std::optional<std::string> expected;
    };
    // The default interface is a preference, not a condition. With eth0 as default but down (flags
    // 0), the choice moves on to wlan0 and gives 10.0.0.7. An interface can also appear several
    // times, once for each address, so an eth0 entry without IPv4 does not rule out the next eth0
    // entry.
    const Case cases[] = {
        {"loopback only", {{"lo", loopback, "127.0.0.1"}}, std::nullopt, std::nullopt},
        {"first usable",
         {{"lo", loopback, "127.0.0.1"}, {"eth0", up, "192.168.1.5"}, {"wlan0", up, "10.0.0.7"}},
         std::nullopt,
         "192.168.1.5"},
        {"default route wins",
         {{"eth0", up, "192.168.1.5"}, {"wlan0", up, "10.0.0.7"}},
         "wlan0",
         "10.0.0.7"},
        {"down interfaces skipped", {{"eth0", 0, "192.168.1.5"}, {"wlan0", up, "10.0.0.7"}}, "eth0", "10.0.0.7"},
        {"entries without IPv4 skipped",
         {{"eth0", up, std::nullopt}, {"eth0", up, "192.168.1.5"}},
         "eth0",
         "192.168.1.5"},
        {"default route without IPv4 falls back",
         {{"eth0", up, "192.168.1.5"}, {"wg0", up, std::nullopt}},
         "wg0",
         "192.168.1.5"},
        {"first address of the default interface",
         {{"eth0", up, "192.168.1.5"}, {"eth0", up, "192.168.1.6"}},
         "eth0",
         "192.168.1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseInterfaceAddress(c.entries, c.defaultInterface), c.expected) << c.what;
}

TEST(HostAddressTest, FallsBackToHostNameThenLocalhost) {
    const std::vector<InterfaceEntry> onlyLoopback{{"lo", loopback, "127.0.0.1"}};
    EXPECT_EQ(hostAddressFrom(std::nullopt, std::nullopt, "studio"), "localhost");  // list unavailable
    // An empty list counts like an unavailable one. The host name is used only when there are
    // entries and none of them is usable, as with the loopback below.
    EXPECT_EQ(hostAddressFrom(std::vector<InterfaceEntry>{}, std::nullopt, "studio"), "localhost");
    EXPECT_EQ(hostAddressFrom(onlyLoopback, std::nullopt, "studio"), "studio");
    EXPECT_EQ(hostAddressFrom(onlyLoopback, std::nullopt, std::nullopt), "localhost");
    EXPECT_EQ(hostAddressFrom(std::vector<InterfaceEntry>{{"eth0", up, "192.168.1.5"}}, std::nullopt, "studio"),
              "192.168.1.5");
}

TEST(HostAddressTest, ReadsTheDefaultRouteFromTheRouteTable) {
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* what;
        std::string rows;
        std::optional<std::string> expected;
    };
    // The default routes here have an all-zero destination and mask. Flags are hexadecimal bits:
    // 0003 is up plus gateway, while 0002 lacks the up bit and is passed over. In "lowest metric"
    // wlan0 comes first with 600 and still loses to eth0 with 100, so the order of the rows does
    // not decide.
    const Case cases[] = {
        {"none", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt},
        {"one",
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"lowest metric",
         "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"route not up", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", std::nullopt},
        {"malformed row", "eth0\t00000000\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultRouteInterface(header + c.rows), c.expected) << c.what;
    EXPECT_EQ(defaultRouteInterface(""), std::nullopt);
}

TEST(HostAddressTest, LocalAddressIsNeverEmpty) {
    EXPECT_FALSE(localHostAddress().empty());
}

TEST(HostNameTest, ReadsThePrettyHostName) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Values follow shell quoting. In the single-quoted case the '' closes one quoted part and
    // opens the next, so It''s reads as Its; inside double quotes a backslash keeps the quote
    // after it. An empty value counts as no name.
    const Case cases[] = {
        {"", std::nullopt},
        {"CHASSIS=laptop\n", std::nullopt},
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME=\"Ada’s Desk\"\n", "Ada’s Desk"},
        {"PRETTY_HOSTNAME='It''s \"mine\"'", "Its \"mine\""},
        {"PRETTY_HOSTNAME=\"A \\\"quoted\\\" name\"", "A \"quoted\" name"},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(prettyHostName(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace orvia
