#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "platform/x11/x11_handles.hpp"

namespace orvia::testing {

// A test's own X client: one window painted by the server in one colour,
// with the properties a desktop application sets (title "Colour Test",
// class "ColourTest", the _NET_WM_PID of a process that runs and is neither
// the test program nor a program it starts, and the place and size it asked
// for, also under a window manager), on a connection of its own.
class ColourWindow {
public:
    // Maps the window. Throws std::runtime_error without the display.
    ColourWindow(const std::string& display, int x, int y, int width, int height, std::uint32_t colour);

    void paint(std::uint32_t colour);
    // Unmaps and maps the window again.
    void remap();
    // The pointer's place on the root window; (-1, -1) when it is not known.
    std::pair<int, int> pointer();

    std::uint32_t id() const { return id_; }

private:
    std::uint32_t atom(const char* name);
    // Waits until the server has handled every request sent so far.
    void sync();

    XcbConnectionHandle connection_;
    std::uint32_t root_ = 0;
    std::uint32_t id_ = 0;
};

}  // namespace orvia::testing
