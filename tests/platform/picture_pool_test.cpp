// The picture pool: buffers lent in turn, the return notice while the pool
// lives, and buffers that outlive the pool.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/x11/picture_pool.hpp"

namespace orvia {
namespace {

TEST(PicturePoolTest, LendsEveryBufferInTurnAndNoticesReturnsOnlyWhileItLives) {
    std::vector<std::uint8_t*> freed;
    std::uint8_t storage[3] = {};
    int returns = 0;
    std::optional<PicturePool::Lent> kept;
    {
        PicturePool pool({{&storage[0], 1}, {&storage[1], 2}, {&storage[2], 3}},
                         [&](PicturePool::Buffer buffer) { freed.push_back(buffer.pixels); });
        pool.setOnReturn([&] { ++returns; });

        // A buffer given back waits behind the others that are free.
        std::vector<std::uint32_t> tags;
        for (int i = 0; i < 6; ++i) {
            auto lent = pool.acquire();
            ASSERT_TRUE(lent);
            tags.push_back(lent->tag);
        }
        EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 2, 3, 1, 2, 3}));
        EXPECT_EQ(returns, 6);

        auto a = pool.acquire();
        auto b = pool.acquire();
        kept = pool.acquire();
        EXPECT_FALSE(pool.acquire());
        EXPECT_FALSE(pool.hasFree());
        a.reset();
        EXPECT_EQ(returns, 7);
        EXPECT_TRUE(pool.hasFree());
        EXPECT_TRUE(freed.empty());
    }
    // Free buffers go with the pool; a lent one when it comes back, unnoticed.
    EXPECT_EQ(freed.size(), 2u);
    kept.reset();
    EXPECT_EQ(freed.size(), 3u);
    EXPECT_EQ(returns, 8);
}

}  // namespace
}  // namespace orvia
