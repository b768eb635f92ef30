#pragma once

// The host's login dialog: asks for the password (and the user when none is configured).

#include <QDialog>

class QLineEdit;

namespace nm::host {

class TLoginDialog : public QDialog {
  Q_OBJECT

public:
  TLoginDialog(const QString &user, QWidget *parent = nullptr);

  QString User() const;
  QString Password() const;

private:
  QLineEdit *user_;
  QLineEdit *password_;
};

} // namespace nm::host
