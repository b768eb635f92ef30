/*
 * Makes Colombian Spanish the default Qt locale, then looks up one Qt dialog caption and loads the
 * qtbase catalogue only when that caption comes back untranslated.
 */
#include "platform/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace nm {

bool QtTextsInSpanish() {
  // A text of Qt's own dialogs that every Spanish translation carries.
  return QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel");
}

QTranslator *InstallQtSpanish(QObject *owner) {
  const QLocale espanol(QLocale::Spanish, QLocale::Colombia);
  QLocale::setDefault(espanol);
  if (QtTextsInSpanish())
    return nullptr;
  auto *traductor = new QTranslator(owner);
  if (!traductor->load(espanol, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(traductor)) {
    // A catalogue that failed to load or install is freed here, so the owner keeps no unused
    // child.
    delete traductor;
    return nullptr;
  }
  return traductor;
}

} // namespace nm
