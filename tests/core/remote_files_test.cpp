/*
 * Pins down the JSON form of remote file items and pages, and the rules of the cache that keeps
 * such pages by key. The record tests run decode and encode against literal JSON, so a changed
 * key, type or optional rule shows up as a failure. The cache tests pass in explicit dates and
 * never wait for a clock. A page is stored under the cache's current epoch, and a reset replaces
 * that epoch, which is how a page requested before the reset is turned away afterwards.
 */
#include "core/records/remote_file_page_cache.hpp"
#include "core/records/remote_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace orvia {
namespace {

// Upper case, because the tests compare it with encoded output as text inside JSON literals.
const std::string idText = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// Must stay below idText: objects at namespace scope in one source file are initialised in order
// of definition, and this one reads the string while it is being built. The text must also remain
// a valid identifier, since the parse result is dereferenced unchecked.
const Uuid itemId = *Uuid::parse(idText);

// Leaves the modification date and the pinned flag unset, which the tests for omitted keys and for
// equality rely on.
RemoteFileItem sampleItem() { return RemoteFileItem(itemId, "Notes.txt", "My Files/Documents", false, 42); }

TEST(RemoteFileItemRecord, DecodeBodies) {
    struct Case {
        const char* label;
        std::string rest;
        bool decodes;
    };
    // Each row is the part of an object after its id. Null in an optional key counts as absent and
    // unknown keys are skipped, while a missing required key or a wrong type fails; the number 1
    // doesn't pass for true.
    const std::vector<Case> cases{
        {"required only", R"("name":"a","location":"","directory":true,"size":0)", true},
        {"all keys", R"("name":"a","location":"b","directory":false,"size":1,"modified":12.5,"pinned":false)", true},
        {"optionals null", R"("name":"a","location":"b","directory":false,"size":1,"modified":null,"pinned":null)",
         true},
        {"unknown key", R"("name":"a","location":"b","directory":false,"size":1,"extra":[1])", true},
        {"missing name", R"("location":"b","directory":false,"size":1)", false},
        {"missing location", R"("name":"a","directory":false,"size":1)", false},
        {"missing directory", R"("name":"a","location":"b","size":1)", false},
        {"missing size", R"("name":"a","location":"b","directory":false)", false},
        {"directory as number", R"("name":"a","location":"b","directory":1,"size":1)", false},
        {"size as text", R"("name":"a","location":"b","directory":false,"size":"1")", false},
        {"modified as text", R"("name":"a","location":"b","directory":false,"size":1,"modified":"today")", false},
        {"pinned as text", R"("name":"a","location":"b","directory":false,"size":1,"pinned":"no")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The loop adds a valid id to every row, so a failure comes from the row itself. That is
        // also why a missing id needs its own check after the loop.
        const std::string body = R"({"id":")" + idText + "\"," + c.rest + "}";
        if (c.decodes) {
            EXPECT_NO_THROW(json::decode<RemoteFileItem>(body));
        } else {
            EXPECT_THROW(json::decode<RemoteFileItem>(body), json::JsonError);
        }
    }
    EXPECT_THROW(json::decode<RemoteFileItem>(R"({"name":"a","location":"b","directory":false,"size":1})"),
                 json::JsonError);
}

TEST(RemoteFileItemRecord, OptionalKeysAreLeftOutAndReadBack) {
    const auto item = sampleItem();
    const auto value = json::toValue(item);
    // The comparison is between parsed values, so key order doesn't matter, but an extra
    // "modified":null or "pinned":null would make it fail.
    EXPECT_EQ(value, json::parse(R"({"id":")" + idText +
                                 R"(","name":"Notes.txt","location":"My Files/Documents","directory":false,"size":42})"));
    EXPECT_EQ(json::fromValue<RemoteFileItem>(value), item);

