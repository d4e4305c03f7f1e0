#include "testing/virtual_display.hpp"

#include <stdexcept>

namespace orvia::testing {

bool VirtualDisplay::available() {
    return programExists("Xvfb");
}

VirtualDisplay::VirtualDisplay(int width, int height) {
    // With -displayfd the server picks a free display number and writes it
    // once it is ready for clients. -noreset: by default the server resets
    // when its last client leaves, and a client that connects while it does
    // can wait for its greeting forever (seen with programs run one after
    // another against the same display).
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
        std::vector<std::string>{}, true);
    const auto number = server_->readLine(30);
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start.");
    name_ = ":" + *number;
}

}  // namespace orvia::testing
