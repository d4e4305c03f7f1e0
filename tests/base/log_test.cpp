#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvia {
namespace {

TEST(Logger, WritesLinesWithSubsystemCategoryAndLevelAboveTheMinimum) {
    struct Line {
        LogLevel level;
        std::string subsystem, category, message;
    };
    std::vector<Line> lines;
    auto previous = setLogSink([&](const LogRecord& r) {
        lines.push_back({r.level, std::string(r.subsystem), std::string(r.category), std::string(r.message)});
    });
    const Logger input("RemoteInput");
    input.debug("hidden by default");
    input.info("pointer moved");
    Logger("Other", "dev.example").fault("broken");
    setMinimumLogLevel(LogLevel::error);
    input.notice("hidden now");
    input.error("kept");
    setMinimumLogLevel(LogLevel::info);
    setLogSink(previous);

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].subsystem, "dev.lantrevo.orvia.mac");
    EXPECT_EQ(lines[0].category, "RemoteInput");
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].message, "pointer moved");
    EXPECT_EQ(lines[1].subsystem, "dev.example");
    EXPECT_EQ(lines[1].level, LogLevel::fault);
    EXPECT_EQ(lines[2].message, "kept");
}

TEST(Diagnostics, PrintOnlyWhenSwitchedOn) {
    std::vector<std::string> printed;
    auto previous = diagnostics::setSink([&](std::string_view line) { printed.emplace_back(line); });
    EXPECT_FALSE(diagnostics::enabled());
    diagnostics::print("Orvia capture: off");
    diagnostics::setEnabled(true);
    diagnostics::print("Orvia capture: 30.0 captured FPS");
    diagnostics::setEnabled(false);
    diagnostics::setSink(previous);
    EXPECT_EQ(printed, (std::vector<std::string>{"Orvia capture: 30.0 captured FPS"}));
}

}  // namespace
}  // namespace orvia
