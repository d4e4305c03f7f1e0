#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "core/records/utility_status.hpp"

namespace orvia::ui {

// What the volume panel shows for one status.
struct VolumePresentation {
    double level = 0;         // the bar, 0...1 (0 when muted)
    bool muted = false;
    std::string text;         // "50%" or "Muted"
    std::string symbol;       // icon name
    std::string description;  // the icon's accessible description

    bool operator==(const VolumePresentation&) const = default;
};

// The presentation of `status`; none when it has no finite volume.
std::optional<VolumePresentation> presentVolume(const UtilityStatus& status);

// The panel's top-left corner: 16 from the top right corner of the screen's
// available area (y grows downward).
QPoint volumePanelOrigin(const QRect& availableGeometry, const QSize& panel);

// The panel itself, as the indicator drives it.
class VolumePanelView {
public:
    virtual ~VolumePanelView() = default;
    virtual void show(const VolumePresentation& presentation) = 0;
    virtual void hide() = 0;
};

// Shows the panel when the phone changes the volume or mute state and hides
// it 1.2 s after the last change.
// Threads: main executor only.
class VolumeIndicator {
public:
    static constexpr double dismissSeconds = 1.2;

    VolumeIndicator(Executor& main, VolumePanelView& view);
    ~VolumeIndicator();
    VolumeIndicator(const VolumeIndicator&) = delete;
    VolumeIndicator& operator=(const VolumeIndicator&) = delete;

    // No status hides the panel at once. A status without a finite volume
    // changes nothing: a pending dismissal still runs, so a visible panel is
    // never left without one.
    void showVolume(const std::optional<UtilityStatus>& status);

private:
    void cancelDismissal();

    Executor& main_;
    VolumePanelView& view_;
    std::optional<TimerId> dismissal_;
};

}  // namespace orvia::ui
