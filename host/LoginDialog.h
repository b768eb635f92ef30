#pragma once

// The host's login dialog: asks for the password (and the user when none is configured).

#include <QDialog>

class QLabel;
class QLineEdit;

namespace nm::host {

class THostWindow;
struct THostOptions;

class TLoginDialog : public QDialog {
  Q_OBJECT

public:
  TLoginDialog(const QString &user, QWidget *parent = nullptr);

  QString User() const;
  QString Password() const;
  // A line above the fields (why the dialog asks again); empty hides it.
  void SetNotice(const QString &text);

private:
  QLabel *notice_;
  QLineEdit *user_;
  QLineEdit *password_;
};

enum class TLoginOutcome { Loaded, Cancelled, Refused };

// The interactive login: the dialog, then the module loaded with what it took. A refused load
// (the module has shown its reason) asks again, up to `tries` times in all; the user's last
// choice is left in options.user.
TLoginOutcome LogInWithDialog(THostWindow &window, THostOptions &options, int tries = 3);

} // namespace nm::host
