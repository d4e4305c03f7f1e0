/*
 * Checks the description under which the control port is announced: its type, instance name, port
 * and the name and pin entries.
 */
#include "session/control_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvia {
namespace {

const std::string pin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ControlServiceTest, AnnouncesTheControlPortWithNameAndPin) {
    const auto service = controlServiceDescription(pin, std::string("Studio"), 47470);
    EXPECT_EQ(service.type, "_orvia._tcp");
    // The instance is "Orvia-" and the first 16 characters of the pin, 6 + 16 = 22, while the txt
    // entry carries the whole pin.
    EXPECT_EQ(service.instance, "Orvia-0123456789abcdef");
    EXPECT_EQ(service.instance.size(), 22u);
    EXPECT_EQ(service.port, 47470);
    ASSERT_EQ(service.txt.size(), 2u);
    EXPECT_EQ(service.txt[0], (std::pair<std::string, std::string>("name", "Studio")));
    EXPECT_EQ(service.txt[1], (std::pair<std::string, std::string>("pin", pin)));
}

TEST(ControlServiceTest, HostNameFallsBackAndIsCutByCharacters) {
    struct Case {
        std::optional<std::string> hostName;
        std::string expected;
    };
    const std::string fifty(50, 'x');
    // "é" as e + combining acute: one character of three bytes.
    std::string accented;
    // Sixty of these make 180 bytes. The cut keeps 50 characters, not 50 bytes, so 150 bytes
    // remain and no accent is parted from its letter.
    for (int i = 0; i < 60; ++i) accented += "e\xCC\x81";
    const Case cases[] = {
        {std::nullopt, "Orvia Mac"},
        {std::string(), "Orvia Mac"},
        {fifty, fifty},
        {fifty + "yz", fifty},
        {accented, accented.substr(0, 150)},
    };
    for (const auto& c : cases) {
        const auto service = controlServiceDescription(pin, c.hostName, 47470);
        EXPECT_EQ(service.txt.at(0).second, c.expected) << c.hostName.value_or("<none>");
    }
}

}  // namespace
}  // namespace orvia
