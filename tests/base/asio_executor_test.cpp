#include "base/asio_executor.hpp"
#include "base/completion.hpp"
#include "base/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testing/pump_until.hpp"

namespace orvia {
namespace {

constexpr auto patience = testing::pumpLimit;

TEST(AsioStrandExecutor, RunsWorkOneAtATimeAcrossSeveralNetworkThreads) {
    NetworkContext network(3);
    auto strand = network.makeStrand("dev.orvia.channel");
    EXPECT_EQ(strand->label(), "dev.orvia.channel");
    EXPECT_FALSE(strand->isCurrent());

    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // touched on the strand only
    std::promise<void> finished;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                strand->post([&, t, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    if (!strand->isCurrent() || Executor::current() != strand.get()) overlapped = true;
                    if (t == 0) order.push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    strand->post([&] { finished.set_value(); });
    ASSERT_EQ(finished.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i) << "one thread's posts keep their order";
}

TEST(AsioStrandExecutor, FiresTimersOnTheStrandAndHonoursCancel) {
    NetworkContext network(2);
    auto strand = network.makeStrand("dev.orvia.network");
    std::promise<std::vector<std::string>> result;
    std::vector<std::string> fired;  // touched on the strand only

    // The strand is held while the timer is armed and cancelled from outside,
    // so its work cannot have started before the cancel returns.
    auto hold = [&] {
        auto held = std::make_shared<std::promise<void>>();
        auto release = std::make_shared<std::promise<void>>();
        strand->post([held, opened = release->get_future().share()] {
            held->set_value();
            opened.wait();
        });
        held->get_future().wait();
        return release;
    };
    auto release = hold();
    const TimerId early = strand->postAfter(0.001, ClockKind::uptime, [&] { fired.push_back("cancelled unarmed"); });
    strand->cancel(early);
    release->set_value();

    // Armed by work that then holds the strand until the timer is due and its
    // handler queued behind (armed from here, it could fire before a hold
    // posted after it starts); a cancel from this thread must still win.
    std::promise<TimerId> armed;
    release = std::make_shared<std::promise<void>>();
    strand->post([&, opened = release->get_future().share()] {
        armed.set_value(strand->postAfter(0.001, ClockKind::uptime, [&] { fired.push_back("cancelled when due"); }));
        opened.wait();
    });
    const TimerId due = armed.get_future().get();
    std::promise<void> later;
    asio::steady_timer marker(network.io(), std::chrono::milliseconds(20));
    marker.async_wait([&](const std::error_code&) { later.set_value(); });
    // The other network thread handles expired timers in order: by now the
    // first one's handler waits on the strand.
    ASSERT_EQ(later.get_future().wait_for(patience), std::future_status::ready);
    strand->cancel(due);
    release->set_value();

    strand->post([&] {
        auto record = [&](std::string name) {
            return [&, name] {
                EXPECT_TRUE(strand->isCurrent());
                fired.push_back(name);
                if (fired.size() == 3) strand->postAfter(0.01, ClockKind::uptime, [&] { result.set_value(fired); });
            };
        };
        strand->postAfter(0.002, ClockKind::wall, record("wall"));
        const TimerId inner = strand->postAfter(0, ClockKind::uptime, record("cancelled too"));
        strand->cancel(inner);
        strand->postAfter(0.001, ClockKind::continuous, record("continuous"));
        strand->postAfter(0.003, ClockKind::uptime, record("uptime"));
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    auto names = future.get();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"continuous", "uptime", "wall"}));
}

TEST(AsioStrandExecutor, CarriesTasksAndDropsWorkOnceDestroyed) {
    NetworkContext network(2);
    auto strand = network.makeStrand("dev.orvia.channel");
    std::promise<int> answer;
    strand->post([&] {
        spawn(*strand, [&]() -> Task<void> {
            co_await sleepFor(0.001, ClockKind::uptime);
            Completion<int> reply;
            std::thread([resolver = reply.resolver()] { resolver.resolve(41); }).join();
            const int value = co_await reply;
            answer.set_value(strand->isCurrent() ? value + 1 : -1);
        });
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(future.get(), 42);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    strand->post([opened] { opened.wait(); });
    strand->post([held] { ADD_FAILURE() << "work of a destroyed executor ran"; });
    strand->postAfter(3600, ClockKind::uptime, [held] {});
    held.reset();
    strand.reset();
    gate.set_value();
    std::promise<void> drained;
    asio::post(network.io(), [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(patience), std::future_status::ready);
    // The strand's queue is done once its own handlers have run; wait for them.
    EXPECT_TRUE(testing::pumpUntil([] {}, [&] { return watch.expired(); }));
}

}  // namespace
}  // namespace orvia
