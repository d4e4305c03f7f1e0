#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/date.hpp"
#include "core/records/peer_record.hpp"

namespace orvia {

// The pins that TLS verification trusts: those of the paired phones, and,
// while enrolment is open, any pin. Thread-safe: `update` runs on the main
// thread, `allows` on the verification path; each call is atomic.
class TrustPolicy {
public:
    // Empty, enrolment closed. `clocks` gives the wall clock for the enrolment
    // window and must outlive the policy.
    explicit TrustPolicy(const Clocks& clocks);

    // Trusts exactly the records' pins; enrolment admits unknown pins until
    // `enrollUntil` (distantPast closes it).
    void update(const std::vector<PeerRecord>& peers, Date enrollUntil);

    // True for a paired pin; for another pin, when `enrolmentAdmits` and
    // enrolment ends strictly later than now.
    bool allows(const std::string& pin, bool enrolmentAdmits) const;

private:
    const Clocks& clocks_;
    mutable std::mutex lock_;
    std::set<std::string> pins_;
    Date enrollUntil_ = distantPast;
};

}  // namespace orvia
