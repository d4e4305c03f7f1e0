/*
 * Captures log records and diagnostic lines through replaceable sinks and compares them with what
 * was written. The sinks, the minimum level and the diagnostics switch are shared state that
 * outlives a test, so each test puts back what it changed before it checks the collected lines.
 * The sinks also refer to local vectors, which is a second reason to restore the previous one
 * before the test returns.
 */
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
    // The fields are copied into strings of the test's own, so the checks do not depend on how
    // long the record lives.
    auto previous = setLogSink([&](const LogRecord& r) {
        lines.push_back({r.level, std::string(r.subsystem), std::string(r.category), std::string(r.message)});
    });
    const Logger input("RemoteInput");
    input.debug("hidden by default");
    input.info("pointer moved");
    Logger("Other", "dev.example").fault("broken");
    // Applies to loggers that already exist: input was made earlier, yet its next notice is
    // dropped.
    setMinimumLogLevel(LogLevel::error);
    input.notice("hidden now");
    input.error("kept");
    setMinimumLogLevel(LogLevel::info);
    setLogSink(previous);

    // Five calls were made; the debug line and the notice were filtered out.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].subsystem, "dev.lantrevo.orvia.mac");
    EXPECT_EQ(lines[0].category, "RemoteInput");
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].message, "pointer moved");
    EXPECT_EQ(lines[1].subsystem, "dev.example");
    EXPECT_EQ(lines[1].level, LogLevel::fault);
    EXPECT_EQ(lines[2].message, "kept");
}

TEST(Logger, EscapesControlCharactersSoThatAPeerCannotWriteLinesOfItsOwn) {
    struct Case {
        const char* name;
        std::string message;
        std::string logged;
    };
    // Newline, return and tab get short escapes, other ASCII controls two hex digits, and C1 code
    // points the braced form. A backslash already in the text is not doubled.
    const std::vector<Case> cases = {
        {"forged line", "Probe\n[dev.lantrevo.orvia.mac:Session] fault: x",
         "Probe\\n[dev.lantrevo.orvia.mac:Session] fault: x"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escape, bell, DEL", "\x1b[31mred\x07\x7f", "\\x1B[31mred\\x07\\x7F"},
        {"nul", std::string("a\0b", 3), "a\\x00b"},
        {"C1 next-line and CSI", "a\u0085b\u009b", "a\\u{85}b\\u{9B}"},
        {"other text unchanged", "Caf\u00e9 \u2026 \U0001F600 \\n", "Caf\u00e9 \u2026 \U0001F600 \\n"},
        {"invalid UTF-8 kept", "\xc2", "\xc2"},
    };
    std::vector<std::string> lines;
    auto previous = setLogSink([&](const LogRecord& r) { lines.emplace_back(r.message); });
    const Logger log("Session");
    for (const auto& c : cases) log.notice(c.message);
    setLogSink(previous);

    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(lines[i], cases[i].logged);
        EXPECT_EQ(escapeControlCharacters(cases[i].message), cases[i].logged);
    }
}

TEST(Diagnostics, PrintOnlyWhenSwitchedOn) {
    std::vector<std::string> printed;
    auto previous = diagnostics::setSink([&](std::string_view line) { printed.emplace_back(line); });
    EXPECT_FALSE(diagnostics::enabled());
    // Discarded, not held back: it must not appear once printing is switched on.
    diagnostics::print("Orvia capture: off");
    diagnostics::setEnabled(true);
    diagnostics::print("Orvia capture: 30.0 captured FPS");
    diagnostics::setEnabled(false);
    diagnostics::setSink(previous);
    EXPECT_EQ(printed, (std::vector<std::string>{"Orvia capture: 30.0 captured FPS"}));
}

}  // namespace
}  // namespace orvia
