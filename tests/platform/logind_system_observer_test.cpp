/*
 * Tests an observer that turns logind's sleep, lock and session signals into callbacks, and a
 * locker that asks logind to lock the session, both mostly against a scripted logind on a private
 * bus. The observer sets itself up on its own thread, asking for the session and then reading its
 * state, and posts later events to an executor that the tests run by hand. Tests therefore wait
 * for that read before they send signals. Several end with a sleep signal, so that its event marks
 * where the earlier ones stop. Captured log lines show what is reported when logind is absent or
 * refuses.
 */
#include "platform/dbus/logind_system_observer.hpp"
#include "platform/dbus/logind_screen_locker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "testing/child_process.hpp"
#include "testing/private_session_bus.hpp"

namespace orvia {
namespace {

using testing::ChildProcess;
using testing::waitUntil;

const std::string managerInterface = "org.freedesktop.login1.Manager";
const std::string sessionInterface = "org.freedesktop.login1.Session";
const std::string sessionPath = "/org/freedesktop/login1/session/_31";

// Holds an answer until the test opens it (or the tests' wait limit passes).
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate makes an open() that came before the wait count as well, and sends a
        // spurious wake-up back to waiting.
        opened_.wait_for(lock, testing::pumpLimit, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Notified after the mutex is released, so the woken thread need not wait for it again.
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A stand-in for logind on a private bus: the manager's GetSession and
// PrepareForSleep, and one session with Lock, Unlock, Active and LockedHint,
// and the session's Lock method, which (as logind does) emits Lock.
// GetSession answers late when a test holds it.
class ScriptedLogind {
public:
    explicit ScriptedLogind(const std::string& address, bool active = true, bool locked = false)
        : active_(active), locked_(locked), connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        connection_->requestName("org.freedesktop.login1");
        manager_ = sdbus::createObject(*connection_, "/org/freedesktop/login1");
        manager_->registerMethod("GetSession").onInterface(managerInterface).implementedAs([this](const std::string& id) {
            // Set before the gate, while sessionAnswered is set after it, so a test can tell a
            // call that is held from one that was answered.
            sessionAsked = true;
            if (holdGetSession) getSessionGate.wait();
            // logind takes "auto" as the caller's own session. Any other id is refused, so a
            // client that asked for something else would fail its set-up.
            if (id != "auto") throw sdbus::Error("org.freedesktop.login1.NoSuchSession", "No such session");
            sessionAnswered = true;
            return sdbus::ObjectPath(sessionPath);
        });
        manager_->registerSignal("PrepareForSleep").onInterface(managerInterface).withParameters<bool>();
        manager_->finishRegistration();
        session_ = sdbus::createObject(*connection_, sessionPath);
        session_->registerMethod("Lock").onInterface(sessionInterface).implementedAs([this] {
            // Refused before the count goes up, so lockCalls counts only the locks that were
            // carried out.
            if (refuseLock) throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "Access denied");
            ++lockCalls;
            lock();
        });
        session_->registerSignal("Lock").onInterface(sessionInterface);
        session_->registerSignal("Unlock").onInterface(sessionInterface);
        session_->registerProperty("Active").onInterface(sessionInterface).withGetter([this] { return active_.load(); });
        session_->registerProperty("LockedHint").onInterface(sessionInterface).withGetter([this] {
            ++lockedHintReads;
            return locked_.load();
        });
        session_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    // The handlers use this object's flags and gate, so the loop stops before any member is
    // destroyed.
    ~ScriptedLogind() { connection_->leaveEventLoop(); }

    void prepareForSleep(bool starting) {
        manager_->emitSignal("PrepareForSleep").onInterface(managerInterface).withArguments(starting);
    }
    void lock() { session_->emitSignal("Lock").onInterface(sessionInterface); }
    void unlock() { session_->emitSignal("Unlock").onInterface(sessionInterface); }
    void setActive(bool active) {
        // Stored before the signal goes out, because the bus library calls the property's getter
        // to fill in the value it sends. The same order holds for LockedHint below.
        active_ = active;
        session_->emitPropertiesChangedSignal(sessionInterface, {"Active"});
    }
    void setLockedHint(bool locked) {
        locked_ = locked;
        session_->emitPropertiesChangedSignal(sessionInterface, {"LockedHint"});
    }

    std::atomic<int> lockCalls{0};
    std::atomic<bool> refuseLock{false};
    std::atomic<bool> holdGetSession{false};
    Gate getSessionGate;
    std::atomic<bool> sessionAsked{false};
    std::atomic<bool> sessionAnswered{false};
    // The observer reads the session's state last in its set-up: signals sent
    // after that read reach it after the state.
    std::atomic<int> lockedHintReads{0};

private:
    std::atomic<bool> active_, locked_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> manager_;
    std::unique_ptr<sdbus::IObject> session_;
};

class LogindSystemObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = testing::PrivateSessionBus::start();
        if (!bus_) GTEST_SKIP() << "no private D-Bus session bus (dbus-daemon missing?)";
        address_ = bus_->address();
    }

