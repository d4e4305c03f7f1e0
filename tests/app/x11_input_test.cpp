// The program's input service as it is put together.
#include "app/x11_input.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"

namespace orvia {
namespace {

TEST(X11InputService, WithoutAccessibilityAShortcutIsRefusedAndNothingIsInFront) {
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    // A display that does not exist: nothing can be posted anyway.
    auto input = makeX11InputService(main, [] { return false; }, std::string(":4321"));
    try {
        input->sendShortcut(12, 0x140000);
        FAIL() << "a shortcut was reported as sent";
    } catch (const OrviaError& error) {
        EXPECT_STREQ(error.what(), "Allow Accessibility for Orvia on your Mac to send shortcuts.");
    }
    EXPECT_FALSE(input->frontmostProcessID());
    input->handleInputCommand(InputCommand(InputCommand::Action::move, 0.5, 0.5, "", 0, 0));
    EXPECT_FALSE(input->held());
}

}  // namespace
}  // namespace orvia
