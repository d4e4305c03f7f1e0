#include "base/descriptor_wait.hpp"

#include <algorithm>

namespace orvia {

void SystemDescriptorWait::wait(std::span<pollfd> watched, std::optional<double> until) {
    timespec timeout{};
    if (until) timeout = timespecOf(std::max(*until - clocks().uptime(), 0.0));
    // An interruption returns early too: the caller looks again.
    ::ppoll(watched.data(), watched.size(), until ? &timeout : nullptr, nullptr);
}

SystemDescriptorWait& SystemDescriptorWait::shared() {
    static SystemDescriptorWait wait;
    return wait;
}

}  // namespace orvia
