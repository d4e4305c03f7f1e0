#pragma once
#include <poll.h>

#include <optional>
#include <span>

#include "base/clock.hpp"

namespace orvia {

// How a thread of its own sleeps until one of its descriptors is ready or a
// deadline on the uptime clock has come. The system's is a ppoll with a
// timeout; tests give a thread one that waits for virtual time instead, so
// that its deadlines pass only when the test advances the clocks.
class DescriptorWait {
public:
    virtual ~DescriptorWait() = default;

    // The clocks that deadlines are read on.
    virtual const Clocks& clocks() const = 0;

    // Sleeps until one of `watched` is ready (its `revents` set as poll sets
    // them), `until` (uptime seconds) has come (never without it), or a
    // signal interrupts. The caller looks again after any return.
    virtual void wait(std::span<pollfd> watched, std::optional<double> until) = 0;
};

// The machine's: one ppoll, with a timeout to `until` on the system's uptime.
class SystemDescriptorWait final : public DescriptorWait {
public:
    const Clocks& clocks() const override { return SystemClocks::shared(); }
    void wait(std::span<pollfd> watched, std::optional<double> until) override;
    static SystemDescriptorWait& shared();
};

}  // namespace orvia
