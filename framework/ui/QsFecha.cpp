/*
 * Builds the button with its hidden popup calendar once, then reuses both. A click runs DropDown,
 * which shows the calendar on the stored text's date; a chosen day goes through PickDate, which
 * writes that text back.
 */
#include "framework/ui/QsFecha.h"

#include "framework/ui/Guard.h"
#include "platform/DateFormat.h"
#include "platform/DateTime.h"

#include <QCalendarWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace nm {

TQsFecha::TQsFecha(QWidget *parent) : QToolButton(parent) {
  setAutoRaise(true); // flat
  setFixedSize(22, 22);
  setFocusPolicy(Qt::NoFocus);
  setText(QStringLiteral("…"));
  setToolTip(QStringLiteral("Calendario"));

  popup_ = new QWidget(this, Qt::Popup);
  popup_->setObjectName(QStringLiteral("QsFechaCalendario"));
  auto *layout = new QVBoxLayout(popup_);
  layout->setContentsMargins(0, 0, 0, 0);
  calendar_ = new QCalendarWidget(popup_);
  calendar_->setObjectName(QStringLiteral("Calendario"));
  calendar_->setGridVisible(true);
  layout->addWidget(calendar_);
  connect(calendar_, &QCalendarWidget::clicked, this,
          Guarded([this](const QDate &date) { PickDate(date); }));
  // Enter on the keyboard raises activated without clicked, so both signals lead to PickDate.
  connect(calendar_, &QCalendarWidget::activated, this,
          Guarded([this](const QDate &date) { PickDate(date); }));
  connect(this, &QToolButton::clicked, this, Guarded([this] { DropDown(); }));
}

TQsFecha::~TQsFecha() = default;

void TQsFecha::mousePressEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  // Emitted before the base class handles the press, so a directly connected slot can still call
  // SetFecha before the click drops the calendar.
  emit MouseDown(event->button(), event->modifiers(), at.x(), at.y());
  QToolButton::mousePressEvent(event);
}

void TQsFecha::DropDown() {
  TDateTime start = 0;
  if (!TryStrToDate(fecha_, start))
    start = Date();
  calendar_->setSelectedDate(ToQDate(start));
  popup_->adjustSize();
  // The popup is a window of its own, so the button's bottom-left corner is converted to screen
  // coordinates.
  popup_->move(mapToGlobal(QPoint(0, height())));
  popup_->show();
  calendar_->setFocus();
}

void TQsFecha::PickDate(const QDate &date) {
  // Stored before Click is emitted, because slots read the new date from Fecha().
  fecha_ = DateToStr(FromQDate(date));
  popup_->hide();
  emit Click();
}

} // namespace nm
