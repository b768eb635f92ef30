#include "host/LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace nm::host {

TLoginDialog::TLoginDialog(const QString &user, QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgIngreso"));
  setWindowTitle(QStringLiteral("Ingreso al sistema"));
  auto *layout = new QFormLayout(this);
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
  if (!user.isEmpty())
    password_->setFocus();
}

QString TLoginDialog::User() const {
  return user_->text();
}
QString TLoginDialog::Password() const {
  return password_->text();
}

} // namespace nm::host
