#pragma once
#include <memory>
#include <string>

#include "base/unique_fd.hpp"
#include "testing/child_process.hpp"

namespace orvia::testing {

// A private X server (Xvfb, no TCP) on a display number that no other X
// server of the machine uses, stopped when destroyed.
//
// The number is claimed machine-wide before the server starts. Xvfb's own
// choice (-displayfd) looks only at the abstract sockets of the network
// namespace it runs in, so servers of tests in private namespaces all took
// the same number: their socket files in /tmp/.X11-unix replaced each other,
// and the keymaps they compile into a file named after the number overwrote
// each other ("XKB: Failed to compile keymap").
class VirtualDisplay {
public:
    // Whether Xvfb is installed.
    static bool available();

    // Claims a number, starts the server and waits until it accepts clients.
    // Throws std::runtime_error when it does not come up.
    explicit VirtualDisplay(int width = 1280, int height = 800);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", the value for DISPLAY or XOpenDisplay.
    const std::string& name() const { return name_; }

    // The server's process id (to pause it with SIGSTOP and resume it with
    // SIGCONT); -1 once stopped.
    pid_t serverPid() const { return server_ ? server_->pid() : -1; }

    // Stops the server. Its number stays claimed until the display is
    // destroyed, so no server that another test starts meanwhile answers on
    // it.
    void stopServer();

private:
    UniqueFd claim_;  // holds the number's lock while open
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace orvia::testing
