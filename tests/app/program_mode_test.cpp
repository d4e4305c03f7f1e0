// Which mode the program's arguments select: the switches in their order,
// matched whole, and option arguments that select nothing.
#include <gtest/gtest.h>

#include "app/program.hpp"

namespace orvia {
namespace {

TEST(ProgramMode, TheFirstSwitchInTheFixedOrderDecides) {
    using enum ProgramMode;
    struct Row {
        std::vector<std::string> arguments;
        ProgramMode expected;
    };
    const std::vector<Row> rows = {
        {{"OrviaMac"}, host},
        {{}, host},
        {{"OrviaMac", "--identity-pin"}, identityPin},
        {{"OrviaMac", "--diagnose"}, diagnose},
        {{"OrviaMac", "--audio-check"}, audioCheck},
        {{"OrviaMac", "--capture-check"}, captureCheck},
        // Precedence by the fixed order, not by the position on the line.
        {{"OrviaMac", "--diagnose", "--identity-pin"}, identityPin},
        {{"OrviaMac", "--identity-pin", "--diagnose"}, identityPin},
        {{"OrviaMac", "--capture-check", "--diagnose"}, diagnose},
        {{"OrviaMac", "--diagnose", "--capture-check"}, diagnose},
        {{"OrviaMac", "--capture-check", "--audio-check"}, audioCheck},
        {{"OrviaMac", "--capture-check", "--audio-check", "--diagnose", "--identity-pin"}, identityPin},
        // Options of the self-tests select nothing on their own.
        {{"OrviaMac", "--capture-fps", "30"}, host},
        {{"OrviaMac", "--audio-check-bundle", "org.example.player"}, host},
        {{"OrviaMac", "--capture-check", "--capture-fps", "30"}, captureCheck},
        {{"OrviaMac", "--audio-check", "--audio-check-bundle", "org.example.player"}, audioCheck},
        {{"OrviaMac", "--diagnose-session"}, host},
        // Whole, exact arguments only.
        {{"OrviaMac", "--Diagnose"}, host},
        {{"OrviaMac", "--diagnose=1"}, host},
        {{"OrviaMac", "--identity"}, host},
        {{"OrviaMac", "--identity-pin "}, host},
        {{"OrviaMac", "-diagnose"}, host},
        // The program's own path is not an argument.
        {{"--diagnose"}, host},
    };
    for (const auto& row : rows) {
        std::string line;
        for (const auto& argument : row.arguments) line += "[" + argument + "] ";
        SCOPED_TRACE(line);
        EXPECT_EQ(programMode(row.arguments), row.expected);
    }
}

}  // namespace
}  // namespace orvia
