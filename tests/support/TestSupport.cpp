/*
 * Gives the tests a temporary folder, environment settings, log capture and the text of PDF files.
 * Log capture rests on one process-wide record guarded by a mutex: the constructor sets its filter
 * and empties it before the handler goes in, the handler appends from whichever thread logs, and
 * Lines() hands back a copy.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nm::test {

namespace {

// What the one live LogCapture gathers; the handler is a plain function, called on any thread.
struct Captured {
  std::mutex mutex;
  const char *category = nullptr;
  QStringList lines;
};

// Built on first use and kept until the process ends, so the handler finds it whichever thread
// logs first.
Captured &captured() {
  static Captured c;
  return c;
}

void captureHandler(QtMsgType, const QMessageLogContext &context, const QString &text) {
  Captured &c = captured();
  std::lock_guard lock(c.mutex);
  // Without a filter each message is kept; with one, a message that carries no category is
  // dropped.
  if (c.category == nullptr ||
      (context.category != nullptr && std::strcmp(context.category, c.category) == 0))
    c.lines << text;
}

} // namespace

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/nmicent-test-XXXXXX")) {}

std::optional<QString> pgConnection() {
  const char *value = std::getenv("NMICENT_TEST_PG");
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return QString::fromLocal8Bit(value);
}

// The first matching word wins: "host=db port=5433" with key "port" gives "5433". An absent key
// gives an empty string.
QString pgKeyword(const QString &conninfo, const QString &key) {
  const QStringList words = conninfo.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (const QString &word : words) {
    const qsizetype eq = word.indexOf(QLatin1Char('='));
    if (eq > 0 && word.left(eq) == key)
      return word.mid(eq + 1);
  }
  return {};
}

LogCapture::LogCapture(const char *category) {
  Captured &c = captured();
  {
    std::lock_guard lock(c.mutex);
    c.category = category;
    c.lines.clear();
  }
  previous_ = qInstallMessageHandler(&captureHandler);
}

LogCapture::~LogCapture() {
  qInstallMessageHandler(previous_);
}

QStringList LogCapture::Lines() const {
  Captured &c = captured();
  std::lock_guard lock(c.mutex);
  return c.lines;
}

QString sourceDir() {
  return qEnvironmentVariable("NM_SOURCE_DIR", QStringLiteral("."));
}
QString binaryDir() {
  return qEnvironmentVariable("NM_BINARY_DIR", QStringLiteral("."));
}

QString PdfText(const QString &pdf) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  // A tool that cannot be started also ends up here, because waitForFinished() then returns false.
  if (!p.waitForFinished(60000) || p.exitCode() != 0)
    return QStringLiteral("<pdftotext failed: %1>")
        .arg(QString::fromLocal8Bit(p.readAllStandardError()));
  return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace nm::test
