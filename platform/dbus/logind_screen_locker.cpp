/*
 * Locks the screen by two blocking calls to logind: one finds the session's object path, the other
 * locks that session. create picks this locker or, without a system bus, one that refuses each
 * request with the same text, so its caller gets an object either way.
 */
#include "platform/dbus/logind_screen_locker.hpp"

#include <string>

#include "core/orvia_error.hpp"
#include "platform/dbus/freedesktop_names.hpp"

namespace orvia {

namespace {

constexpr auto callTimeout = freedesktop::callTimeout(LogindScreenLocker::callTimeoutSeconds);

}  // namespace

void UnavailableScreenLocker::lockScreen() { throw OrviaError::invalid(screenLockFailedText); }

LogindScreenLocker::LogindScreenLocker(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)) {}

std::shared_ptr<ScreenLocker> LogindScreenLocker::create() {
    try {
        return std::make_shared<LogindScreenLocker>(sdbus::createSystemBusConnection());
    } catch (const sdbus::Error& error) {
        Logger("SystemEvents")
            .notice("The system bus is not available (" + error.getMessage() + "); the screen cannot be locked.");
        return std::make_shared<UnavailableScreenLocker>();
    }
}

void LogindScreenLocker::lockScreen() {
    // Follows the progress of the calls, so that the single catch below can log which of the two
    // failed.
    const char* step = "GetSession";
    try {
        // Both proxies are made anew for each lock, so the session path is looked up each time and
        // not kept from an earlier session.
        auto manager = sdbus::createProxy(*connection_, freedesktop::loginService, freedesktop::loginManagerPath);
        sdbus::ObjectPath path;
        manager->callMethod("GetSession")
            .onInterface(freedesktop::loginManagerInterface)
            .withTimeout(callTimeout)
            .withArguments("auto")
            .storeResultsTo(path);
        step = "Lock";
        auto session = sdbus::createProxy(*connection_, freedesktop::loginService, path);
        // With no results to store, the call is made when this statement ends; it still waits for
        // the reply and throws on an error.
        session->callMethod("Lock").onInterface(freedesktop::loginSessionInterface).withTimeout(callTimeout);
    } catch (const sdbus::Error& error) {
        log_.error(std::string("logind refused ") + step + " (" + error.getName() + "): " + error.getMessage());
        throw OrviaError::invalid(screenLockFailedText);
    }
}

}  // namespace orvia
