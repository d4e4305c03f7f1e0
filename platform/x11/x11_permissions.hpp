#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "platform/x11/permission_grants.hpp"
#include "platform/x11/x11_handles.hpp"
#include "session/ports/permissions.hpp"

namespace orvia {

// The host's grants on an X11 desktop. Screen Recording is granted when the
// grant is recorded and the X display answers; Accessibility when the grant is
// recorded and the display has the XTEST extension. A request records the
// grant (a failure to record it is logged and leaves it not granted).
//
// One connection to the display is kept and checked with a round trip on
// each query; a broken one is replaced (the host's watch may query every
// second, and fresh connections in quick succession are sometimes refused by
// the server). Each query reads the file and waits for the display, so the
// host asks it off the main executor (`CachedPermissions`), the user's
// request too (recording a grant waits for the disk). Used on one thread.
class X11Permissions final : public Permissions {
public:
    // `display` names the X display; absent means $DISPLAY (none when unset).
    explicit X11Permissions(std::filesystem::path grantsFile = PermissionGrantsFile::defaultPath(),
                            std::optional<std::string> display = std::nullopt);
    ~X11Permissions() override;
    X11Permissions(const X11Permissions&) = delete;
    X11Permissions& operator=(const X11Permissions&) = delete;

    bool screenRecordingGranted() override;
    bool accessibilityGranted() override;
    void requestScreenRecording() override;
    void requestAccessibility() override;

private:
    // Whether the display answers, connecting again when needed.
    bool displayAnswers();
    bool connect();
    void disconnect();
    void record(std::string_view key);

    PermissionGrantsFile grants_;
    std::optional<std::string> display_;
    XcbConnectionHandle connection_;
    bool hasXTest_ = false;  // of the current connection
    Logger log_{"Permissions"};
};

}  // namespace orvia
