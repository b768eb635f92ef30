/*
 * Reads the test programs' settings from environment variables, with the current folder as
 * fallback for the paths, and picks single values out of a connection string.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QStringList>

#include <cstdlib>

namespace nm::test {

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/nmicent-test-XXXXXX")) {}

std::optional<QString> pgConnection() {
  const char *value = std::getenv("NMICENT_TEST_PG");
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return QString::fromLocal8Bit(value);
}

QString pgKeyword(const QString &conninfo, const QString &key) {
  const QStringList words = conninfo.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (const QString &word : words) {
    const qsizetype eq = word.indexOf(QLatin1Char('='));
    // Only the first equals sign splits a word, so "dbname=a=b" gives "a=b"; words without one, or
    // starting with it, are skipped.
    if (eq > 0 && word.left(eq) == key)
      return word.mid(eq + 1);
  }
  return {};
}

QString sourceDir() {
  return qEnvironmentVariable("NM_SOURCE_DIR", QStringLiteral("."));
}
QString binaryDir() {
  return qEnvironmentVariable("NM_BINARY_DIR", QStringLiteral("."));
}

} // namespace nm::test
