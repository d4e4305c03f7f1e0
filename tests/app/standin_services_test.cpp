// Without an X display the program's capture engine refuses with the text
// the phone knows, and never reports a stream it does not have.
#include "app/standin_services.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"

namespace orvia {
namespace {

TEST(StandInServices, WithoutADisplayCaptureAndItsSourcesAreRefused) {
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    auto capture = standInServices().captureEngine({}).engine;
    std::vector<std::string> refusals;
    auto task = spawn(main, [&]() -> Task<void> {
        CaptureRequest request;
        if (auto ended = co_await capture->start(std::move(request))) refusals.push_back(ended->text);
        try {
            co_await capture->listCaptureSources({});
        } catch (const OrviaError& error) {
            refusals.emplace_back(error.what());
        }
    });
    main.runUntilIdle();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(refusals, (std::vector<std::string>{"No display is available.", "No display is available."}));
}

}  // namespace
}  // namespace orvia
