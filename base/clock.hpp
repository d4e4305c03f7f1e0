#pragma once
#include <time.h>

#include <chrono>

#include "base/date.hpp"

namespace orvia {

// The three clocks of the host. No code reads a system clock directly: it is
// given a Clocks, so that tests can run on virtual time.
enum class ClockKind {
    wall,        // calendar time; can step
    uptime,      // monotonic seconds, stops while the system sleeps
    continuous,  // monotonic seconds since boot, counts sleep too
};

class Clocks {
public:
    virtual ~Clocks() = default;
    virtual Date now() const = 0;             // wall
    virtual double uptime() const = 0;        // seconds
    virtual double continuous() const = 0;    // seconds
    double read(ClockKind kind) const;        // seconds on that clock (wall: since 2001)
};

// The machine's clocks.
class SystemClocks final : public Clocks {
public:
    Date now() const override;
    double uptime() const override;
    double continuous() const override;
    static const SystemClocks& shared();
};

// The machine's uptime clock as a std::chrono clock, for the deadlines of
// threads that wait in system calls (poll timeouts, futures) rather than on
// an executor. It reads what SystemClocks::uptime reads.
struct UptimeClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<UptimeClock>;
    static constexpr bool is_steady = true;
    static time_point now();
};

// `seconds` (not negative) as the system calls that wait take them, its
// nanoseconds below a whole second.
timespec timespecOf(double seconds);

// Blocks the calling thread for `seconds` of uptime. Only for a thread of its
// own that polls something that cannot tell it of a change; never on an
// executor, whose waits are timers.
void pauseThread(double seconds);

}  // namespace orvia
