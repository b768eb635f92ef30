#pragma once

// Answers the modal boxes and dialogs that code under test opens, through Qt's own widget API,
// while that code waits in exec(): a timer looks for the active modal widget, records what a
// message box says, and answers it.

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class QFileDialog;

namespace nm::test {

struct SeenBox {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
};

class ModalAnswerer : public QObject {
public:
  ModalAnswerer();
  ~ModalAnswerer() override;

  // Message boxes are answered with the button whose text (without '&') is the next of these,
  // or with the default button once the list is used up.
  QStringList answers;
  // Save and open dialogs: the handler answers (accept with a name, or reject); without one they
  // are rejected.
  std::function<void(QFileDialog *)> onFileDialog;
  // Any other modal widget: the handler answers; without one it is closed.
  std::function<void(QWidget *)> onOther;

  const std::vector<SeenBox> &boxes() const { return boxes_; }
  QStringList texts() const;

private:
  void tick();

  QTimer timer_;
  std::vector<SeenBox> boxes_;
};

} // namespace nm::test