    // Starts the observer, recording each event with whether it ran on the
    // executor; with `logind`, waits until the observer has read the
    // session's starting state.
    void observe(ScriptedLogind& logind) {
        observe();
        // A failed assertion here ends only this helper; the test marks the failure and goes on.
        ASSERT_TRUE(waitUntil([&] { return logind.lockedHintReads > 0; }, 10));
    }
    void observe() {
        observer_ = std::make_unique<LogindSystemObserver>(main_, sdbus::createSessionBusConnectionWithAddress(address_));
        auto record = [this](std::string name) {
            // An event run off the executor gets a different text, so every comparison of event
            // names also checks where the callback ran.
            return [this, name] { events_.push_back(name + (main_.isCurrent() ? "" : " (off the executor)")); };
        };
        observer_->start({record("sleep"), record("resigned"), record("screens"), record("locked")});
    }

    // Waits until `count` events have been posted, then runs them.
    std::vector<std::string> deliveredAfter(std::size_t count) {
        // The outcome of the wait is left unchecked: if too few events came, the list returned is
        // short and the caller's comparison fails. Surplus events already queued are run too and
        // show up there.
        waitUntil([&] { return main_.pendingWork() >= count; }, 10);
        main_.runUntilIdle();
        // Leaves events_ empty, so the next call returns only what came after this one.
        return std::exchange(events_, {});
    }

    VirtualClocks clocks_;
    ManualExecutor main_{clocks_};
    std::optional<testing::PrivateSessionBus> bus_;
    std::string address_;
    // Declared after the executor and the bus, so it is destroyed before them and cannot post to
    // an executor that is gone.
    std::unique_ptr<LogindSystemObserver> observer_;
    std::vector<std::string> events_;
};

TEST_F(LogindSystemObserverTest, SleepIsPostedToTheExecutorOnlyWhenItStarts) {
    ScriptedLogind logind(address_);
    observe(logind);
    logind.prepareForSleep(false);
    logind.prepareForSleep(true);
    // Holds even if the signal has already arrived, since a posted event waits until the test runs
    // the executor.
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(deliveredAfter(1), (std::vector<std::string>{"sleep"}));
}

TEST_F(LogindSystemObserverTest, LockIsReportedOncePerLock) {
    ScriptedLogind logind(address_);
    observe(logind);
    logind.lock();
    logind.setLockedHint(true);  // the same lock
    logind.prepareForSleep(true);  // marks the end of what came before
    EXPECT_EQ(deliveredAfter(2), (std::vector<std::string>{"locked", "sleep"}));

    logind.unlock();
    // The unlock is what makes the next lock count as new. Without it the hint turning true again
    // would be taken as part of the first lock.
    logind.setLockedHint(false);
    logind.setLockedHint(true);  // locked again, without a Lock signal
    logind.prepareForSleep(true);
    EXPECT_EQ(deliveredAfter(2), (std::vector<std::string>{"locked", "sleep"}));
}

TEST_F(LogindSystemObserverTest, SessionTurningInactiveIsReportedOnTheChange) {
    ScriptedLogind logind(address_);
    observe(logind);
    logind.setActive(false);
    // Repeats the current state, so it is no change and adds no second "resigned". Turning active
    // again is not reported either.
    logind.setActive(false);
    logind.setActive(true);
    logind.prepareForSleep(true);
    EXPECT_EQ(deliveredAfter(2), (std::vector<std::string>{"resigned", "sleep"}));
}

TEST_F(LogindSystemObserverTest, StartingStateIsNotAnEvent) {
    ScriptedLogind logind(address_, /*active=*/false, /*locked=*/true);
    // Waiting for the starting state matters here: the signals below must be compared with a
    // session already inactive and locked.
    observe(logind);
    logind.setActive(false);
    logind.setLockedHint(true);
    logind.lock();
    // Only after this can the next setActive(false) be a change, which gives the single event
    // expected.
    logind.setActive(true);
    logind.setActive(false);
    EXPECT_EQ(deliveredAfter(1), (std::vector<std::string>{"resigned"}));
}

TEST_F(LogindSystemObserverTest, WithoutLogindOnlyLogs) {
    std::mutex mutex;  // the set-up logs on its own thread
    std::vector<std::string> lines;
    const auto previousSink = setLogSink([&](const LogRecord& record) {
        std::lock_guard lock(mutex);
        if (record.category == "SystemEvents") lines.emplace_back(record.message);
    });
    observe();  // nobody owns org.freedesktop.login1 on this bus
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !lines.empty();
        },
        10));
    // Destroyed before the sink is put back, as its thread may log into this test's locals until
    // then. Afterwards the lines can be read without the mutex.
    observer_.reset();
    setLogSink(previousSink);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(main_.pendingWork(), 0u);
}

