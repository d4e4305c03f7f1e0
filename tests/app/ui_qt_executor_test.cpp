// The desktop host's main executor: work posted from any thread runs on the
// Qt thread, in the order each poster posted it, however it is batched.
#include "app/ui/qt_executor.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <memory>
#include <thread>
#include <vector>

#include "tests/app/offscreen_application.hpp"

namespace orvia::ui {
namespace {

// Runs the event loop until `done` or five seconds pass.
TEST(QtExecutorPosting, EveryPostersWorkRunsInItsOrderOnTheQtThread) {
    offscreenApplication();
    QtExecutor main;
    constexpr int posters = 3;
    constexpr int each = 5000;
    std::vector<std::vector<int>> ran(posters);
    int offThread = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i) {
                main.post([&, p, i] {
                    if (!main.isCurrent()) ++offThread;
                    ran[p].push_back(i);
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Work posted by work comes after what was posted before it.
    std::vector<int> order;
    main.post([&] {
        order.push_back(1);
        main.post([&] { order.push_back(3); });
    });
    main.post([&] { order.push_back(2); });
    runEventsUntil([&] { return order.size() == 3; });

    EXPECT_EQ(offThread, 0);
    for (int p = 0; p < posters; ++p) {
        ASSERT_EQ(ran[p].size(), static_cast<std::size_t>(each)) << p;
        for (int i = 0; i < each; ++i) ASSERT_EQ(ran[p][i], i) << p;
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtExecutorPosting, ANestedEventLoopKeepsTheOrder) {
    offscreenApplication();
    QtExecutor main;
    std::vector<int> order;
    main.post([&] {
        order.push_back(1);
        // A modal loop inside the work: what was posted before and after
        // it runs inside it, in order.
        QEventLoop nested;
        main.post([&] {
            order.push_back(4);
            nested.quit();
        });
        nested.exec();
        order.push_back(5);
    });
    main.post([&] { order.push_back(2); });
    main.post([&] { order.push_back(3); });
    runEventsUntil([&] { return order.size() == 5; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(QtExecutorPosting, WorkLeftAtTheEndIsDroppedNotRun) {
    offscreenApplication();
    bool ran = false;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    {
        QtExecutor main;
        main.post([&ran, held = std::move(held)] { ran = true; });
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace orvia::ui
