#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {

// The program's fixed ports, where the phone connects.
inline constexpr std::uint16_t controlPort = 47470;
inline constexpr std::uint16_t videoPort = 47471;

// The built OrviaMac program of the build tree that the running test
// program belongs to (build/tests/<suite> -> build/app/OrviaMac).
std::filesystem::path orviaMacProgram();

// Whether something listens for TCP connections on `port` of the IPv4
// loopback in this network namespace; asks the kernel's table of sockets and
// never connects.
bool acceptsOnLoopback(std::uint16_t port);

// Waits (at most `seconds`) until the host program listens on both of its
// fixed ports on the loopback.
bool hostListens(double seconds = 20);

// A temporary folder of the program's own, removed when destroyed: its home
// (with Downloads), data, config and runtime folders, so that the keychain,
// the grants, Downloads and the running instance of the program it runs are
// the test's.
class HostProgramHome {
public:
    // `environment` goes to env before the folders: "-u", "NAME" pairs and
    // "NAME=value" entries. Throws std::runtime_error when the folder cannot
    // be made.
    explicit HostProgramHome(std::vector<std::string> environment);
    HostProgramHome(const HostProgramHome&) = delete;
    HostProgramHome& operator=(const HostProgramHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path downloads() const { return root_ / "home/Downloads"; }
    // XDG_RUNTIME_DIR (0700), unless `environment` names another.
    std::filesystem::path runtime() const { return root_ / "runtime"; }

    // The command line that runs the program with `arguments` here.
    std::vector<std::string> command(const std::vector<std::string>& arguments) const;

    // Stores the phone of `phonePin` as the program's only paired phone.
    void pair(const std::string& phonePin) const;

private:
    TemporaryFolder folder_{"orvia-host-program"};
    const std::filesystem::path root_ = folder_.path();
    std::vector<std::string> environment_;
};

}  // namespace orvia::testing
