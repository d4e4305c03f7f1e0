/*
 * Checks which peer pins a trust policy admits, from the peer list and the enrolment end time last
 * given to update. Tests call update, then put questions to allows. A listed pin passes whatever
 * the second argument is; an unlisted one needs that argument to be true and the end time to lie
 * after the current wall time.
 */
#include "core/trust/trust_policy.hpp"

#include <gtest/gtest.h>

#include "base/manual_executor.hpp"

namespace orvia {
namespace {

const std::string paired(64, 'a');
const std::string unknown(64, 'b');

class TrustPolicyTest : public ::testing::Test {
protected:
    VirtualClocks clocks;
    // Must stay below clocks: members are built in declaration order, and the policy takes the
    // clocks when constructed.
    TrustPolicy policy{clocks};
    std::vector<PeerRecord> peers{PeerRecord(paired, "Phone", "", 47470)};
};

TEST_F(TrustPolicyTest, StartsEmptyWithEnrolmentClosed) {
    EXPECT_FALSE(policy.allows(paired, true));
    EXPECT_FALSE(policy.allows(unknown, true));
}

TEST_F(TrustPolicyTest, PairedPinIsAdmittedWhetherOrNotEnrolmentIsOpen) {
    for (const Date until : {distantPast, clocks.now().adding(300)}) {
        policy.update(peers, until);
        EXPECT_TRUE(policy.allows(paired, true));
        EXPECT_TRUE(policy.allows(paired, false));
    }
}

TEST_F(TrustPolicyTest, UnknownPinOnlyWhileEnrolmentEndsStrictlyLater) {
    const struct {
        double untilFromNow;
        // The end is exclusive: 0.001 ahead still admits, while 0, an end equal to now, refuses.
        bool admitted;
    } cases[] = {{1, true}, {0.001, true}, {0, false}, {-1, false}};
    for (const auto& c : cases) {
        policy.update(peers, clocks.now().adding(c.untilFromNow));
        EXPECT_EQ(policy.allows(unknown, true), c.admitted) << c.untilFromNow;
        EXPECT_FALSE(policy.allows(unknown, false)) << c.untilFromNow;
    }
}

TEST_F(TrustPolicyTest, EnrolmentWindowFollowsTheClock) {
    policy.update(peers, clocks.now().adding(300));
    // No second update follows, so the refusal shows that allows reads the clock itself: now has
    // reached the stored end.
    clocks.stepWall(300);
    EXPECT_FALSE(policy.allows(unknown, true));
}

TEST_F(TrustPolicyTest, UpdateReplacesThePins) {
    policy.update(peers, clocks.now().adding(300));
    policy.update({PeerRecord(unknown, "Other", "", 47470)}, clocks.now().adding(300));
    EXPECT_TRUE(policy.allows(unknown, false));
    EXPECT_FALSE(policy.allows(paired, false));
    policy.update({}, distantPast);
    for (const auto& pin : {paired, unknown}) EXPECT_FALSE(policy.allows(pin, true));
}

}  // namespace
}  // namespace orvia
