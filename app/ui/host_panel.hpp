#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/ui/available_folders_view.hpp"
#include "app/ui/file_status_view.hpp"
#include "session/host_state.hpp"

class QLabel;
class QVBoxLayout;

namespace orvia::ui {

class MicrophoneSetupView;

// What the main window's controls do.
struct HostPanelActions {
    std::function<void()> openPairing;
    std::function<void()> cancelPairing;
    std::function<void()> approveEnrollment;
    std::function<void(const std::string& pin)> removePeer;
    std::function<void()> disconnect;
    std::function<void()> sendFiles;
    std::function<void()> requestScreenRecording;
    std::function<void()> requestAccessibility;
    std::function<void(const std::string& text)> copyInvitation;
    FileStatusActions fileStatus;
    FileAccessActions fileAccess;
};

// The main window's content: header, pairing request, devices, invitation
// and settings, redrawn from the host's published state.
class HostPanel final : public QWidget {
public:
    HostPanel(HostPanelActions actions, std::optional<std::string> hostName, QWidget* parent = nullptr);

    // `controllerPin` is the connected phone's pin, if any.
    void setState(const HostState& state, const std::optional<std::string>& controllerPin);
    // What the File Access section shows of the file library.
    void setFileLibrary(FileLibraryState library);
    // Opens the permissions exactly when setup is needed; run each time the
    // window is shown.
    void expandPermissionsIfNeeded();
    // Places the microphone section in the settings, owned by the panel and
    // kept across rebuilds (its refresh runs while it is on screen).
    void setMicrophoneSetup(MicrophoneSetupView* view);

private:
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildPairingRequest();
    QWidget* buildDevices();
    QWidget* buildInvitation();
    QWidget* buildSettings();

    HostPanelActions actions_;
    std::string hostName_;
    HostState state_;
    std::optional<std::string> controllerPin_;
    FileLibraryState fileLibrary_;
    bool permissionsExpanded_ = false;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    MicrophoneSetupView* microphone_ = nullptr;
};

// The Mac's name as the window shows it: "This Mac" when it has none.
std::string hostDisplayName(const std::optional<std::string>& name);

}  // namespace orvia::ui
