#pragma once

// Small helpers shared by the test programs.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>
#include <ostream>

namespace nm::test {

// A private temporary folder that lives as long as the object; path() ends without a slash.
class TempDir {
public:
  TempDir();
  QString path() const { return dir_.path(); }
  QString file(const QString &name) const { return dir_.filePath(name); }

private:
  QTemporaryDir dir_;
};

// Connection of the PostgreSQL test server in libpq keyword form ("host=... port=... user=...
// dbname=..."), from NMICENT_TEST_PG; empty when no server is configured.
std::optional<QString> pgConnection();

// Value of one keyword of the PostgreSQL connection ("host", "port", "user", "dbname").
QString pgKeyword(const QString &conninfo, const QString &key);

// The Qt log lines of this process (of one logging category, when given) while the object
// lives; one at a time.
class LogCapture {
public:
  explicit LogCapture(const char *category = nullptr);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  QStringList Lines() const;

private:
  QtMessageHandler previous_ = nullptr;
};

// The text of a PDF file as `pdftotext -layout` reads it; a text naming the failure when
// pdftotext fails.
QString PdfText(const QString &pdf);

// Folder of the project's sources and of the build, as CTest passes them.
QString sourceDir();
QString binaryDir();

} // namespace nm::test

// Skips a PostgreSQL case with a visible reason when no server is configured.
#define NM_REQUIRE_PG()                                                                            \
  do {                                                                                             \
    if (!::nm::test::pgConnection())                                                               \
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";          \
  } while (0)

// GoogleTest prints QStrings as text (UTF-8) in failure messages instead of raw bytes.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}
