// nivara-host with the real libCNmIcEnt.so against a real application server: the screen logs
// the session in, is embedded, follows the host's size and takes typed input; wrong credentials
// end in a clear message.

#include "tests/module/ModuleServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace nm {
namespace {

// Runs the host as a separate process against a real server and judges it by its exit code and its
// two output streams. The server has to be up, and its temporary directory made, before the host
// starts. startHost writes the script and hands over the password, finish waits and gathers the
// results in a HostRun, and runHost joins the two. The last test calls the two halves apart,
// because it has to act while the host is still running.
struct HostRun {
  int code = -1;
  QString out;
  QString err;
};

// Starts the host on the script; the caller writes nothing more to it.
std::unique_ptr<QProcess> startHost(const test::TempDir &dir, const QString &script,
                                    const QString &user, const QByteArray &password,
                                    const QString &company = QStringLiteral("2")) {
  // The script lives in the caller's directory, so that directory must outlast the process. A
  // second run in the same directory overwrites it. It is closed before the start so that the host
  // finds the whole text on disk.
  QFile file(dir.file(QStringLiteral("guion.txt")));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(script.toUtf8());
  file.close();
  auto host = std::make_unique<QProcess>();
  host->start(QStringLiteral(NM_HOST_PATH),
              {QStringLiteral("--batch"), file.fileName(), QStringLiteral("--module"),
               QStringLiteral(NM_REAL_MODULE), QStringLiteral("--settings"),
               dir.file(QStringLiteral("ninguno.ini")), QStringLiteral("--server"),
               QStringLiteral("127.0.0.1"), QStringLiteral("--user"), user,
               QStringLiteral("--company"), company, QStringLiteral("--password-stdin")});
  EXPECT_TRUE(host->waitForStarted(10000));
  // The password goes through standard input and not among the arguments, where other processes
  // could list it. The newline ends the line the host reads.
  host->write(password + '\n');
  host->waitForBytesWritten(5000); // the caller may wait on another process meanwhile
  host->closeWriteChannel();
  return host;
}

// Waits for the end and collects what was printed; the caller keeps the process. On a timeout the
// check has already failed the test, so the kill and the second wait are there to end the process
// and still return its output for the failure text.
HostRun finish(QProcess &host, int ms = 120000) {
  const bool ended = host.waitForFinished(ms);
  EXPECT_TRUE(ended) << "the host did not end";
  if (!ended) {
    host.kill();
    host.waitForFinished(5000);
  }
  return {host.exitCode(), QString::fromUtf8(host.readAllStandardOutput()),
          QString::fromUtf8(host.readAllStandardError())};
}

// The temporary pointer from startHost lives until the whole return expression is done, so the
// reference given to finish stays valid while the result is built.
HostRun runHost(const test::TempDir &dir, const QString &script, const QString &user,
                const QByteArray &password, const QString &company = QStringLiteral("2")) {
  return finish(*startHost(dir, script, user, password, company));
}

// Preview of a demo document of company 2 and its run.
QString RunScript(const QString &extra) {
  // The extra commands go in just before the click that starts the run, so that a "save" is known
  // before the file dialog opens. They must end with their own newline, or the click would join
  // their last line; an empty text is fine.
  return QStringLiteral("set EdtNroDocu 2001\n"
                        "click QSDBQbe1\n") +
         extra + QStringLiteral("click BitBtnAcepta\n");
}

TEST(HostWithModule, TheScreenLogsInIsEmbeddedAndFollowsTheHostsSize) {
  test::ModuleServer server; // the host inherits the class registry from this process
  ASSERT_TRUE(server.Started()) << server.Output().toStdString();
  test::TempDir dir;
  const HostRun r = runHost(dir,
                            QStringLiteral("print LblTitulo\n"
                                           "print cmbEmpresa\n"
                                           "resize 900 700\n"
                                           "size FrmNmIcEnt\n"
                                           "type EdtNroDocu 12a/3\n"
                                           "expect EdtNroDocu 123\n"),
                            server.User(), server.Password().toUtf8());
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
  // Two "print" commands and one "size" give the three lines. A met "expect" prints nothing: the
  // field drops the letter and the slash of 12a/3 and holds 123, or the exit code would not be 0.
  ASSERT_EQ(lines.size(), 3) << r.out.toStdString() << r.err.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina - Interfaz "
                                     "Contable ENTERPRISE"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2 - "))) << "the session's company selected";
  EXPECT_EQ(lines[2], QStringLiteral("900x700")) << "the host's size reached the screen";
  EXPECT_FALSE((r.out + r.err).contains(server.Password())) << "the password is never printed";
  // A quiet console: no platform plugin notes, no connection info lines.
  EXPECT_FALSE(r.err.contains(QStringLiteral("This plugin does not support")))
      << r.err.toStdString();
  EXPECT_FALSE(r.err.contains(QStringLiteral("nm.remote"))) << r.err.toStdString();
}

TEST(HostWithModule, ARefusedLoginIsShownAndTheHostSaysTheModuleDidNotLoad) {
  test::ModuleServer server;
  ASSERT_TRUE(server.Started()) << server.Output().toStdString();
  test::TempDir dir;
  const HostRun r = runHost(dir, QStringLiteral("print LblTitulo\n"), server.User(), "otra");
  EXPECT_EQ(r.code, 70) << r.out.toStdString() << r.err.toStdString();
  // The module's message is looked for on standard output and the host's own complaint on standard
  // error, so each stream is checked by itself.
  EXPECT_TRUE(r.out.contains(QStringLiteral("Error al iniciar sesión: Usuario o contraseña "
                                            "incorrectos")))
      << "the module's own message box, printed by the batch driver: " << r.out.toStdString()
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("no pudo cargarse."))) << r.err.toStdString();
}

