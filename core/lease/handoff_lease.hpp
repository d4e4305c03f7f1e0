#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace orvia {

// The connection to which a session is being moved.
struct HandoffCandidate {
    Uuid id;            // the new connection's channel id
    std::string token;  // what its attachment must present
    double deadline = 0;  // seconds of uptime until which the offer stands
};

// Moves one phone's session to a new connection. Holds at most one candidate,
// valid for 10 s. A pure model: the caller passes every time as seconds of
// uptime and serialises access.
class HandoffLease {
public:
    static constexpr double candidateLifetime = 10.0;

    HandoffLease(std::string pin, std::string resumeToken);

    // Makes (id, token) the candidate when pin and resume token match and no
    // candidate is pending; a candidate whose deadline is reached is replaced.
    bool offer(std::string_view pin, std::string_view resumeToken, const Uuid& id, std::string token,
               double now);
    // Takes the pending candidate presenting `token` from the phone with `pin`
    // and returns its id. A wrong token or an expired candidate leaves it stored.
    std::optional<Uuid> claim(std::string_view pin, std::string_view token, double now);
    // Drops the candidate if it is this id's.
    void clear(const Uuid& id);

    std::optional<Uuid> candidateId() const;
    const std::optional<HandoffCandidate>& candidate() const { return candidate_; }
    const std::string& pin() const { return pin_; }
    const std::string& resumeToken() const { return resumeToken_; }

private:
    std::string pin_;
    std::string resumeToken_;
    std::optional<HandoffCandidate> candidate_;
};

}  // namespace orvia
