/*
 * Polls on a 10 ms timer, whose ticks the nested event loop of a waiting dialog still delivers,
 * and answers the modal widget it finds. Message boxes are recorded and clicked; other widgets go
 * to a handler or are dismissed.
 */
#include "tests/support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>

namespace nm::test {

ModalAnswerer::ModalAnswerer() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() = default;

QStringList ModalAnswerer::texts() const {
  QStringList result;
  for (const SeenBox &box : boxes_)
    result << box.text;
  return result;
}

void ModalAnswerer::tick() {
  QWidget *modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible())
    return;
  if (auto *box = qobject_cast<QMessageBox *>(modal)) {
    SeenBox seen{box->text(), box->windowTitle(), box->icon(), {}};
    // The choice falls back in steps: the wanted caption, the default button, the first button,
    // then reject().
    QAbstractButton *chosen = box->defaultButton();
    // Each box uses up one answer even if no caption matches it; an empty entry picks the default
    // button.
    const QString wanted = answers.isEmpty() ? QString() : answers.takeFirst();
    for (QAbstractButton *button : box->buttons()) {
      const QString caption = button->text().remove(QLatin1Char('&'));
      seen.buttons << caption;
      if (!wanted.isEmpty() && caption == wanted)
        chosen = button;
    }
    // Recorded before the click, so code that the click runs already finds this box in boxes().
    boxes_.push_back(seen);
    if (!chosen && !box->buttons().isEmpty())
      chosen = box->buttons().constFirst();
    if (chosen)
      chosen->click();
    else
      box->reject();
    return;
  }
  if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
    if (onFileDialog)
      onFileDialog(dialog);
    else
      dialog->reject();
    return;
  }
  if (onOther)
    onOther(modal);
  else
    modal->close();
}

} // namespace nm::test
