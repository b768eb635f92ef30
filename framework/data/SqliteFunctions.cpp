/*
 * Gives an open SQLite connection one-argument CHR, UPPER, LOWER and RTRIM functions that work on
 * QString, so case changes cover more than the ASCII letters SQLite's own versions handle. SQLite
 * calls back into these with raw values; text goes in and out as UTF-16, and a NULL argument gives
 * NULL. Registration belongs to one connection, so it must be repeated after each open.
 */
#include "framework/data/SqliteFunctions.h"

#include "platform/Exception.h"

#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

namespace nm {

namespace {

QString TextArg(sqlite3_value *v) {
  const auto *data = static_cast<const char16_t *>(sqlite3_value_text16(v));
  // Asked for after the text16 call, which may convert the value and so change its byte count.
  const int bytes = sqlite3_value_bytes16(v);
  return QString::fromUtf16(data, bytes / 2);
}

void ResultText(sqlite3_context *ctx, const QString &text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, since the QString is gone once the callback
  // returns.
  sqlite3_result_text16(ctx, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

void Chr(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const sqlite3_int64 code = sqlite3_value_int64(argv[0]);
  if (code < 0 || code > 0x10FFFF) {
    sqlite3_result_error(ctx, "CHR: código de carácter fuera de rango", -1);
    return;
  }
  const char32_t c = static_cast<char32_t>(code);
  // Codes above 0xFFFF become two UTF-16 units: 128512 gives D83D DE00.
  ResultText(ctx, QString::fromUcs4(&c, 1));
}

template <QString (*Fn)(const QString &)>
void TextFunction(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  ResultText(ctx, Fn(TextArg(argv[0])));
}

QString Upper(const QString &s) {
  return s.toUpper();
}
QString Lower(const QString &s) {
  return s.toLower();
}
QString RTrim(const QString &s) {
  qsizetype n = s.size();
  // Strips spaces only, so a trailing tab stays and "  " becomes "".
  while (n > 0 && s[n - 1] == u' ')
    --n;
  return s.left(n);
}

} // namespace

void RegisterSqliteFunctions(QSqlDatabase &db) {
  const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
    throw EDatabaseError(QStringLiteral("La conexión SQLite no expone su manejador"));
  // The variant holds the pointer itself, so constData is the address of a sqlite3*; the type name
  // check above makes this cast valid.
  sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
  if (!h)
    throw EDatabaseError(QStringLiteral("La conexión SQLite no está abierta"));
  struct Fn {
    const char *name;
    void (*impl)(sqlite3_context *, int, sqlite3_value **);
  };
  const Fn fns[] = {{"CHR", Chr},
                    {"UPPER", TextFunction<Upper>},
                    {"LOWER", TextFunction<Lower>},
                    {"RTRIM", TextFunction<RTrim>}};
  for (const Fn &fn : fns) {
    const int rc = sqlite3_create_function_v2(h, fn.name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              nullptr, fn.impl, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
      throw EDatabaseError(
          QStringLiteral("No se pudo registrar la función SQL %1: %2")
              .arg(QString::fromLatin1(fn.name), QString::fromUtf8(sqlite3_errmsg(h))));
  }
}

} // namespace nm
