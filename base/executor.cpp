#include "base/executor.hpp"

namespace orvia {

namespace {
thread_local Executor* currentExecutor = nullptr;
}

Executor* Executor::current() { return currentExecutor; }

ExecutorScope::ExecutorScope(Executor& executor) : previous_(currentExecutor) { currentExecutor = &executor; }

ExecutorScope::~ExecutorScope() { currentExecutor = previous_; }

}  // namespace orvia
