// nivara-host with the real libCNmIcEnt.so against a real application server: the screen logs
// the session in, is embedded, follows the host's size and takes typed input; wrong credentials
// end in a clear message.

#include "tests/module/ModuleServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace nm {
namespace {

struct HostRun {
  int code = -1;
  QString out;
  QString err;
};

HostRun runHost(const test::TempDir &dir, const QString &script, const QString &user,
                const QByteArray &password) {
  QFile file(dir.file(QStringLiteral("guion.txt")));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(script.toUtf8());
  file.close();
  QProcess host;
  host.start(QStringLiteral(NM_HOST_PATH),
             {QStringLiteral("--batch"), file.fileName(), QStringLiteral("--module"),
              QStringLiteral(NM_REAL_MODULE), QStringLiteral("--settings"),
              dir.file(QStringLiteral("ninguno.ini")), QStringLiteral("--server"),
              QStringLiteral("127.0.0.1"), QStringLiteral("--user"), user,
              QStringLiteral("--company"), QStringLiteral("2"),
              QStringLiteral("--password-stdin")});
  EXPECT_TRUE(host.waitForStarted(10000));
  host.write(password + '\n');
  host.closeWriteChannel();
  EXPECT_TRUE(host.waitForFinished(120000)) << "the host did not end";
  return {host.exitCode(), QString::fromUtf8(host.readAllStandardOutput()),
          QString::fromUtf8(host.readAllStandardError())};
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
  ASSERT_EQ(lines.size(), 3) << r.out.toStdString() << r.err.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina - Interfaz "
                                     "Contable ENTERPRISE"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2 - "))) << "the session's company selected";
  EXPECT_EQ(lines[2], QStringLiteral("900x700")) << "the host's size reached the screen";
  EXPECT_FALSE((r.out + r.err).contains(server.Password())) << "the password is never printed";
}

TEST(HostWithModule, ARefusedLoginIsShownAndTheHostSaysTheModuleDidNotLoad) {
  test::ModuleServer server;
  ASSERT_TRUE(server.Started()) << server.Output().toStdString();
  test::TempDir dir;
  const HostRun r = runHost(dir, QStringLiteral("print LblTitulo\n"), server.User(), "otra");
  EXPECT_EQ(r.code, 70) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Error al iniciar sesión: Usuario o contraseña "
                                            "incorrectos")))
      << "the module's own message box, printed by the batch driver: " << r.out.toStdString()
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("no pudo cargarse."))) << r.err.toStdString();
}

} // namespace
} // namespace nm
