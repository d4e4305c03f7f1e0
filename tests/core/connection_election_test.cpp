/*
 * Tests the race between connection attempts that ConnectionElection decides. Attempts register
 * while the race is open, may withdraw, and the first registered one to be elected wins. Winning
 * or calling finish closes the race: the candidate list empties, and later calls to register or
 * elect return false.
 */
#include "core/lease/connection_election.hpp"

#include <gtest/gtest.h>

namespace orvia {
namespace {

TEST(ConnectionElectionTest, RegistersEachAttemptOnceWhileRacing) {
    ConnectionElection election;
    const Uuid a = Uuid::random();
    EXPECT_TRUE(election.registerAttempt(a));
    EXPECT_FALSE(election.registerAttempt(a));
    EXPECT_EQ(election.candidates().size(), 1u);
    election.finish();
    EXPECT_TRUE(election.finished());
    EXPECT_TRUE(election.candidates().empty());
    EXPECT_FALSE(election.registerAttempt(Uuid::random()));
    EXPECT_TRUE(election.candidates().empty());
}

TEST(ConnectionElectionTest, OnlyARegisteredAttemptCanWin) {
    ConnectionElection election;
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    ASSERT_TRUE(election.registerAttempt(a));
    ASSERT_TRUE(election.registerAttempt(b));
    EXPECT_FALSE(election.elect(c));
    // A withdrawn attempt is refused just like c, which was never registered. Neither refusal ends
    // the race, so b can still win.
    election.withdraw(a);
    EXPECT_FALSE(election.elect(a));
    EXPECT_FALSE(election.finished());

    EXPECT_TRUE(election.elect(b));
    EXPECT_TRUE(election.finished());
    EXPECT_TRUE(election.candidates().empty());
    EXPECT_FALSE(election.elect(b));
}

TEST(ConnectionElectionTest, TheFirstElectedAttemptWins) {
    ConnectionElection election;
    const Uuid a = Uuid::random(), b = Uuid::random();
    ASSERT_TRUE(election.registerAttempt(a));
    ASSERT_TRUE(election.registerAttempt(b));
    EXPECT_TRUE(election.elect(a));
    EXPECT_FALSE(election.elect(b));
    EXPECT_FALSE(election.registerAttempt(b));
    election.withdraw(b);  // harmless after the race
    EXPECT_TRUE(election.finished());
}

}  // namespace
}  // namespace orvia
