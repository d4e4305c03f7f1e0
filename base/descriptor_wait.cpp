#include "base/descriptor_wait.hpp"

#include <algorithm>
#include <cmath>

namespace orvia {

void SystemDescriptorWait::wait(std::span<pollfd> watched, std::optional<double> until) {
    timespec timeout{};
    if (until) {
        const double left = std::max(*until - clocks().uptime(), 0.0);
        double whole = 0;
        const double fraction = std::modf(left, &whole);
        timeout.tv_sec = static_cast<time_t>(whole);
        timeout.tv_nsec = std::min(static_cast<long>(fraction * 1e9), 999'999'999L);
    }
    // An interruption returns early too: the caller looks again.
    ::ppoll(watched.data(), watched.size(), until ? &timeout : nullptr, nullptr);
}

SystemDescriptorWait& SystemDescriptorWait::shared() {
    static SystemDescriptorWait wait;
    return wait;
}

}  // namespace orvia
