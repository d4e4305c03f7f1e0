/*
 * Answers each permission query from two sources: the recorded grant and a live round trip to the
 * X display. The grant is read first, so a missing one costs no display traffic. The connection
 * check then reuses or replaces the kept connection, and each new connection renews what is known
 * about XTEST.
 */
#include "platform/x11/x11_permissions.hpp"

#include <cstring>
#include <system_error>
#include <utility>

#include "platform/x11/x11_connection.hpp"

namespace orvia {

X11Permissions::X11Permissions(std::filesystem::path grantsFile, std::optional<std::string> display)
    : grants_(std::move(grantsFile)), display_(std::move(display)) {}

X11Permissions::~X11Permissions() {
    disconnect();
}

bool X11Permissions::connect() {
    const auto name = displayNamed(display_);
    if (!name) return false;
    auto opened = openXcbDisplay(name);
    if (!opened) return false;
    connection_ = std::move(opened->connection);
    constexpr const char* xtest = "XTEST";
    const auto cookie = xcb_query_extension(connection_.get(), std::strlen(xtest), xtest);
    const XcbReplyHandle<xcb_query_extension_reply_t> reply(
        xcb_query_extension_reply(connection_.get(), cookie, nullptr));
    // No reply counts as no XTEST, yet the connection is kept: screen recording needs only a
    // display that answers.
    hasXTest_ = reply && reply->present;
    return true;
}

void X11Permissions::disconnect() {
    connection_.reset();
    hasXTest_ = false;
}

bool X11Permissions::displayAnswers() {
    // A kept connection that fails its round trip gets one fresh attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A failed connect uses up an attempt too, so a display that is down is tried twice and
        // then reported as not answering.
        if (!connection_ && !connect()) continue;
        const XcbReplyHandle<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
        if (reply) return true;
        disconnect();
    }
    return false;
}

bool X11Permissions::screenRecordingGranted() {
    return grants_.granted(PermissionGrantsFile::screenRecording) && displayAnswers();
}

bool X11Permissions::accessibilityGranted() {
    // hasXTest_ must be read last, because displayAnswers may have just reconnected and set it
    // anew.
    return grants_.granted(PermissionGrantsFile::accessibility) && displayAnswers() && hasXTest_;
}

void X11Permissions::requestScreenRecording() {
    record(PermissionGrantsFile::screenRecording);
}

void X11Permissions::requestAccessibility() {
    record(PermissionGrantsFile::accessibility);
}

void X11Permissions::record(std::string_view key) {
    try {
        grants_.grant(key);
    } catch (const std::system_error& error) {
        log_.error(std::string("Could not record the grant: ") + error.what());
    }
}

}  // namespace orvia
