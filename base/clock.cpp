/*
 * Reads the host's POSIX clocks, as seconds in a double or as a chrono time point, and blocks a
 * thread for a span of uptime. A clock that cannot be read throws std::system_error.
 */
#include "base/clock.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvia {

namespace {

// Reads one POSIX clock; the reading's type comes from clock_gettime itself.
template <class Reading>
double readWith(int (*get)(clockid_t, Reading*), clockid_t id) {
    Reading reading{};
    if (get(id, &reading) != 0) throw std::system_error(errno, std::generic_category(), "clock_gettime");
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) * 1e-9;
}

double readClock(clockid_t id) { return readWith(&clock_gettime, id); }

}  // namespace

double Clocks::read(ClockKind kind) const {
    switch (kind) {
        case ClockKind::wall: return now().sinceReferenceDate;
        case ClockKind::uptime: return uptime();
        case ClockKind::continuous: return continuous();
    }
    // Reached only with a value outside the enum.
    return uptime();
}

Date SystemClocks::now() const { return Date::fromUnixSeconds(readClock(CLOCK_REALTIME)); }

double SystemClocks::uptime() const { return readClock(CLOCK_MONOTONIC); }

double SystemClocks::continuous() const { return readClock(CLOCK_BOOTTIME); }

UptimeClock::time_point UptimeClock::now() {
    timespec reading{};
    if (clock_gettime(CLOCK_MONOTONIC, &reading) != 0)
        throw std::system_error(errno, std::generic_category(), "clock_gettime");
    // Adds whole integers, so no nanosecond is lost to rounding in a double.
    return time_point(std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec));
}

timespec timespecOf(double seconds) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds);
    // 2.25 becomes 2 s and 250,000,000 ns. The cap keeps the field in the range the system calls
    // accept.
    result.tv_nsec = std::min(static_cast<long>((seconds - static_cast<double>(result.tv_sec)) * 1e9), 999'999'999L);
    return result;
}

void pauseThread(double seconds) {
    // Written as a negation so that NaN returns here too.
    if (!(seconds > 0)) return;
    timespec left = timespecOf(seconds);
    // The sleep is relative, and an interrupted call stores the remaining time in `left`, so a
    // signal does not restart the full pause.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

const SystemClocks& SystemClocks::shared() {
    static const SystemClocks clocks;
    return clocks;
}

}  // namespace orvia
