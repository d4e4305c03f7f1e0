#pragma once
#include <memory>
#include <string>

#include "testing/child_process.hpp"

namespace orvia::testing {

// A private X server (Xvfb, no TCP) on a free display number, stopped when
// destroyed.
class VirtualDisplay {
public:
    // Whether Xvfb is installed.
    static bool available();

    // Starts the server and waits until it accepts clients. Throws
    // std::runtime_error when it does not come up.
    explicit VirtualDisplay(int width = 1280, int height = 800);

    // ":N", the value for DISPLAY or XOpenDisplay.
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace orvia::testing
