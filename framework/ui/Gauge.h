#pragma once

// The sample gauge: a horizontal bar that fills from MinValue to MaxValue in ForeColor over
// BackColor, with the percentage done written in its middle.

#include <QWidget>

#include <cstdint>

namespace nm {

// A colour as the suite stores it: red in the low byte, then green, then blue.
using TColor = uint32_t;
constexpr TColor RGB(int red, int green, int blue) {
  return static_cast<TColor>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}
constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clLime = RGB(0, 255, 0);
QColor ToQColor(TColor color);

class TGauge : public QWidget {
  Q_OBJECT

public:
  explicit TGauge(QWidget *parent = nullptr);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // Progress always lies within MinValue..MaxValue: values outside are brought to the nearer end.
  int Progress() const { return progress_; }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  void SetProgress(int value);
  // Whole percent done, 0 when the range is empty.
  int PercentDone() const;

  TColor ForeColor() const { return fore_; }
  TColor BackColor() const { return back_; }
  void SetForeColor(TColor color);
  void SetBackColor(TColor color);
  bool ShowText() const { return showText_; }
  void SetShowText(bool on);

  // Paints now.
  void Refresh() { repaint(); }

  QSize sizeHint() const override { return {145, 20}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  int clamp(int value) const;

  int min_ = 0;
  int max_ = 100;
  int progress_ = 0;
  TColor fore_ = clBlack;
  TColor back_ = clWhite;
  bool showText_ = true;
};

} // namespace nm
