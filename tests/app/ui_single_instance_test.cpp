// The one running host of the user: a later launch reaches it through its
// local socket, and a socket left by a host that was killed is taken over.
#include "app/ui/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/unique_fd.hpp"
#include "tests/app/offscreen_application.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::ui {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        offscreenApplication();
        socket_ = QString::fromStdString((folder_ / "orvia-host").string());
    }

    testing::TemporaryFolder temporary_{"orvia-instance"};
    std::filesystem::path folder_ = temporary_.path();
    QString socket_;
};

TEST_F(SingleInstanceTest, ALaterLaunchAsksTheRunningHostToComeForward) {
    auto first = SingleInstance::claim(socket_);
    ASSERT_TRUE(first);
    int reopened = 0;
    first->setOnReopen([&] { ++reopened; });

    EXPECT_FALSE(SingleInstance::claim(socket_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 10'000));
    EXPECT_FALSE(SingleInstance::claim(socket_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 2; }, 10'000));

    // Once the host has ended, the next launch is the host.
    first.reset();
    EXPECT_TRUE(SingleInstance::claim(socket_));
}

TEST_F(SingleInstanceTest, ASocketLeftByAKilledHostIsTakenOver) {
    // Bound and never unlinked, as after SIGKILL: nothing accepts there.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_GE(fd.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.toStdString();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fd.reset();
    ASSERT_TRUE(std::filesystem::exists(path));

    auto host = SingleInstance::claim(socket_);
    ASSERT_TRUE(host);
    int reopened = 0;
    host->setOnReopen([&] { ++reopened; });
    EXPECT_FALSE(SingleInstance::claim(socket_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, 10'000));
}

}  // namespace
}  // namespace orvia::ui
