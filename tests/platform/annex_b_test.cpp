/*
 * Runs a table of byte streams through splitAnnexB and compares the payloads it returns, without
 * their start codes, against the expected lists.
 */
#include "platform/ffmpeg/annex_b.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"

namespace orvia::ffmpeg {
namespace {

// Copies the bytes of each unit into a vector of its own, so the comparison is by content.
std::vector<Bytes> units(const Bytes& stream) {
    std::vector<Bytes> out;
    for (const auto unit : splitAnnexB(stream)) out.emplace_back(unit.begin(), unit.end());
    return out;
}

// In the trailing-zero row five zeros precede the 1: the last two belong to the start code and the
// other three are dropped.
TEST(AnnexB, SplitsAtThreeAndFourByteStartCodes) {
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Bytes> expected;
    } cases[] = {
        {"four-byte codes", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce}, {{0x67, 0x42}, {0x68, 0xce}}},
        {"three-byte codes", {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41}, {{0x65, 0x88}, {0x41}}},
        {"trailing zero bytes dropped", {0, 0, 1, 0x41, 0x9a, 0, 0, 0, 0, 0, 1, 0x41}, {{0x41, 0x9a}, {0x41}}},
        {"bytes before the first code skipped", {0x12, 0x34, 0, 0, 1, 0x41, 0x01}, {{0x41, 0x01}}},
        {"emulation prevention kept", {0, 0, 1, 0x41, 0, 0, 3, 1, 0x22}, {{0x41, 0, 0, 3, 1, 0x22}}},
        {"empty units left out", {0, 0, 1, 0, 0, 1, 0x09, 0xf0}, {{0x09, 0xf0}}},
        {"no start code", {0x41, 0x42, 0x43}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(units(c.stream), c.expected) << c.name;
}

}  // namespace
}  // namespace orvia::ffmpeg
