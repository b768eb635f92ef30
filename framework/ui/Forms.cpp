#include "framework/ui/Forms.h"

#include "framework/remote/CallErrors.h"
#include "platform/Exception.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace nm {

TApplication::TApplication() : QObject(QCoreApplication::instance()) {
  setObjectName(QStringLiteral("Application"));
  title_ = QCoreApplication::applicationName();
}

TApplication::~TApplication() {
  // Last created first, as a form may use the data modules created before it.
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
    delete it->data();
}

void TApplication::adopt(QObject *object) {
  object->setParent(this);
  owned_.emplace_back(object);
}

void TApplication::adopt(QWidget *widget) {
  // A widget cannot be the child of a non-widget object; it is owned through the list only.
  owned_.emplace_back(widget);
}

std::vector<QObject *> TApplication::Components() const {
  std::vector<QObject *> alive;
  for (const auto &object : owned_)
    if (object)
      alive.push_back(object.data());
  return alive;
}

int TApplication::MessageBox(const QString &text, const QString &caption, int flags) {
  return MessageBox(text, caption, flags, QString());
}

int TApplication::MessageBox(const QString &text, const QString &caption, int flags,
                             const QString &details) {
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
    // A console program has no boxes: the text goes to the error output, the answer is OK.
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
    return (flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
  }
  QMessageBox box(QApplication::activeWindow());
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(caption);
  box.setText(text);
  if (!details.isEmpty())
    box.setDetailedText(details);
  switch (flags & 0xF0) {
  case MB_ICONERROR:
    box.setIcon(QMessageBox::Critical);
    break;
  case MB_ICONQUESTION:
    box.setIcon(QMessageBox::Question);
    break;
  case MB_ICONWARNING:
    box.setIcon(QMessageBox::Warning);
    break;
  case MB_ICONINFORMATION:
    box.setIcon(QMessageBox::Information);
    break;
  default:
    box.setIcon(QMessageBox::NoIcon);
  }
  struct Choice {
    QString text;
    QMessageBox::ButtonRole role;
    int answer;
  };
  std::vector<Choice> choices;
  switch (flags & 0x0F) {
  case MB_OKCANCEL:
    choices = {{QStringLiteral("Aceptar"), QMessageBox::AcceptRole, IDOK},
               {QStringLiteral("Cancelar"), QMessageBox::RejectRole, IDCANCEL}};
    break;
  case MB_YESNO:
    choices = {{QStringLiteral("&Sí"), QMessageBox::YesRole, IDYES},
               {QStringLiteral("&No"), QMessageBox::NoRole, IDNO}};
    break;
  default:
    choices = {{QStringLiteral("Aceptar"), QMessageBox::AcceptRole, IDOK}};
  }
  std::vector<QPushButton *> buttons;
  buttons.reserve(choices.size());
  for (const Choice &choice : choices)
    buttons.push_back(box.addButton(choice.text, choice.role));
  box.setDefaultButton(buttons.front());
  // Closing the box without a button is the last choice (Cancel, No, or OK alone).
  box.setEscapeButton(buttons.back());
  box.exec();
  const auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (clicked == buttons.end())
    return choices.back().answer;
  return choices[static_cast<size_t>(clicked - buttons.begin())].answer;
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception &error) {
  if (dynamic_cast<const EAbort *>(&error))
    return;
  const auto *own = dynamic_cast<const Exception *>(&error);
  const QString text = own ? own->Message() : QString::fromUtf8(error.what());
  const auto *transport = dynamic_cast<const ETransportError *>(&error);
  MessageBox(text, title_, MB_OK | MB_ICONERROR, transport ? transport->Detail() : QString());
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const std::exception &error) {
    ShowException(error);
  } catch (...) {
    ShowException(Exception(QStringLiteral("Error desconocido.")));
  }
}

namespace {
QPointer<TApplication> &instance() {
  static QPointer<TApplication> application;
  return application;
}

void freeAtQuit() {
  delete instance().data();
}
} // namespace

TApplication *Application() {
  QPointer<TApplication> &application = instance();
  if (!application) {
    application = new TApplication();
    // What the application owns goes while the QApplication is still whole, not among its
    // children at the end of its destructor.
    qAddPostRoutine(freeAtQuit);
  }
  return application.data();
}

void FreeApplication() {
  // The routine lives in this code, which may be unloaded next.
  qRemovePostRoutine(freeAtQuit);
  freeAtQuit();
}

} // namespace nm
