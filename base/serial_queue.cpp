/*
 * Gives an event loop a thread of its own and forwards posts and timers to it. The thread starts
 * in the constructor and runs the loop until the destructor asks it to drain and joins it.
 */
#include "base/serial_queue.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvia {

SerialQueue::SerialQueue(std::string label, const Clocks& clocks) : label_(std::move(label)), loop_(*this, clocks) {
    thread_ = std::thread([this] {
        // Thread names hold at most 15 bytes; keep the end, the distinctive part.
        const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        // The 17-byte label "dev.orvia.capture" becomes the thread name "v.orvia.capture".
        pthread_setname_np(pthread_self(), name.c_str());
        loop_.run();
    });
}

SerialQueue::~SerialQueue() {
    // A thread cannot join itself, so destruction from the queue's own work ends the program here.
    if (std::this_thread::get_id() == thread_.get_id()) {
        std::fprintf(stderr, "SerialQueue %s destroyed by its own work\n", label_.c_str());
        std::abort();
    }
    // Must come before join, which returns only once the loop has ended.
    loop_.stopWhenDrained();
    thread_.join();
}

void SerialQueue::post(std::function<void()> work) { loop_.post(std::move(work)); }
TimerId SerialQueue::postAfter(double seconds, ClockKind clock, std::function<void()> work) {
    return loop_.postAfter(seconds, clock, std::move(work));
}
void SerialQueue::cancel(TimerId id) { loop_.cancel(id); }
const Clocks& SerialQueue::clocks() const { return loop_.clocks(); }
bool SerialQueue::isCurrent() const { return Executor::current() == this; }
std::string SerialQueue::label() const { return label_; }

}  // namespace orvia
