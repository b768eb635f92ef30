#pragma once

// The save dialog: asks the user for the name of a file to write. A modal Qt file dialog of
// Qt's own kind (not the desktop's), so it behaves the same everywhere and can be driven through
// its widgets.

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace nm {

class TSaveDialog : public QObject {
  Q_OBJECT

public:
  explicit TSaveDialog(QObject *owner = nullptr);

  // Proposed name before Execute, the chosen one after it is confirmed.
  QString FileName;
  // Extension added to a chosen name that has none, with or without its dot (".txt").
  QString DefaultExt;
  // Filters in the suite's form: description|patterns pairs separated by '|'
  // ("Archivo de Texto (*.txt)|*.txt").
  QString Filter;
  QString Title;
  QString InitialDir;

  // Shows the dialog over parent; true when the user confirmed a name (then in FileName). It
  // opens in InitialDir, else the proposed name's folder when that is absolute, else the folder
  // of the last name confirmed in the process, else the user's documents folder.
  bool Execute(QWidget *parent = nullptr);

  // The Qt name filters of a suite filter text ("Archivo de Texto (*.txt)").
  static QStringList NameFilters(const QString &filter);
  // name with the default extension when it has none.
  static QString WithDefaultExt(const QString &name, const QString &defaultExt);
};

} // namespace nm