TEST(HostWithModule, SavingOverAnExistingFileAsksAndTheSaveCommandAnswers) {
  test::ModuleServer server;
  ASSERT_TRUE(server.Started()) << server.Output().toStdString();
  test::TempDir dir;
  const QString target = dir.file(QStringLiteral("ICE.txt"));
  const QByteArray before("anterior\r\n");
  // ASSERT_TRUE needs a function that returns void, and a failure leaves just this lambda, not the
  // test.
  const auto writeBefore = [&] {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before);
  };
  const auto contents = [&] {
    QFile file(target);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };

  // Without --replace the question is answered no: the old file stays, the dialog is cancelled.
  writeBefore();
  HostRun r = runHost(dir, RunScript(QStringLiteral("save %1\n").arg(target)), server.User(),
                      server.Password().toUtf8());
  // Refusing to replace the file is an ordinary answer, not an error: the run itself succeeds and
  // the script ends with 0.
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Proceso Terminado Exitosamente.")))
      << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("El archivo ya existe: no se reemplaza.")))
      << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("ICE.txt ya existe")))
      << "Qt's question, in Spanish: " << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Diálogo de archivo cancelado.")))
      << r.out.toStdString();
  EXPECT_EQ(contents(), before);

  // With --replace the file is the run's.
  r = runHost(dir, RunScript(QStringLiteral("save --replace %1\n").arg(target)), server.User(),
              server.Password().toUtf8());
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Se reemplaza el archivo."))) << r.out.toStdString();
  EXPECT_NE(contents(), before);
  // contents() gives an empty array for a file it cannot open, which also differs from the old
  // text. This check is what tells a new file from a missing one.
  EXPECT_FALSE(contents().isEmpty());
  // The pattern would also match leftovers beside the target whose names begin with ICE.txt, so
  // the list must hold the target alone.
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("ICE.txt*")}, QDir::Files),
            QStringList{QStringLiteral("ICE.txt")});
}

TEST(HostWithModule, AServerThatDiesMidRunLeavesTheWorkersReasonBehindErrores) {
  test::ModuleServer server({QStringLiteral("--procesar-retenido")});
  ASSERT_TRUE(server.Started()) << server.Output().toStdString();
  test::TempDir dir;
  auto host = startHost(dir, RunScript(QString()) + QStringLiteral("enabled BitBtnErrores\n"),
                        server.User(), server.Password().toUtf8());
  // Waiting for the server's line makes sure the kill lands after the run has reached the server.
  // If the line does not come, the host is killed first, so that finish returns soon instead of
  // using up its 120 seconds.
  if (!server.WaitForLine(QStringLiteral("PROCESAR"), 60000)) {
    host->kill();
    const HostRun r = finish(*host);
    FAIL() << "the run never reached the server: " << server.Output().toStdString()
           << r.out.toStdString() << r.err.toStdString();
  }
  server.Kill();
  // The "enabled" command is last in the script, so its answer tells the button's state after the
  // click on BitBtnAcepta. The exit code is left unchecked here.
  const HostRun r = finish(*host);
  EXPECT_TRUE(r.out.contains(QStringLiteral("BitBtnErrores habilitado")))
      << r.out.toStdString() << r.err.toStdString();
}

} // namespace
} // namespace nm