    auto dated = RemoteFileItem(itemId, "Docs", "My Files", true, 0, Date{700'000'000.25});
    dated.pinned = true;
    // The fraction .25 has an exact binary form, so strict equality holds without a tolerance.
    EXPECT_EQ(json::toValue(dated)["modified"], 700'000'000.25);
    EXPECT_EQ(json::decode<RemoteFileItem>(json::encode(dated)), dated);
}

TEST(RemoteFileItemRecord, EqualityAndHashCoverPinned) {
    auto unpinned = sampleItem();
    auto pinnedFalse = sampleItem();
    pinnedFalse.pinned = false;
    auto pinnedTrue = sampleItem();
    pinnedTrue.pinned = true;
    // Unset and false are different states here, so pinned can't be reduced to a plain bool
    // without breaking equality.
    EXPECT_NE(unpinned, pinnedFalse);
    EXPECT_NE(pinnedFalse, pinnedTrue);
    EXPECT_EQ(unpinned, sampleItem());

    // Four entries go in and three remain: the second sampleItem() equals unpinned, and a set can
    // only merge the two if their hashes agree as well.
    const std::unordered_set<RemoteFileItem> set{unpinned, pinnedFalse, pinnedTrue, sampleItem()};
    EXPECT_EQ(set.size(), 3u);
}

TEST(RemoteFileItemRecord, OfferCarriesIdNameAndSize) {
    auto item = sampleItem();
    item.pinned = true;
    const FileOffer offer = item.offer();
    // The offer takes over just the id, name and size. The last member stays unset, so its key is
    // missing from the JSON altogether.
    EXPECT_EQ(offer, (FileOffer{itemId, "Notes.txt", 42, std::nullopt}));
    EXPECT_FALSE(json::toValue(offer).contains("revealAfterBatch"));
}

TEST(RemoteFilePageRecord, EncodesAndDecodes) {
    RemoteFilePage page{{RemoteFileItem(nilUuid, "My Files", "", true, 0)}, {sampleItem()}, std::nullopt,
                        std::nullopt};
    const auto value = json::toValue(page);
    // Exactly two keys: the unset offset and notice are left out instead of being written as null.
    EXPECT_EQ(value.size(), 2u);
    EXPECT_TRUE(value.contains("folders"));
    EXPECT_TRUE(value.contains("items"));
    EXPECT_EQ(json::fromValue<RemoteFilePage>(value), page);

    page.nextOffset = 40;
    page.notice = "Showing a limited scan. Open a folder to narrow your search.";
    EXPECT_EQ(json::decode<RemoteFilePage>(json::encode(page)), page);

    EXPECT_NO_THROW(json::decode<RemoteFilePage>(R"({"folders":[],"items":[],"other":true})"));
    // Both lists are required, even when empty; a page without one of them is malformed and isn't
    // read as an empty folder.
    EXPECT_THROW(json::decode<RemoteFilePage>(R"({"folders":[]})"), json::JsonError);
    EXPECT_THROW(json::decode<RemoteFilePage>(R"({"items":[]})"), json::JsonError);
    EXPECT_THROW(json::decode<RemoteFilePage>(R"({"folders":[],"items":{}})"), json::JsonError);
    EXPECT_THROW(json::decode<RemoteFilePage>(R"({"folders":[],"items":[{"name":"x"}]})"), json::JsonError);
    // The offset must be a whole number: 1.5 is refused, not rounded.
    EXPECT_THROW(json::decode<RemoteFilePage>(R"({"folders":[],"items":[],"nextOffset":1.5})"), json::JsonError);
    EXPECT_THROW(json::decode<RemoteFilePage>(R"({"folders":[],"items":[],"notice":7})"), json::JsonError);
}

// The notice serves as a marker, so a test can tell which stored page came back.
RemoteFilePage pageNamed(const std::string& notice) {
    RemoteFilePage page;
    page.notice = notice;
    return page;
}

