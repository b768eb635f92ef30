/*
 * Asks for user and password in a modal form and retries the module load until it succeeds, the
 * user cancels or the tries run out. Each try builds a new dialog, so the password starts blank
 * while the user typed last is offered again through the options. A failed load reaches the loop
 * as an exception.
 */
#include "host/LoginDialog.h"

#include "host/HostOptions.h"
#include "host/HostWindow.h"
#include "platform/Exception.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace nm::host {

TLoginDialog::TLoginDialog(const QString &user, QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgIngreso"));
  setWindowTitle(QStringLiteral("Ingreso al sistema"));
  auto *layout = new QFormLayout(this);
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("LblAviso"));
  notice_->setWordWrap(true);
  notice_->hide();
  layout->addRow(notice_);
  user_ = new QLineEdit(user, this);
  user_->setObjectName(QStringLiteral("EdtUsuario"));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("EdtClave"));
  password_->setEchoMode(QLineEdit::Password);
  layout->addRow(QStringLiteral("&Usuario:"), user_);
  layout->addRow(QStringLiteral("&Contraseña:"), password_);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
  // With the user already filled in, typing can start at the password.
  if (!user.isEmpty())
    password_->setFocus();
}

QString TLoginDialog::User() const {
  return user_->text();
}
QString TLoginDialog::Password() const {
  return password_->text();
}

void TLoginDialog::SetNotice(const QString &text) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

// With tries at 3, a second dialog shows "Intento 2 de 3"; a count of zero or less returns Refused
// without asking.
TLoginOutcome LogInWithDialog(THostWindow &window, THostOptions &options, int tries) {
  for (int attempt = 1; attempt <= tries; ++attempt) {
    TLoginDialog login(options.user);
    if (attempt > 1)
      login.SetNotice(
          QStringLiteral("No se pudo ingresar. Intento %1 de %2.").arg(attempt).arg(tries));
    if (login.exec() != QDialog::Accepted)
      return TLoginOutcome::Cancelled;
    // Stored before the load, so the name survives a refused try.
    options.user = login.User();
    QString password = login.Password();
    try {
      window.LoadModule(options, password);
      password.fill(u'\0');
      return TLoginOutcome::Loaded;
    } catch (const Exception &) {
      // The module has shown its reason; what it created goes before the next try.
      password.fill(u'\0');
      // A failed load can leave the window marked as loaded; unloading resets that before
      // LoadModule runs again.
      window.UnloadModule();
    }
  }
  return TLoginOutcome::Refused;
}

} // namespace nm::host
