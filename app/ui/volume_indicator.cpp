/*
 * Decides what the volume panel shows and for how long. showVolume turns a status into a
 * presentation, hands it to the view and starts a timer that hides it; each new presentation
 * replaces the timer before it. dismissal_ holds a value only while such a timer is pending.
 */
#include "app/ui/volume_indicator.hpp"

#include <algorithm>
#include <cmath>

namespace orvia::ui {

namespace {

constexpr int panelMargin = 16;

}  // namespace

std::optional<VolumePresentation> presentVolume(const UtilityStatus& status) {
    if (!status.volume || !std::isfinite(*status.volume)) return std::nullopt;
    // Out-of-range levels are pinned, so 1.3 shows as 100%.
    const double level = std::clamp(*status.volume, 0.0, 1.0);
    VolumePresentation shown;
    shown.muted = status.muted.value_or(false);
    shown.level = shown.muted ? 0 : level;
    if (shown.muted) {
        shown.text = "Muted";
        shown.symbol = "speaker.slash.fill";
        shown.description = "Muted";
    } else {
        shown.text = std::to_string(static_cast<int>(std::round(level * 100))) + "%";
        shown.symbol = "speaker.wave.2.fill";
        shown.description = "Volume";
    }
    return shown;
}

QPoint volumePanelOrigin(const QRect& availableGeometry, const QSize& panel) {
    // On an area 1920 wide starting at 0, a panel 252 wide gets x = 1920 - 252 - 16 = 1652.
    return {availableGeometry.x() + availableGeometry.width() - panel.width() - panelMargin,
            availableGeometry.y() + panelMargin};
}

VolumeIndicator::VolumeIndicator(Executor& main, VolumePanelView& view) : main_(main), view_(view) {}

// The timer's work captures `this`, so it must not outlive the indicator.
VolumeIndicator::~VolumeIndicator() { cancelDismissal(); }

void VolumeIndicator::showVolume(const std::optional<UtilityStatus>& status) {
    if (!status) {
        cancelDismissal();
        view_.hide();
        return;
    }
    const auto shown = presentVolume(*status);
    if (!shown) return;
    cancelDismissal();
    view_.show(*shown);
    dismissal_ = main_.postAfter(dismissSeconds, ClockKind::continuous, [this] {
        // This timer has fired, so its id is dropped and a later cancelDismissal has nothing to
        // cancel.
        dismissal_.reset();
        view_.hide();
    });
}

void VolumeIndicator::cancelDismissal() {
    if (dismissal_) main_.cancel(*dismissal_);
    dismissal_.reset();
}

}  // namespace orvia::ui
