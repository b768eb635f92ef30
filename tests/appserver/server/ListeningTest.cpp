// Where a server listens, as real processes: a port or a local socket another server holds is
// refused, never shared or taken over; a stale socket nobody answers on is; a server leaves a
// socket it did not make where it is.

#include "ServerFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nm::test {
namespace {

// A server process that is expected to refuse to start: its exit code and standard error. One
// that starts anyway is stopped and reported.
struct Refusal {
  bool exited = false;
  int code = 0;
  QString err;
};

Refusal runRefused(const QStringList &args) {
  QProcess p;
  p.start(ServerBinary(), args);
  Refusal r;
  r.exited = p.waitForFinished(15000);
  if (!r.exited) {
    p.kill();
    p.waitForFinished(5000);
  }
  r.code = p.exitCode();
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// A bridge process (it needs no database) on a local socket, stopped with the object.
class Bridge {
public:
  Bridge(const QString &socket, const QString &config) {
    p_.start(ServerBinary(), {QStringLiteral("bridge"), QStringLiteral("--socket"), socket,
                              QStringLiteral("--config"), config});
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && p_.state() != QProcess::NotRunning) {
      p_.waitForReadyRead(100);
      out_ += p_.readAllStandardOutput();
      if (out_.contains("atendiendo en"))
        return;
    }
    ADD_FAILURE() << "the bridge did not start: " << p_.readAllStandardError().toStdString();
  }
  ~Bridge() { Stop(); }
  void Stop() {
    if (p_.state() == QProcess::NotRunning)
      return;
    p_.terminate();
    if (!p_.waitForFinished(10000)) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }

private:
  QProcess p_;
  QByteArray out_;
};

bool answers(const QString &socket) {
  const QByteArray path = QFile::encodeName(socket);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

ino_t inodeOf(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(Listening, ASecondServerOnTheSamePortFailsAndTheFirstKeepsIt) {
  TestServerOptions options = ServerFixture::plain();
  options.process = true;
  TestServer first(options);
  const Refusal second = runRefused(
      {QStringLiteral("serve"), QStringLiteral("--listen"),
       QStringLiteral("127.0.0.1:%1").arg(first.Port()), QStringLiteral("--database"),
       first.DatabaseFile(), QStringLiteral("--config"), QStringLiteral("/nonexistent.ini")});
  ASSERT_TRUE(second.exited) << "a second server started on the port the first one holds";
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(second.err.contains(QStringLiteral("la dirección ya está en uso")))
      << second.err.toStdString();
  // Every login still reaches the first server.
  SDCOMConnection cnx;
  first.Configure(cnx);
  EXPECT_EQ(Login(cnx, first.LoginData(1)).result, 0);
}

TEST(Listening, ALocalSocketIsTakenOverOnlyWhenNobodyAnswersOnIt) {
  TempDir dir;
  const QString folder = dir.file(QStringLiteral("run"));
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  const QString socket = folder + QStringLiteral("/puente.sock");
  const QString config = dir.file(QStringLiteral("none.ini"));

  {
    Bridge first(socket, config);
    ASSERT_TRUE(answers(socket));
    const Refusal second = runRefused({QStringLiteral("bridge"), QStringLiteral("--socket"), socket,
                                       QStringLiteral("--config"), config});
    ASSERT_TRUE(second.exited) << "a second bridge started on the first one's socket";
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("la dirección ya está en uso")))
        << second.err.toStdString();
    EXPECT_TRUE(answers(socket)) << "the first bridge lost its socket";
  }

  // A socket file left by a process that died: nobody answers, so a new server takes it.
  {
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_FALSE(answers(socket));
  }
  Bridge taker(socket, config);
  EXPECT_TRUE(answers(socket));
}

TEST(Listening, AServerRemovesOnlyTheSocketItMade) {
  TempDir dir;
  const QString folder = dir.file(QStringLiteral("run"));
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  const QString socket = folder + QStringLiteral("/puente.sock");
  const QString config = dir.file(QStringLiteral("none.ini"));

  Bridge old(socket, config);
  // Someone removes the old server's socket and a new server makes its own at the path.
  ASSERT_EQ(::unlink(QFile::encodeName(socket).constData()), 0);
  Bridge current(socket, config);
  const ino_t made = inodeOf(socket);
  ASSERT_NE(made, 0u);
  old.Stop();
  EXPECT_EQ(inodeOf(socket), made) << "the old server removed the new server's socket";
  EXPECT_TRUE(answers(socket));
  current.Stop();
  EXPECT_EQ(inodeOf(socket), 0u) << "a server leaves its own socket behind";
}

} // namespace
} // namespace nm::test
