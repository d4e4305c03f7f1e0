#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/ports/service_advertiser.hpp"

namespace orvia {

inline constexpr std::string_view controlServiceType = "_orvia._tcp";
inline constexpr std::string_view defaultHostDisplayName = "Orvia Mac";

// The announcement of the control listener: instance "Orvia-" and the first 16
// characters of the host's pin; TXT "name" = the first 50 characters of the
// host's display name ("Orvia Mac" when it has none or it is empty), then
// "pin" = the whole pin.
ServiceDescription controlServiceDescription(std::string_view pin,
                                             const std::optional<std::string>& hostDisplayName,
                                             std::uint16_t port);

}  // namespace orvia
