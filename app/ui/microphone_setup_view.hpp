#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "session/host_state.hpp"

class QShowEvent;
class QToolButton;
class QVBoxLayout;

namespace orvia::ui {

class MainWindow;

// What the microphone section's controls do.
struct MicrophoneSetupActions {
    std::function<void()> setUp;                   // opens the installer
    std::function<void(bool enabled)> setEnabled;  // the user's permission
    std::function<void()> stop;                    // ends the microphone in use, giving the input back
    std::function<void()> refresh;                 // re-reads the permission and the setup state
    std::function<void(bool showing)> setShowing;  // the section opened or closed
};

// The section heading's status: "In Use" while the phone's microphone is in
// use, "Ready" when it is set up and allowed, "Optional" otherwise.
std::string microphoneSetupStatus(const HostState& state);

// The section's content for one setup state: what to do next, the "Set Up…"
// button, the permission switch and the stop button.
class MicrophoneSetupContent final : public QWidget {
public:
    MicrophoneSetupContent(MicrophoneSetupState state, bool enabled, bool active,
                           const MicrophoneSetupActions& actions, QWidget* parent = nullptr);
};

// The "iPhone Microphone" section of the window's settings: a disclosure that
// opens and closes with the host's `showingMicrophoneSetup`. While it is on
// screen it refreshes the setup state every two seconds, the first time at
// once.
// Threads: main executor only (the Qt thread).
class MicrophoneSetupView final : public QWidget {
public:
    static constexpr double pollSeconds = 2.0;

    MicrophoneSetupView(Executor& main, MicrophoneSetupActions actions, QWidget* parent = nullptr);
    ~MicrophoneSetupView() override;

    void setState(const HostState& state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void poll();

    Executor& main_;
    MicrophoneSetupActions actions_;
    HostState state_;
    QToolButton* heading_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    std::optional<TimerId> poll_;
};

// The status menu's "iPhone Microphone…": opens the section through the host
// and brings the window forward.
void presentMicrophoneSetup(MainWindow& window, const MicrophoneSetupActions& actions);

}  // namespace orvia::ui
