#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "testing/pump_until.hpp"  // waitUntil, for waiting on other processes

namespace orvia::testing {

// A program that a test starts and stops itself (a private X server, a
// private bus, a daemon). Destroying it stops it.
class ChildProcess {
public:
    // Starts argv[0], searched on PATH, with the test's environment plus the
    // "KEY=VALUE" entries of `environment`, which replace the test's own.
    // Standard output is readable with readLine when `captureOutput`;
    // otherwise it goes where the test's goes.
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {},
                          bool captureOutput = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output without its line break, waiting at
    // most `seconds`; absent at its end or when the wait runs out.
    std::optional<std::string> readLine(double seconds);

    // Whether it still runs.
    bool running();

    // Sends SIGTERM (SIGKILL after `grace` seconds) and waits for the end.
    // Returns the wait status; harmless when repeated.
    int stop(double grace = 5);

private:
    pid_t pid_ = -1;
    UniqueFd output_;
    std::string buffered_;
    std::optional<int> status_;
};

// Whether `program` is an executable on PATH.
bool programExists(std::string_view program);

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not end normally in time
    std::string output;
};

// Runs a program to its end, for at most `seconds`, capturing its standard output.
ProgramResult runProgram(std::vector<std::string> argv, double seconds, std::vector<std::string> environment = {});

}  // namespace orvia::testing
