#include "base/main_loop.hpp"

#include <utility>

namespace orvia {

MainLoop::MainLoop(const Clocks& clocks, std::string label) : label_(std::move(label)), loop_(*this, clocks) {}

void MainLoop::run() { loop_.run(); }
void MainLoop::stop() { loop_.stop(); }
void MainLoop::post(std::function<void()> work) { loop_.post(std::move(work)); }
TimerId MainLoop::postAfter(double seconds, ClockKind clock, std::function<void()> work) {
    return loop_.postAfter(seconds, clock, std::move(work));
}
void MainLoop::cancel(TimerId id) { loop_.cancel(id); }
const Clocks& MainLoop::clocks() const { return loop_.clocks(); }
bool MainLoop::isCurrent() const { return Executor::current() == this; }
std::string MainLoop::label() const { return label_; }

}  // namespace orvia
