/*
 * Starts a child program with a merged environment, reads its standard output line by line through
 * a pipe, and ends it with signals. The pid, the pipe's read end, the text not yet handed out and
 * the wait status are the shared state. Once the status is stored, the process has been collected
 * and its pid is left alone, so running() and stop() can be called in either order and repeatedly.
 * runProgram builds on these: it drains the output first, then waits for the exit under the same
 * deadline.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/clock.hpp"

extern char** environ;

namespace orvia::testing {

namespace {

using Clock = UptimeClock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment, bool captureOutput) {
    if (argv.empty()) throw std::runtime_error("No program to start.");
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // An entry of `environment` replaces the test's own of the same name.
    auto overridden = [&](std::string_view entry) {
        // The '=' is part of the compared name, so an entry for `PATH` doesn't replace one for
        // `PATH_X`.
        const auto name = entry.substr(0, entry.find('=') + 1);
        for (const auto& own : environment) {
            if (std::string_view(own).substr(0, own.find('=') + 1) == name) return true;
        }
        return false;
    };
    // Holds pointers into `environ` and `environment`, not copies; both must stay unchanged until
    // the spawn call returns.
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) {
        if (!overridden(*entry)) env.push_back(*entry);
    }
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);

    UniqueFd readEnd, writeEnd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
        int pipeFds[2] = {-1, -1};
        // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy that
        // dup2 makes as its standard output stays open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        readEnd = UniqueFd(pipeFds[0]);
        writeEnd = UniqueFd(pipeFds[1]);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    }
    const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The test must give up its write end, or reading would never see the end of output after the
    // child exits.
    writeEnd.reset();
    output_ = std::move(readEnd);
    if (error != 0) {
        throw std::runtime_error("Cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<std::string> ChildProcess::readLine(double seconds) {
    if (!output_.valid()) return std::nullopt;
    const auto deadline = after(seconds);
    for (;;) {
        // Buffered lines come before the deadline check, so one already read is returned even when
        // `seconds` is 0.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a whole millisecond left counts as run out. A partial line stays in the buffer
        // for the next call.
        if (left <= 0) return std::nullopt;
        pollfd item{output_.get(), POLLIN, 0};
        if (::poll(&item, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
        // At the end of output, text without a line break still counts as a line: "ab\ncd" gives
        // "ab", then "cd", then nothing.
        if (n <= 0) {
            if (buffered_.empty()) return std::nullopt;
            return std::exchange(buffered_, std::string());
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::running() {
    if (status_ || pid_ <= 0) return false;
    int status = 0;
    // A process can be collected only once, so its status is kept here for a later stop().
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

int ChildProcess::stop(double grace) {
    if (status_ || pid_ <= 0) return status_.value_or(-1);
    ::kill(pid_, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child still runs; another result ends the wait.
    if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, grace)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    status_ = status;
    return status;
}

bool programExists(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        const std::string candidate = std::string(folder) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        // No colon left means that the last folder was just tried.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

ProgramResult runProgram(std::vector<std::string> argv, double seconds, std::vector<std::string> environment) {
    ChildProcess child(std::move(argv), std::move(environment), true);
    ProgramResult result;
    const auto deadline = after(seconds);
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) break;
        auto line = child.readLine(left);
        // Absent means either end of output or time run out; the wait below tells them apart by
        // whether the child exits.
        if (!line) break;
        result.output += *line + "\n";
    }
    if (waitUntil([&] { return !child.running(); }, std::chrono::duration<double>(deadline - Clock::now()).count())) {
        // The child has already been collected, so this just returns the stored status without a
        // signal.
        const int status = child.stop();
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    } else {
        child.stop();
    }
    return result;
}

}  // namespace orvia::testing
