/*
 * Builds the description of the control listener purely from its arguments; announcing it is left
 * to the caller.
 */
#include "session/control_service.hpp"

#include "base/unicode.hpp"

namespace orvia {

ServiceDescription controlServiceDescription(std::string_view pin,
                                             const std::optional<std::string>& hostDisplayName,
                                             std::uint16_t port) {
    ServiceDescription service;
    service.type = std::string(controlServiceType);
    service.instance = "Orvia-" + unicode::prefixCharacters(pin, 16);
    service.port = port;
    // An empty name counts as none, so the "name" entry isn't left blank.
    const bool named = hostDisplayName && !hostDisplayName->empty();
    // A name of 60 characters loses its last 10.
    service.txt.emplace_back("name", named ? unicode::prefixCharacters(*hostDisplayName, 50)
                                           : std::string(defaultHostDisplayName));
    service.txt.emplace_back("pin", std::string(pin));
    return service;
}

}  // namespace orvia
