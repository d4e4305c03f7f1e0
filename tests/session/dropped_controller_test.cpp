// A session that ends after its control connection dropped still closes its
// media channel. The test keeps no channel of its own: only the model holds
// them, as in the program, so a completion that holds the controller weakly
// finds it gone.
#include <ostream>

#include "tests/session/session_fixture.hpp"

namespace orvia::testing {
namespace {

enum class Trigger {
    closeWithoutResumeToken,  // the session ends at once with the close reason
    recoveryTimeout,          // 15 s later
    helloDuringRecovery,      // the same phone says hello again
};

struct DroppedControllerCase {
    const char* name;
    Trigger trigger;
    bool handoff;
};

std::ostream& operator<<(std::ostream& out, const DroppedControllerCase& c) { return out << c.name; }

class DroppedControllerTest : public SessionFixture,
                              public ::testing::WithParamInterface<DroppedControllerCase> {
protected:
    void SetUp() override { SessionFixture::SetUp(); }

    bool holds(const Uuid& id) const {
        return Access::channels(*model).contains(id) || Access::approved(*model).contains(id);
    }
};

TEST_P(DroppedControllerTest, MediaChannelClosesWithTheSession) {
    const auto& row = GetParam();
    auto control = sayHello(helloNamed("Phone", row.handoff));
    const auto welcome = welcomeOf(control);
    ASSERT_TRUE(welcome);
    auto media = attachVideo(welcome->session);
    ASSERT_TRUE(isMedia(media));
    const auto controlID = control.channel->id();
    const auto mediaID = media.channel->id();
    control.channel.reset();
    media.channel.reset();

    // The phone's control connection ends from the network side.
    control.connection->deliver({}, true);
    settle();
    ASSERT_FALSE(holds(controlID));

    switch (row.trigger) {
        case Trigger::closeWithoutResumeToken:
            break;
        case Trigger::recoveryTimeout:
            ASSERT_TRUE(Access::session(*model).recovery.valid());
            EXPECT_FALSE(media.connection->cancelled());
            advance(15.0);
            break;
        case Trigger::helloDuringRecovery:
            ASSERT_TRUE(Access::session(*model).recovery.valid());
            control = sayHello(helloNamed("Phone", true));
            EXPECT_TRUE(welcomeOf(control));
            break;
    }

    EXPECT_FALSE(Access::session(*model).media);
    EXPECT_TRUE(media.connection->cancelled());
    EXPECT_FALSE(holds(mediaID));
}

INSTANTIATE_TEST_SUITE_P(Triggers, DroppedControllerTest,
                         ::testing::Values(DroppedControllerCase{"closeWithoutResumeToken",
                                                                 Trigger::closeWithoutResumeToken, false},
                                           DroppedControllerCase{"recoveryTimeout", Trigger::recoveryTimeout, true},
                                           DroppedControllerCase{"helloDuringRecovery",
                                                                 Trigger::helloDuringRecovery, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvia::testing
