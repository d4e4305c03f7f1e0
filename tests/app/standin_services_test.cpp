// The program's stand-ins for services that have not arrived refuse with the
// texts the phone knows, never report a success they did not have.
#include "app/standin_services.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"

namespace orvia {
namespace {

TEST(StandInServices, MacAudioCaptureIsRefusedWithTheCapturesText) {
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    auto audio = standInServices().audio();
    std::string refusal;
    auto task = spawn(main, [&]() -> Task<void> {
        try {
            co_await audio->startCapture(Uuid::random(), std::nullopt, nullptr, {});
        } catch (const OrviaError& error) {
            refusal = error.what();
        }
    });
    main.runUntilIdle();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(refusal, "Audio capture ended or no display is available.");
}

}  // namespace
}  // namespace orvia
