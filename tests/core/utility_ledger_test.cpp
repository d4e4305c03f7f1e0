/*
 * Checks a ledger that keeps two independent records: the ids passed to begin and the results
 * passed to store. begin returns true for a new id and false for a repeat, and throws for a new id
 * once 4,096 are held, since none is ever evicted to make room. store lists ids in order and drops
 * the oldest listing beyond 32, along with that id's result. Storing a result does not mark its id
 * as seen.
 */
#include "core/records/utility_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

// Writes n into the last four bytes, highest byte first, so different numbers give different ids.
// For 4,096 those bytes are 0, 0, 16, 0.
Uuid idNumber(std::uint32_t n) {
    Uuid id;
    id.bytes[12] = static_cast<std::uint8_t>(n >> 24);
    id.bytes[13] = static_cast<std::uint8_t>(n >> 16);
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

TEST(UtilityRequestLedger, TellsNewIdsFromRepeats) {
    UtilityRequestLedger ledger;
    EXPECT_TRUE(ledger.begin(idNumber(1)));
    EXPECT_FALSE(ledger.begin(idNumber(1)));
    EXPECT_TRUE(ledger.begin(idNumber(2)));
    EXPECT_EQ(ledger.seenCount(), 2u);
}

TEST(UtilityRequestLedger, RefusesNewIdsAfter4096) {
    UtilityRequestLedger ledger;
    for (std::uint32_t n = 0; n < 4'096; ++n) ASSERT_TRUE(ledger.begin(idNumber(n))) << n;

    try {
        ledger.begin(idNumber(4'096));
        FAIL() << "the 4,097th id was accepted";
    } catch (const OrviaError& e) {
        EXPECT_STREQ(e.what(), "Reconnect to start more actions.");
    }
    EXPECT_EQ(ledger.seenCount(), 4'096u);
    // A refused id was not recorded: it is refused again, not reported as seen.
    EXPECT_THROW(ledger.begin(idNumber(4'096)), OrviaError);
    // Ids seen before the ledger filled up are still repeats.
    EXPECT_FALSE(ledger.begin(idNumber(0)));
    EXPECT_FALSE(ledger.begin(idNumber(4'095)));
}

TEST(UtilityRequestLedger, KeepsTheNewest32Results) {
    UtilityRequestLedger ledger;
    // 33 stores are one more than the limit, so only id 0, the oldest, has lost its result.
    for (std::uint32_t n = 0; n < 33; ++n) ledger.store(UtilityResult(idNumber(n), "result " + std::to_string(n)));

    EXPECT_FALSE(ledger.result(idNumber(0)));
    for (std::uint32_t n = 1; n < 33; ++n) {
        const auto stored = ledger.result(idNumber(n));
        ASSERT_TRUE(stored) << n;
        EXPECT_EQ(stored->error, "result " + std::to_string(n));
    }
    EXPECT_EQ(ledger.storedCount(), 32u);
    EXPECT_FALSE(ledger.result(idNumber(99)));
}

TEST(UtilityRequestLedger, StoringAnIdAgainReplacesItsResultUntilTheOlderEntryIsDropped) {
    UtilityRequestLedger ledger;
    ledger.store(UtilityResult(idNumber(0), "first"));
    ledger.store(UtilityResult(idNumber(0), "second"));
    EXPECT_EQ(ledger.result(idNumber(0))->error, "second");
    EXPECT_EQ(ledger.storedCount(), 1u);

    // The order now lists id 0 twice; 31 more stores push the older listing out.
    for (std::uint32_t n = 1; n <= 30; ++n) ledger.store(UtilityResult(idNumber(n)));
    // The two listings of id 0 and the 30 others make exactly 32, so nothing has been dropped yet.
    EXPECT_TRUE(ledger.result(idNumber(0)));
    // The 33rd listing pushes out the older one of id 0, and the result goes with it although a
    // newer listing remains. That leaves 32 listings but only 31 results.
    ledger.store(UtilityResult(idNumber(31)));
    EXPECT_FALSE(ledger.result(idNumber(0)));
    EXPECT_EQ(ledger.storedCount(), 31u);
    for (std::uint32_t n = 1; n <= 31; ++n) EXPECT_TRUE(ledger.result(idNumber(n))) << n;

    // Dropping the newer listing later removes nothing else.
    ledger.store(UtilityResult(idNumber(32)));
    EXPECT_EQ(ledger.storedCount(), 32u);
    EXPECT_TRUE(ledger.result(idNumber(1)));
    // Ids 1 to 32 are now listed once each, so this store drops id 1 and its result.
    ledger.store(UtilityResult(idNumber(33)));
    EXPECT_FALSE(ledger.result(idNumber(1)));
    EXPECT_LE(ledger.storedCount(), 32u);
}

TEST(UtilityRequestLedger, StoringIsIndependentOfBegin) {
    UtilityRequestLedger ledger;
    ledger.store(UtilityResult(idNumber(7), "done"));
    EXPECT_EQ(ledger.seenCount(), 0u);
    EXPECT_TRUE(ledger.begin(idNumber(7)));
}

}  // namespace
}  // namespace orvia