TEST(RemoteFilePageCacheTest, StoresAndReadsWithAgeLimit) {
    RemoteFilePageCache cache;
    EXPECT_FALSE(cache.page("a").has_value());
    ASSERT_TRUE(cache.store(pageNamed("A"), "a", cache.epoch(), Date{100}));
    EXPECT_EQ(cache.page("a")->notice, "A");

    // The limit is exclusive: at 129.9 the page is 29.9 old and still served, at 130 it is exactly
    // 30 old and refused.
    EXPECT_TRUE(cache.page("a", Date{129.9}, 30).has_value());
    EXPECT_FALSE(cache.page("a", Date{130}, 30).has_value());
    EXPECT_FALSE(cache.page("a", Date{500}, 30).has_value());
    EXPECT_FALSE(cache.page("b", Date{100}, 30).has_value());
    // Reading without a date skips the age check, so an expired page remains available this way.
    EXPECT_TRUE(cache.page("a").has_value()) << "a miss removes nothing";

    ASSERT_TRUE(cache.store(pageNamed("A2"), "a", cache.epoch(), Date{200}));
    EXPECT_EQ(cache.page("a", Date{210}, 30)->notice, "A2");
    // Storing under an existing key replaces the page and leaves one entry in the order, not two.
    EXPECT_EQ(cache.order(), std::vector<std::string>{"a"});
}

TEST(RemoteFilePageCacheTest, EvictsByTimeOfStoringNotOfUse) {
    RemoteFilePageCache cache;
    // One page more than the 32 the cache holds, so storing k32 pushes out k0, the earliest
    // stored.
    for (int i = 0; i < 33; ++i)
        ASSERT_TRUE(cache.store(pageNamed(std::to_string(i)), std::string("k").append(std::to_string(i)), cache.epoch(), Date{1.0 * i}));
    EXPECT_EQ(cache.entries().size(), 32u);
    EXPECT_EQ(cache.order().size(), 32u);
    EXPECT_FALSE(cache.page("k0").has_value());
    EXPECT_EQ(cache.order().front(), "k1");

    // Reading the oldest does not protect it; storing it again does.
    EXPECT_TRUE(cache.page("k2").has_value());
    ASSERT_TRUE(cache.store(pageNamed("1 again"), "k1", cache.epoch(), Date{40}));
    EXPECT_EQ(cache.order().back(), "k1");
    // The second store moved k1 to the back, which left k2 as the oldest. This store therefore
    // evicts k2, although it was just read, and k3 moves to the front.
    ASSERT_TRUE(cache.store(pageNamed("new"), "k33", cache.epoch(), Date{41}));
    EXPECT_TRUE(cache.page("k1").has_value());
    EXPECT_FALSE(cache.page("k2").has_value());
    EXPECT_EQ(cache.order().front(), "k3");
    EXPECT_EQ(cache.entries().size(), cache.order().size());
}

TEST(RemoteFilePageCacheTest, ResetRefusesPagesOfTheOldEpoch) {
    RemoteFilePageCache cache;
    // Keeps the epoch from before the reset, as a request still under way at that moment would.
    const Uuid before = cache.epoch();
    ASSERT_TRUE(cache.store(pageNamed("A"), "a", before, Date{1}));
    cache.reset();
    EXPECT_NE(cache.epoch(), before);
    EXPECT_TRUE(cache.entries().empty());
    EXPECT_TRUE(cache.order().empty());

    EXPECT_FALSE(cache.store(pageNamed("late"), "b", before, Date{2}));
    EXPECT_TRUE(cache.entries().empty());
    // Matching is by equality with the current epoch, so an unrelated one is refused just like an
    // old one.
    EXPECT_FALSE(cache.store(pageNamed("foreign"), "b", Uuid::random(), Date{2}));
    EXPECT_TRUE(cache.store(pageNamed("fresh"), "b", cache.epoch(), Date{2}));

    // Separate caches start with different epochs, so a page fetched for one can't be stored in
    // another by mistake.
    EXPECT_NE(RemoteFilePageCache().epoch(), RemoteFilePageCache().epoch());
}

}  // namespace
}  // namespace orvia
