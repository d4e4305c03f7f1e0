#include "platform/pulse/server_defaults_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvia {
namespace {

// One reading of the server's defaults, as the connection heard it, and
// whether the input listeners are then told of a change.
struct DefaultsReading {
    std::string source;
    bool inputChanged;
};

struct DefaultsOrdering {
    const char* name;
    std::vector<DefaultsReading> readings;
};

class ServerDefaultsWatchOrderingTest : public ::testing::TestWithParam<DefaultsOrdering> {};

TEST_P(ServerDefaultsWatchOrderingTest, AChangeIsMeasuredFromTheNewestReading) {
    ServerDefaultsWatch watch;
    for (std::size_t step = 0; step < GetParam().readings.size(); ++step) {
        const auto& reading = GetParam().readings[step];
        const auto changes = watch.saw(ServerDefaults{"speakers", reading.source});
        EXPECT_EQ(changes.input, reading.inputChanged) << "reading " << step;
        EXPECT_EQ(changes.output, step == 0) << "reading " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orderings, ServerDefaultsWatchOrderingTest,
    ::testing::Values(
        DefaultsOrdering{"FirstReadingIsAChange", {{"microphone", true}, {"microphone", false}}},
        DefaultsOrdering{"SwitchAfterAnEventForSomethingElse",
                         {{"microphone", true}, {"microphone", false}, {"headset", true}}},
        // The answer to an event heard the new default, the caller's own read
        // then found the old one again with no event between, and the next
        // event's answer brings the new one back: that is a change to wake
        // the caller, measured from what it read, not from the older answer.
        DefaultsOrdering{"BackAndForthBetweenEvents",
                         {{"microphone", true}, {"headset", true}, {"microphone", true}, {"headset", true}}}),
    [](const ::testing::TestParamInfo<DefaultsOrdering>& ordering) { return std::string(ordering.param.name); });

TEST(ServerDefaultsWatchTest, AForgottenValueMakesTheNextReadingAChangeOfBoth) {
    ServerDefaultsWatch watch;
    watch.saw({"speakers", "microphone"});
    EXPECT_EQ(watch.last(), (ServerDefaults{"speakers", "microphone"}));
    const auto sinkOnly = watch.saw({"headphones", "microphone"});
    EXPECT_TRUE(sinkOnly.output);
    EXPECT_FALSE(sinkOnly.input);
    watch.forget();
    EXPECT_FALSE(watch.last());
    const auto again = watch.saw({"headphones", "microphone"});
    EXPECT_TRUE(again.output && again.input);
}

}  // namespace
}  // namespace orvia
