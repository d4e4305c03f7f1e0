/*
 * Turns logind's D-Bus signals into the callbacks of SystemEvents. start launches a thread that
 * runs setUp, which registers the sleep signal, lets watchSession add the session's signals and
 * starting state, and then starts the connection's event loop. From there the signal handlers
 * compare each report with active_ and locked_, and deliver posts the resulting event to the
 * executor.
 */
#include "platform/dbus/logind_system_observer.hpp"

#include <string>
#include <vector>

#include "platform/dbus/freedesktop_names.hpp"

namespace orvia {

namespace {

constexpr auto setUpCallTimeout = freedesktop::callTimeout(LogindSystemObserver::callTimeoutSeconds);

}  // namespace

LogindSystemObserver::LogindSystemObserver(Executor& executor, std::unique_ptr<sdbus::IConnection> connection)
    : executor_(executor), connection_(std::move(connection)) {}

std::unique_ptr<SystemObserver> LogindSystemObserver::create(Executor& executor) {
    try {
        return std::make_unique<LogindSystemObserver>(executor, sdbus::createSystemBusConnection());
    } catch (const sdbus::Error& error) {
        Logger("SystemEvents")
            .notice("The system bus is not available (" + error.getMessage() +
                    "); sleep, lock and session changes are not observed.");
        return std::make_unique<NoopSystemObserver>();
    }
}

// The order matters. The flag makes setUp skip its remaining steps, and the join makes looping_
// final and readable here. The loop must end before the proxies go, since its thread runs their
// handlers.
LogindSystemObserver::~LogindSystemObserver() {
    stopping_ = true;
    if (setUp_.joinable()) setUp_.join();
    if (looping_) connection_->leaveEventLoop();
    session_.reset();
    manager_.reset();
}

// May be called once only: assigning to a std::thread that is still joinable ends the process.
void LogindSystemObserver::start(SystemEvents events) {
    events_ = std::make_shared<const SystemEvents>(std::move(events));
    setUp_ = std::thread([this] { setUp(); });
}

void LogindSystemObserver::setUp() {
    // Every call of the set-up, the matches' registrations among them, and
    // every later call on the connection waits at most this long.
    connection_->setMethodCallTimeout(setUpCallTimeout);
    try {
        manager_ = sdbus::createProxy(*connection_, freedesktop::loginService, freedesktop::loginManagerPath);
        manager_->uponSignal("PrepareForSleep").onInterface(freedesktop::loginManagerInterface).call([this](bool starting) {
            if (starting) deliver(&SystemEvents::willSleep);
        });
        // The handlers take effect only with this call, so they must be set before it.
        manager_->finishRegistration();
        if (!stopping_) watchSession();
    } catch (const sdbus::Error& error) {
        // The loop is still entered after an error: if only the session's part failed, the sleep
        // signal registered before it keeps working.
        log_.error("Cannot observe logind: " + error.getMessage());
    }
    // If the flag is set just after this check, the loop does start, and the destructor ends it
    // after its join.
    if (stopping_) return;
    connection_->enterEventLoopAsync();
    looping_ = true;
}

void LogindSystemObserver::watchSession() {
    sdbus::ObjectPath path;
    try {
        manager_->callMethod("GetSession")
            .onInterface(freedesktop::loginManagerInterface)
            .withTimeout(setUpCallTimeout)
            .withArguments("auto")
            .storeResultsTo(path);
    } catch (const sdbus::Error& error) {
        log_.notice("No login session (" + error.getMessage() + "); lock and session changes are not observed.");
        return;
    }
    if (stopping_) return;
    session_ = sdbus::createProxy(*connection_, freedesktop::loginService, path);
    session_->uponSignal("Lock").onInterface(freedesktop::loginSessionInterface).call([this] { lockedChanged(true); });
    session_->uponSignal("Unlock").onInterface(freedesktop::loginSessionInterface).call([this] { lockedChanged(false); });
    session_->uponSignal("PropertiesChanged")
        .onInterface(freedesktop::propertiesInterface)
        .call([this](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                     const std::vector<std::string>&) {
            // The signal names the interface whose properties changed; those of other interfaces
            // on the same object are ignored.
            if (interface == freedesktop::loginSessionInterface) sessionPropertiesChanged(changed);
        });
    session_->finishRegistration();
    if (stopping_) return;
    // The starting state, so that only changes count.
    try {
        // Read after the matches are in place, so that no later change is missed. If the screen is
        // already locked here, the next Lock signal delivers nothing. A failed read keeps the
        // defaults: active and not locked.
        active_ = session_->getProperty("Active").onInterface(freedesktop::loginSessionInterface).get<bool>();
        locked_ = session_->getProperty("LockedHint").onInterface(freedesktop::loginSessionInterface).get<bool>();
    } catch (const sdbus::Error& error) {
        log_.notice("Cannot read the login session's state: " + error.getMessage());
    }
}

void LogindSystemObserver::sessionPropertiesChanged(const std::map<std::string, sdbus::Variant>& changed) {
    // A value of an unexpected type makes get throw; it is caught here so that it does not escape
    // into the event loop.
    try {
        if (const auto item = changed.find("LockedHint"); item != changed.end()) lockedChanged(item->second.get<bool>());
        if (const auto item = changed.find("Active"); item != changed.end()) {
            const bool active = item->second.get<bool>();
            // Only the step from true to false counts: the values true, false, false, true, false
            // give two events.
            if (active_ && !active) deliver(&SystemEvents::sessionResignedActive);
            active_ = active;
        }
    } catch (const sdbus::Error& error) {
        log_.error("Unexpected login session property: " + error.getMessage());
    }
}

void LogindSystemObserver::lockedChanged(bool locked) {
    // One lock can be reported twice, by the Lock signal and by LockedHint. The first report
    // delivers and sets locked_, the second finds it set.
    if (locked && !locked_) deliver(&SystemEvents::screenLocked);
    locked_ = locked;
}

void LogindSystemObserver::deliver(Handler handler) {
    // The task holds the shared events and not the observer, so it can still run after the
    // observer is gone. A callback that was left empty is skipped.
    executor_.post([events = events_, handler] {
        if (const auto& work = (*events).*handler) work();
    });
}

}  // namespace orvia
