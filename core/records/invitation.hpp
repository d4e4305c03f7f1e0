#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/date.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The pairing invitation that the Mac shows as text and as a QR code:
// "orvia://pair?data=" followed by base64 of the invitation's JSON.
struct PairingInvitation {
    std::int64_t version = 1;  // invitation format
    std::string host;          // the Mac's local network address
    std::uint16_t port = 0;    // the Mac's control port
    std::string pin;           // the Mac's certificate pin, 64 hexadecimal digits
    std::string token;         // one-time pairing token, base64 of 32 random bytes
    Date expires;              // after this instant the invitation is not honoured
    std::string name;          // the Mac's name as shown to the user

    PairingInvitation() = default;
    // Sets `version` to 1 and checks nothing.
    PairingInvitation(std::string host, std::uint16_t port, std::string pin, std::string token, Date expires,
                      std::string name);

    // The invitation's text form. JSON encoding errors pass through unchanged;
    // a URL that cannot be formed fails with "Cannot create invitation.".
    std::string makeText() const;

    // Reads an invitation from its text form, as of `now`. Fails with
    // "Paste a complete Orvia pairing invitation." when the text is not a
    // well-formed invitation URL, with the JSON decoder's own error when the
    // data is not an invitation, and with "This invitation is invalid or has
    // expired. Create a new one on your Mac." when a field is out of bounds.
    static PairingInvitation parse(std::string_view text, Date now);

    bool operator==(const PairingInvitation&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("version", &PairingInvitation::version),
                          json::field("host", &PairingInvitation::host),
                          json::field("port", &PairingInvitation::port),
                          json::field("pin", &PairingInvitation::pin),
                          json::field("token", &PairingInvitation::token),
                          json::field("expires", &PairingInvitation::expires),
                          json::field("name", &PairingInvitation::name)};
    }
};

}  // namespace orvia
