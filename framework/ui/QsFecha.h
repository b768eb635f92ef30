#pragma once

// The calendar button: a small flat button that drops a month calendar down below itself. Its
// date text (Fecha) is where the screen leaves the date to start from and where the picked date
// is found when the Click signal comes.

#include <QDate>
#include <QToolButton>

class QCalendarWidget;

namespace nm {

class TQsFecha : public QToolButton {
  Q_OBJECT

public:
  explicit TQsFecha(QWidget *parent = nullptr);
  ~TQsFecha() override;

  // Date text in the short date format; a text that is not a date starts the calendar at today.
  QString Fecha() const { return fecha_; }
  void SetFecha(const QString &text) { fecha_ = text; }

  // Picks a date as the user does in the calendar: stores it as a short date, closes the
  // calendar and signals Click.
  void PickDate(const QDate &date);
  // Drops the calendar down below the button, on its date text (what a click does).
  void DropDown();

  // The drop-down and its calendar (created with the button; shown while dropped down).
  QWidget *Popup() const { return popup_; }
  QCalendarWidget *Calendario() const { return calendar_; }

signals:
  // A mouse button went down on the button, before the calendar drops down.
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  // A date was picked; Fecha() holds it.
  void Click();

protected:
  void mousePressEvent(QMouseEvent *event) override;

private:
  QString fecha_;
  QWidget *popup_ = nullptr;
  QCalendarWidget *calendar_ = nullptr;
};

} // namespace nm
