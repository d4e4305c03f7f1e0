/*
 * Lets a thread block on descriptors with deadlines on clocks that a test moves by hand. wait()
 * polls the caller's descriptors and an eventfd with no real timeout; advance() and advanceTo()
 * move the clocks before they write the eventfd, so the woken thread sees the new time.
 * `sleeping_` tells awaitSleeping() which deadline the thread sleeps towards.
 */
#include "testing/virtual_descriptor_wait.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "testing/pump_until.hpp"

namespace orvia::testing {

VirtualDescriptorWait::VirtualDescriptorWait(VirtualClocks& clocks)
    : clocks_(clocks), moved_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!moved_.valid()) throw std::runtime_error("eventfd failed");
}

void VirtualDescriptorWait::wait(std::span<pollfd> watched, std::optional<double> until) {
    std::vector<pollfd> all(watched.begin(), watched.end());
    all.push_back({moved_.get(), POLLIN, 0});
    for (;;) {
        // What a ppoll with the time left as its timeout would return at once.
        const bool due = until && clocks_.uptime() >= *until;
        if (::poll(watched.data(), watched.size(), 0) != 0 || due) return;
        {
            std::lock_guard lock(mutex_);
            // Published before the blocking poll. A clock move in between is not lost, because the
            // eventfd stays readable until it is read.
            sleeping_ = until;
        }
        changed_.notify_all();
        const int ready = ::poll(all.data(), all.size(), -1);
        {
            std::lock_guard lock(mutex_);
            sleeping_.reset();
        }
        std::uint64_t moves = 0;
        // One read resets the counter, and the next fails at once on the non-blocking descriptor
        // and ends the loop.
        while (::read(moved_.get(), &moves, sizeof moves) > 0) {
        }
        if (ready < 0) return;  // interrupted: the caller looks again
        bool woken = false;
        for (std::size_t index = 0; index < watched.size(); ++index) {
            watched[index].revents = all[index].revents;
            woken = woken || all[index].revents != 0;
        }
        if (woken) return;
        // Only the clocks moved: sleep on unless the deadline has come.
    }
}

void VirtualDescriptorWait::advance(double seconds) {
    clocks_.advance(seconds);
    wake();
}

void VirtualDescriptorWait::advanceTo(double uptime) {
    clocks_.advanceTo(uptime);
    wake();
}

void VirtualDescriptorWait::wake() {
    const std::uint64_t one = 1;
    while (::write(moved_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool VirtualDescriptorWait::awaitSleeping(std::optional<double> until) {
    std::unique_lock lock(mutex_);
    // An empty outer optional means awake; an outer one holding an empty inner one means asleep
    // without a deadline.
    return changed_.wait_for(lock, pumpLimit, [&] { return sleeping_ && *sleeping_ == until; });
}

}  // namespace orvia::testing
