#pragma once

// Qt's own texts in Spanish: the buttons of dialogs, the save dialog and its overwrite question,
// the calendar, the context menus of the edits. Qt ships them as translations (Debian package
// qt6-translations-l10n); Spanish dates and numbers of Qt's widgets come from the default locale.

class QObject;
class QTranslator;

namespace nm {

// True when Qt's own texts already show in Spanish (a host installed the translation).
bool QtTextsInSpanish();

// Makes Spanish (Colombia) the default locale of Qt's widgets and, unless Qt's texts are already
// in Spanish, installs Qt's Spanish translation. The translator belongs to `owner` (it leaves
// the application when freed); null when none was needed or none is installed on the machine.
QTranslator *InstallQtSpanish(QObject *owner);

} // namespace nm
