#pragma once

// The notes component of a process form: the form's name and the title under which the suite
// files the user's notes about that form.

#include <QObject>
#include <QString>

namespace nm {

class TQNotas : public QObject {
  Q_OBJECT

public:
  explicit TQNotas(QObject *owner = nullptr) : QObject(owner) {}

  QString TituloForma;
  QString Forma;
};

} // namespace nm
