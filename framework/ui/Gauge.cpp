/*
 * Paints a progress bar from three integers, the two ends of a range and the progress between
 * them. Each setter ends in update(), which only schedules a paint, so several changes in a row
 * can share one. The range and progress setters also pass progress_ through clamp, and the
 * percentage and the filled width both rely on that.
 */
#include "framework/ui/Gauge.h"

#include <QPainter>

#include <algorithm>

namespace nm {

QColor ToQColor(TColor color) {
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TGauge::TGauge(QWidget *parent) : QWidget(parent) {}

// A maximum below the minimum is raised to it, because std::clamp requires ordered bounds: with
// min_ 10 and max_ 5, every value becomes 10.
int TGauge::clamp(int value) const {
  return std::clamp(value, min_, std::max(min_, max_));
}

void TGauge::SetMinValue(int value) {
  min_ = value;
  progress_ = clamp(progress_);
  update();
}

void TGauge::SetMaxValue(int value) {
  max_ = value;
  // A progress cut here stays cut: 80 under a new maximum of 50 becomes 50, and raising the
  // maximum later does not bring 80 back.
  progress_ = clamp(progress_);
  update();
}

void TGauge::SetProgress(int value) {
  progress_ = clamp(value);
  update();
}

int TGauge::PercentDone() const {
  // Computed in 64 bits, since the distance between two ints, or a progress times 100, can exceed
  // an int.
  const long long span = static_cast<long long>(max_) - min_;
  if (span <= 0)
    return 0;
  return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 / span);
}

void TGauge::SetForeColor(TColor color) {
  fore_ = color;
  update();
}

void TGauge::SetBackColor(TColor color) {
  back_ = color;
  update();
}

void TGauge::SetShowText(bool on) {
  showText_ = on;
  update();
}

void TGauge::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // One pixel narrower and shorter than the widget, because drawRect with a one-pixel pen also
  // covers the column and row just past the rectangle.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(frame, ToQColor(back_));
  const long long span = static_cast<long long>(max_) - min_;
  if (span > 0) {
    // The division truncates: progress 1 in a range of 0 to 3 fills 33 pixels of a 100-pixel
    // frame.
    const int filled =
        static_cast<int>((static_cast<long long>(progress_) - min_) * frame.width() / span);
    painter.fillRect(QRect(frame.left(), frame.top(), filled, frame.height()), ToQColor(fore_));
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame);
  if (showText_) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(frame, Qt::AlignCenter, QStringLiteral("%1%").arg(PercentDone()));
  }
}

} // namespace nm
