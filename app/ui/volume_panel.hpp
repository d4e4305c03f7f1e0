#pragma once
#include <QWidget>

#include "app/ui/volume_indicator.hpp"

class QLabel;

namespace orvia::ui {

// The small floating volume panel in the top-right corner of the screen. It
// never takes focus or the mouse.
class VolumePanel final : public QWidget, public VolumePanelView {
public:
    VolumePanel();
    void show(const VolumePresentation& presentation) override;
    void hide() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    QLabel* percentage_;
    double level_ = 0;
    QRect bar_;
};

}  // namespace orvia::ui
