/*
 * Keeps, for each thread, a pointer to the executor whose work runs there, set and restored by
 * ExecutorScope. assertRunsOn decides by isCurrent() and uses the pointer only to word its
 * message.
 */
#include "base/executor.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvia {

namespace {
thread_local Executor* currentExecutor = nullptr;
}

Executor* Executor::current() { return currentExecutor; }

ExecutorScope::ExecutorScope(Executor& executor) : previous_(currentExecutor) { currentExecutor = &executor; }

// Nested scopes must end in reverse order, or a stale executor is restored.
ExecutorScope::~ExecutorScope() { currentExecutor = previous_; }

void assertRunsOn(const Executor& executor, const char* function) {
    if (executor.isCurrent()) return;
    const auto* running = currentExecutor;
    if (running) {
        std::fprintf(stderr, "%s must run on \"%s\" but runs on \"%s\"\n", function, executor.label().c_str(),
                     running->label().c_str());
    } else {
        std::fprintf(stderr, "%s must run on \"%s\" but runs on no executor\n", function, executor.label().c_str());
    }
    std::abort();
}

}  // namespace orvia
