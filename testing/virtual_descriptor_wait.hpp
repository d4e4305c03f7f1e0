#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/descriptor_wait.hpp"
#include "base/manual_executor.hpp"
#include "base/unique_fd.hpp"

namespace orvia::testing {

// A DescriptorWait on virtual time, for a thread under test: its deadlines
// come only when the test moves the clocks with `advance` or `advanceTo`,
// which wake it. The test sees when the thread sleeps, and until when, so
// that a check that nothing happened is made while the thread is known to be
// asleep at a known virtual time, and "at once" means "without the clocks
// moving". One thread waits at a time.
class VirtualDescriptorWait final : public DescriptorWait {
public:
    explicit VirtualDescriptorWait(VirtualClocks& clocks);

    const Clocks& clocks() const override { return clocks_; }
    void wait(std::span<pollfd> watched, std::optional<double> until) override;

    // Move the clocks forward and wake the waiting thread, which goes back
    // to sleep unless its deadline has come.
    void advance(double seconds);
    void advanceTo(double uptime);

    // Waits, a bounded real time (pumpLimit), until the thread sleeps in
    // `wait` with none of its descriptors ready and `until` as its deadline
    // (none: only its descriptors wake it). Returns whether it does.
    bool awaitSleeping(std::optional<double> until);

private:
    void wake();

    VirtualClocks& clocks_;
    const UniqueFd moved_;  // an eventfd written whenever the clocks move
    std::mutex mutex_;
    std::condition_variable changed_;
    // The deadline of the sleeping thread; absent while none sleeps. Guarded
    // by mutex_.
    std::optional<std::optional<double>> sleeping_;
};

}  // namespace orvia::testing
