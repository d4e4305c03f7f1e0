/*
 * Exercises a lease that holds at most one handoff candidate at a time. An offer fills the slot
 * when pin and resume token match, a claim with the candidate's own token takes it out and returns
 * its id, and clear empties it by id. Times are passed in as plain numbers, so expiry is tested
 * without waiting.
 */
#include "core/lease/handoff_lease.hpp"

#include <gtest/gtest.h>

namespace orvia {
namespace {

class HandoffLeaseTest : public ::testing::Test {
protected:
    HandoffLease lease{"pin-A", "resume-A"};
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
};

TEST_F(HandoffLeaseTest, OfferNeedsTheExactPinAndResumeToken) {
    EXPECT_FALSE(lease.offer("pin-B", "resume-A", first, "t1", 0));
    EXPECT_FALSE(lease.offer("pin-A", "resume-a", first, "t1", 0));
    // The match is exact: other letter case in the token above, or one trailing space here, is
    // enough for a refusal.
    EXPECT_FALSE(lease.offer("pin-A ", "resume-A", first, "t1", 0));
    EXPECT_FALSE(lease.candidateId());

    ASSERT_TRUE(lease.offer("pin-A", "resume-A", first, "t1", 0));
    EXPECT_FALSE(lease.offer("pin-A", "resume-B", second, "t2", 50));
    EXPECT_EQ(lease.candidateId(), first);
    EXPECT_EQ(lease.candidate()->token, "t1");
}

TEST_F(HandoffLeaseTest, CandidateBlocksNewOffersUntilItsDeadline) {
    ASSERT_TRUE(lease.offer("pin-A", "resume-A", first, "t1", 100.0));
    // The deadline is the offer time plus 10: 100.0 + 10 = 110.0. At 109.9 even the same id and
    // token are refused; at 110.0 the slot can be overwritten.
    EXPECT_EQ(lease.candidate()->deadline, 110.0);
    EXPECT_FALSE(lease.offer("pin-A", "resume-A", second, "t2", 109.9));
    EXPECT_FALSE(lease.offer("pin-A", "resume-A", first, "t1", 109.9));
    EXPECT_EQ(lease.candidateId(), first);

    ASSERT_TRUE(lease.offer("pin-A", "resume-A", second, "t2", 110.0));
    EXPECT_EQ(lease.candidateId(), second);
    EXPECT_EQ(lease.candidate()->deadline, 120.0);
    EXPECT_EQ(lease.claim("pin-A", "t1", 111), std::nullopt);
    EXPECT_EQ(lease.claim("pin-A", "t2", 111), second);
}

TEST_F(HandoffLeaseTest, ClaimTakesTheCandidateOnce) {
    ASSERT_TRUE(lease.offer("pin-A", "resume-A", first, "t1", 100.0));
    EXPECT_EQ(lease.claim("pin-A", "t1", 109.999), first);
    EXPECT_FALSE(lease.candidateId());
    EXPECT_EQ(lease.claim("pin-A", "t1", 109.999), std::nullopt);
    // Once claimed, the lease is free for a new offer at once.
    EXPECT_TRUE(lease.offer("pin-A", "resume-A", second, "t2", 109.999));
}

TEST_F(HandoffLeaseTest, ClaimAtTheDeadlineHasExpiredAndKeepsTheCandidate) {
    ASSERT_TRUE(lease.offer("pin-A", "resume-A", first, "t1", 100.0));
    // The deadline is exclusive: 109.999 still claims, 110.0 does not. A refused claim removes
    // nothing.
    EXPECT_EQ(lease.claim("pin-A", "t1", 110.0), std::nullopt);
    EXPECT_EQ(lease.claim("pin-A", "t1", 500.0), std::nullopt);
    EXPECT_EQ(lease.candidateId(), first);
}

TEST_F(HandoffLeaseTest, WrongTokenOrPinLeavesTheCandidateClaimable) {
    ASSERT_TRUE(lease.offer("pin-A", "resume-A", first, "t1", 0));
    EXPECT_EQ(lease.claim("pin-A", "t2", 1), std::nullopt);
    // The resume token opens offers, not claims, so here it is just a wrong token.
    EXPECT_EQ(lease.claim("pin-A", "resume-A", 1), std::nullopt);
    EXPECT_EQ(lease.claim("pin-B", "t1", 1), std::nullopt);
    EXPECT_EQ(lease.candidateId(), first);
    EXPECT_EQ(lease.claim("pin-A", "t1", 9.5), first);
}

TEST_F(HandoffLeaseTest, ClaimWithoutCandidateGivesNothing) {
    // An empty token must not match an empty slot.
    EXPECT_EQ(lease.claim("pin-A", "", 0), std::nullopt);
}

TEST_F(HandoffLeaseTest, ClearDropsOnlyThatIdsCandidate) {
    lease.clear(first);  // nothing to clear
    ASSERT_TRUE(lease.offer("pin-A", "resume-A", first, "t1", 0));
    // Clearing another id must leave the current candidate in place.
    lease.clear(second);
    EXPECT_EQ(lease.candidateId(), first);
    lease.clear(first);
    EXPECT_FALSE(lease.candidateId());
    EXPECT_EQ(lease.claim("pin-A", "t1", 1), std::nullopt);
    EXPECT_TRUE(lease.offer("pin-A", "resume-A", second, "t2", 1));
}

}  // namespace
}  // namespace orvia