TEST_F(LogindSystemObserverTest, StartReturnsWhileLogindIsSlowAndEventsFollowItsAnswer) {
    ScriptedLogind logind(address_);
    // Set before the observer starts, because its set-up asks for the session without further
    // prompting.
    logind.holdGetSession = true;
    observe();
    // The gate is still shut, so a start that waited for the answer would have returned only after
    // the gate's limit, with this flag already set.
    EXPECT_FALSE(logind.sessionAnswered);  // start did not wait for logind
    logind.getSessionGate.open();
    ASSERT_TRUE(waitUntil([&] { return logind.lockedHintReads > 0; }, 10));
    logind.lock();
    logind.setActive(false);
    EXPECT_EQ(deliveredAfter(2), (std::vector<std::string>{"locked", "resigned"}));
}

TEST_F(LogindSystemObserverTest, DestroyedWhileTheSetUpWaitsForLogindDeliversNothing) {
    ScriptedLogind logind(address_);
    logind.holdGetSession = true;
    observe();
    // Makes sure the set-up is inside the held call, so the destruction meets it there and not
    // before it began.
    ASSERT_TRUE(waitUntil([&] { return logind.sessionAsked.load(); }, 10));
    // On a thread of its own, since this thread has to open the gate the destructor is waiting
    // behind; done here, it would block until the gate's limit ran out.
    std::thread destroyer([&] { observer_.reset(); });  // waits for the call under way
    logind.getSessionGate.open();
    destroyer.join();
    logind.lock();
    logind.prepareForSleep(true);
    // The observer is gone, so nothing is left to post and no wait is needed before the check.
    EXPECT_EQ(main_.pendingWork(), 0u);
}

TEST_F(LogindSystemObserverTest, LockerLocksTheOwnSessionAndTheObserverHearsTheLock) {
    ScriptedLogind logind(address_);
    observe(logind);
    // The locker has a connection of its own, so the observer can learn of the lock only through
    // the signal that the scripted session emits.
    LogindScreenLocker locker(sdbus::createSessionBusConnectionWithAddress(address_));
    locker.lockScreen();
    EXPECT_EQ(logind.lockCalls, 1);
    EXPECT_EQ(deliveredAfter(1), (std::vector<std::string>{"locked"}));
}

TEST_F(LogindSystemObserverTest, LockerRefusedOrWithoutLogindAnswersTheFailureText) {
    std::vector<std::string> lines;
    const auto previousSink = setLogSink([&](const LogRecord& record) {
        if (record.category == "SystemEvents") lines.emplace_back(record.message);
    });
    // Each call makes a new locker and connection, so the two failures do not affect each other.
    // The text "locked" stands for success and would fail both comparisons.
    auto lockError = [&] {
        LogindScreenLocker locker(sdbus::createSessionBusConnectionWithAddress(address_));
        try {
            locker.lockScreen();
        } catch (const OrviaError& error) {
            return std::string(error.what());
        }
        return std::string("locked");
    };
    // Runs before the scripted logind exists, so nobody owns its name on the bus.
    const auto withoutLogind = lockError();
    std::string refused;
    {
        ScriptedLogind logind(address_);
        logind.refuseLock = true;
        refused = lockError();
        EXPECT_EQ(logind.lockCalls, 0);
    }
    setLogSink(previousSink);
    EXPECT_EQ(withoutLogind, screenLockFailedText);
    EXPECT_EQ(refused, screenLockFailedText);
    // logind's own words are logged, once for each.
    ASSERT_EQ(lines.size(), 2u);
    // The caller gets the same text for both failures; the bus's own reason appears only in the
    // log.
    EXPECT_NE(lines[1].find("Access denied"), std::string::npos) << lines[1];
}

TEST(LogindSystemObserverFallbackTest, WithoutASystemBusHearsNothingAndLogsOnce) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied now, because setting the variable may overwrite the text that getenv pointed to.
    const std::string previousAddress = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvia-test-bus", 1);
    std::vector<std::string> lines;
    const auto previousSink = setLogSink([&](const LogRecord& record) {
        if (record.category == "SystemEvents") lines.emplace_back(record.message);
    });
    VirtualClocks clocks;
    ManualExecutor main(clocks);
    auto observer = LogindSystemObserver::create(main);
    // All callbacks are left empty, which the fallback observer must accept.
    observer->start({});
    setLogSink(previousSink);
    // A variable that was not set before is removed rather than set to an empty text, so later
    // tests find the environment as it was.
    if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress.c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The type shows that create() fell back to the observer that does nothing, rather than
    // returning null or throwing.
    EXPECT_NE(dynamic_cast<NoopSystemObserver*>(observer.get()), nullptr);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace orvia
