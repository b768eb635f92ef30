#include "framework/ui/SaveDialog.h"

#include "platform/DateFormat.h"
#include "platform/DateTime.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QStandardPaths>

namespace nm {

namespace {

// The folder of the last confirmed name, for every save dialog of the process.
QString &LastFolder() {
  static QString folder;
  return folder;
}

// Where a dialog with no folder of its own opens: the last one used, else the user's documents.
QString StartFolder() {
  // The folder may have been removed since it was remembered, so its existence is checked on each
  // use.
  if (!LastFolder().isEmpty() && QDir(LastFolder()).exists())
    return LastFolder();
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QDir(documents).exists())
    return documents;
  return QDir::homePath();
}

// The dialog's file list with its dates as the suite writes them (short date, hours and minutes):
// Qt's own model writes them in the system's locale, English where none is set.
class TSuiteDates final : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex &index, int role) const override {
    const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (files && role == Qt::DisplayRole && index.column() == 3) {
      const QDateTime modified = files->lastModified(mapToSource(index));
      if (modified.isValid())
        return DateToStr(FromQDate(modified.date())) + QLatin1Char(' ') +
               modified.time().toString(QStringLiteral("HH:mm"));
    }
    return QIdentityProxyModel::data(index, role);
  }
};

} // namespace

TSaveDialog::TSaveDialog(QObject *owner) : QObject(owner) {}

QStringList TSaveDialog::NameFilters(const QString &filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList result;
  // Parts are read in pairs, and a last description without patterns is dropped: "A|*.a;*.b|B"
  // gives only "A (*.a *.b)". An empty filter gives an empty list.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // Qt takes the patterns from the parentheses; the suite's description may leave them out.
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    if (!description.contains(QLatin1Char('(')))
      description += QStringLiteral(" (%1)").arg(patterns);
    result << description;
  }
  return result;
}

QString TSaveDialog::WithDefaultExt(const QString &name, const QString &defaultExt) {
  QString ext = defaultExt;
  if (ext.startsWith(QLatin1Char('.')))
    ext.remove(0, 1);
  // Any suffix counts as an extension, not just the default one: "datos.csv" with default "txt"
  // stays as it is, while "datos" becomes "datos.txt".
  if (name.isEmpty() || ext.isEmpty() || !QFileInfo(name).suffix().isEmpty())
    return name;
  return name + QLatin1Char('.') + ext;
}

bool TSaveDialog::Execute(QWidget *parent) {
  QFileDialog dialog(parent ? parent : QApplication::activeWindow(), Title);
  dialog.setObjectName(QStringLiteral("SaveDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setProxyModel(new TSuiteDates(&dialog));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = NameFilters(Filter);
  if (!filters.isEmpty())
    dialog.setNameFilters(filters);
  QString ext = DefaultExt;
  if (ext.startsWith(QLatin1Char('.')))
    ext.remove(0, 1);
  dialog.setDefaultSuffix(ext);
  const QFileInfo proposed(FileName);
  if (!InitialDir.isEmpty())
    dialog.setDirectory(InitialDir);
  else if (proposed.isAbsolute())
    dialog.setDirectory(proposed.absolutePath());
  else
    dialog.setDirectory(StartFolder());
  if (!FileName.isEmpty())
    dialog.selectFile(proposed.isAbsolute() ? proposed.fileName() : FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  FileName = WithDefaultExt(dialog.selectedFiles().constFirst(), DefaultExt);
  LastFolder() = QFileInfo(FileName).absolutePath();
  return true;
}

} // namespace nm
