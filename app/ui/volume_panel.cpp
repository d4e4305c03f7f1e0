/*
 * Draws the floating volume panel. The icon and the percentage are child labels placed by a
 * layout, while the background and the bar are painted in paintEvent. show() stores the level,
 * updates the labels, places the panel and schedules the repaint. The bar's rectangle is worked
 * out once in the constructor and has to agree with the layout's numbers.
 */
#include "app/ui/volume_panel.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/ui/plain_text.hpp"
#include "app/ui/symbol_icon.hpp"

namespace orvia::ui {

namespace {

const QSize panelSize(252, 52);
constexpr int barWidth = 140;

}  // namespace

VolumePanel::VolumePanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      icon_(new QLabel), percentage_(plainTextLabel()) {
    setObjectName("volumePanel");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(panelSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(12);
    icon_->setFixedSize(20, 20);
    row->addWidget(icon_);
    // Keeps an empty gap for the painted bar. The widths add up to the panel's: 18 + 20 + 12 + 140
    // + 44 + 18 = 252.
    row->addSpacing(barWidth);
    percentage_->setFixedWidth(44);
    percentage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = percentage_->font();
    font.setPointSize(12);
    font.setWeight(QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    percentage_->setFont(font);
    row->addWidget(percentage_);
    // Margin, icon and spacing put the bar at x = 50, and (52 - 6) / 2 puts it at y = 23. Changing
    // any of those numbers above means changing them here.
    bar_ = QRect(18 + 20 + 12, (panelSize.height() - 6) / 2, barWidth, 6);
}

void VolumePanel::show(const VolumePresentation& presentation) {
    level_ = presentation.level;
    percentage_->setText(QString::fromStdString(presentation.text));
    icon_->setProperty("symbol", QString::fromStdString(presentation.symbol));
    icon_->setAccessibleDescription(QString::fromStdString(presentation.description));
    icon_->setPixmap(symbolIcon(presentation.symbol.c_str()).pixmap(16, 16));
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without any screen the panel keeps its position.
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (screen) move(volumePanelOrigin(screen->availableGeometry(), size()));
    // The bar is no child widget, so a panel that is already visible shows the new level_ only
    // after a repaint.
    update();
    QWidget::show();
    raise();
}

// The qualified call matters: a plain hide() would call this method again without end.
void VolumePanel::hide() { QWidget::hide(); }

void VolumePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.92);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    QColor ink = palette().color(QPalette::WindowText);
    QPainterPath track;
    track.addRoundedRect(bar_, 3, 3);
    ink.setAlphaF(0.16);
    painter.fillPath(track, ink);
    if (level_ > 0) {
        // At low levels the fill is narrower than its own rounded corners (0.02 gives 2.8 of 140),
        // so the clip holds it inside the track's rounded end.
        painter.setClipPath(track);
        ink.setAlphaF(1);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(bar_.x(), bar_.y(), bar_.width() * level_, bar_.height()), 3, 3);
        painter.fillPath(fill, ink);
    }
}

}  // namespace orvia::ui
