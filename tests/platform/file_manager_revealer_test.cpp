/*
 * Checks a D-Bus client that asks the desktop's file manager to show files, against a scripted
 * file manager on a private session bus. The scripted side answers on its connection's own event
 * loop thread and records each call under a mutex. The test thread drives the client's coroutine
 * through a manual executor until it ends, and then reads the record. A D-Bus failure comes back
 * as the error's name, so one string comparison covers both success and failure.
 */
#include "platform/dbus/file_manager_revealer.hpp"
#include "testing/pump_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_executor.hpp"
#include "base/task.hpp"
#include "testing/child_process.hpp"
#include "testing/private_session_bus.hpp"

namespace orvia {
namespace {

using testing::ChildProcess;

const std::string interfaceName = "org.freedesktop.FileManager1";

// A stand-in file manager on a private bus that records each ShowItems.
class ScriptedFileManager {
public:
    explicit ScriptedFileManager(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        connection_->requestName("org.freedesktop.FileManager1");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/FileManager1");
        object_->registerMethod("ShowItems")
            .onInterface(interfaceName)
            .implementedAs([this](const std::vector<std::string>& uris, const std::string& startup) {
                std::lock_guard lock(mutex_);
                calls_.push_back({uris, startup});
            });
        object_->finishRegistration();
        // Started last, once the method is registered, so no call is handled by a half-built
        // object. From here on the handler runs on the connection's thread, which is why calls_
        // needs the mutex.
        connection_->enterEventLoopAsync();
    }
    // The handler reaches mutex_ and calls_ through `this`, so the loop must have stopped before
    // the members go.
    ~ScriptedFileManager() { connection_->leaveEventLoop(); }

    struct Call {
        std::vector<std::string> uris;
        std::string startup;
    };
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
};

class FileManagerRevealerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = testing::PrivateSessionBus::start();
        // A skip in SetUp also keeps the test body from running, so no test sees an empty
        // address_.
        if (!bus_) GTEST_SKIP() << "no private D-Bus session bus (dbus-daemon missing?)";
        address_ = bus_->address();
    }

    // Runs one reveal to its end; returns its error text, or "" on success.
    std::string reveal(FileManagerRevealer& revealer, std::vector<std::filesystem::path> files) {
        auto task = spawn(main_, [&revealer, files]() mutable -> Task<std::string> {
            try {
                co_await revealer.showItems(std::move(files));
            } catch (const sdbus::Error& error) {
                co_return error.getName();
            }
            co_return "";
        });
        EXPECT_TRUE(testing::pumpUntil([&] { return main_.runUntilIdle(); }, [&] { return task.done(); }));
        // A task that ran into the wait limit has no result to take; the text makes the comparison
        // fail instead.
        return task.done() ? task.takeResult() : "unfinished";
    }

    VirtualClocks clocks_;
    ManualExecutor main_{clocks_};
    std::optional<testing::PrivateSessionBus> bus_;
    std::string address_;
};

TEST_F(FileManagerRevealerTest, AsksTheFileManagerToShowTheFilesAsURIs) {
    ScriptedFileManager manager(address_);
    FileManagerRevealer revealer(sdbus::createSessionBusConnectionWithAddress(address_));
    EXPECT_EQ(reveal(revealer, {"/home/me/Downloads/report 1.pdf", "/home/me/Downloads/caf\u00e9#?.txt"}), "");
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The space becomes %20, and # and ? become %23 and %3F, since left raw they would begin a
    // fragment or a query. The é is escaped as its two UTF-8 bytes, C3 A9, while the slashes stay.
    EXPECT_EQ(calls[0].uris, (std::vector<std::string>{"file:///home/me/Downloads/report%201.pdf",
                                                       "file:///home/me/Downloads/caf%C3%A9%23%3F.txt"}));
    EXPECT_EQ(calls[0].startup, "");
}

TEST_F(FileManagerRevealerTest, NoFileManagerOnTheBusFailsTheRequest) {
    FileManagerRevealer revealer(sdbus::createSessionBusConnectionWithAddress(address_));
    // The bus daemon itself gives this answer when the name has no owner and cannot be started.
    EXPECT_EQ(reveal(revealer, {"/tmp/a.txt"}), "org.freedesktop.DBus.Error.ServiceUnknown");
}

}  // namespace
}  // namespace orvia
