/*
 * Checks how output file names are chosen when some are already taken. GenerarSecuenciaArchivo has
 * two forms: one counts upwards from _001 and returns the name, the other draws a random number
 * and puts the name in its last argument. Both pass over files that ArchivoenUso would report,
 * that is, files locked by another process or not writable. The tests work in temporary folders,
 * and Retenedor supplies the other process by forking a child that locks a file until the object
 * is destroyed.
 */
#include "library/data/NombresArchivo.h"
#include "platform/Exception.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nm::data {
namespace {

// The single byte lets a later check tell a file that was reused as it stood from one that was
// emptied. A failed assertion leaves only this helper, not the calling test.
void Crear(const QString &nombre) {
  QFile f(nombre);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << nombre.toStdString();
  f.write("x");
}

// Another process that holds a file open with no sharing until it is dropped.
class Retenedor {
public:
  // Two pipes link the processes: the child reports through listo whether it got the lock, and
  // waits on fin. The constructor returns after that report, so the lock is already in place for
  // the next line of the test. If a pipe cannot be made, retiene() stays false.
  explicit Retenedor(const QString &nombre) {
    int listo[2];
    int fin[2];
    if (::pipe(listo) != 0 || ::pipe(fin) != 0)
      return;
    // Encoded before the fork because it allocates memory, which the child may not do.
    const QByteArray ruta = QFile::encodeName(nombre);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Child: only async-signal-safe calls until it exits.
      ::close(listo[0]);
      ::close(fin[1]);
      const int fd = ::open(ruta.constData(), O_RDWR);
      // Zeroed on purpose: start 0 and length 0 cover the whole file, and an open-file-description
      // lock requires l_pid to be 0. The request does not wait, so a lock held elsewhere is
      // reported as '0'.
      struct flock bloqueo {};
      bloqueo.l_type = F_WRLCK;
      bloqueo.l_whence = SEEK_SET;
      const char ok = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &bloqueo) == 0) ? '1' : '0';
      (void)!::write(listo[1], &ok, 1);
      // Keeps the child alive, and with it the descriptor that carries the lock. No byte is ever
      // sent; the read ends when the pipe closes or the process is killed.
      char c;
      (void)!::read(fin[0], &c, 1);
      ::_exit(0);
    }
    ::close(listo[1]);
    ::close(fin[0]);
    fin_ = fin[1];
    char ok = '0';
    // With a failed fork the first test stops the chain before a read. A child that dies without
    // reporting closes its end of the pipe, so the read returns 0 and the file counts as not held.
    retiene_ = pid_ > 0 && ::read(listo[0], &ok, 1) == 1 && ok == '1';
    ::close(listo[0]);
  }
  // Ending the process lets the file go; a plain end of its pipe is not enough, since the children
  // of later holders inherited that pipe's writing end.
  ~Retenedor() {
    if (fin_ >= 0)
      ::close(fin_);
    // Waiting for the killed child makes the release certain before the destructor returns. Checks
    // made right after the object's scope depend on that, and the wait also leaves no zombie
    // process.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Tests that depend on the lock assert this first, so that a failed setup is not taken for a
  // wrong answer.
  bool retiene() const { return retiene_; }

private:
  pid_t pid_ = -1;
  int fin_ = -1;
  bool retiene_ = false;
};

TEST(GenerarSecuenciaArchivo, NumberedCandidates) {
  struct Caso {
    const char *porque;
    QString deseado;     // relative to the test folder
    QStringList existen; // files present before the call
    bool usarExistente;
    QString esperado;
  };
  const Caso casos[] = {
      {"no file of the family",
       QStringLiteral("Nomina.txt"),
       {},
       false,
       QStringLiteral("Nomina_001.txt")},
      {"001 exists and is free, reuse allowed",
       QStringLiteral("Nomina.txt"),
       {QStringLiteral("Nomina_001.txt")},
       true,
       QStringLiteral("Nomina_001.txt")},
      {"001 exists, no reuse",
       QStringLiteral("Nomina.txt"),
       {QStringLiteral("Nomina_001.txt")},
       false,
       QStringLiteral("Nomina_002.txt")},
      {"no extension",
       QStringLiteral("Nomina"),
       {QStringLiteral("Nomina_001")},
       false,
       QStringLiteral("Nomina_002")},
      {"the base keeps its inner dots",
       QStringLiteral("a.b.txt"),
       {},
       false,
       QStringLiteral("a.b_001.txt")},
      {"a folder of that name does not count as a file",
       QStringLiteral("d.txt"),
       {QStringLiteral("d_001.txt/")},
       false,
       QStringLiteral("d_001.txt")},
  };
  for (const Caso &c : casos) {
    test::TempDir dir;
    for (const QString &e : c.existen) {
      // A trailing slash in the table stands for a folder. It has the candidate's exact name, yet
      // the answer is still _001.
      if (e.endsWith(QLatin1Char('/')))
        QDir(dir.path()).mkdir(e);
      else
        Crear(dir.file(e));
    }
    EXPECT_EQ(GenerarSecuenciaArchivo(dir.file(c.deseado), c.usarExistente), dir.file(c.esperado))
        << c.porque;
  }
}

TEST(GenerarSecuenciaArchivo, PastNineHundredNinetyNineTheNumberGrows) {
  test::TempDir dir;
  // Fills all three-digit numbers, so the next candidate needs four: the width of 3 is a minimum,
  // and the count does not wrap or stop.
  for (int n = 1; n <= 999; ++n)
    Crear(dir.file(QStringLiteral("Nomina_%1.txt").arg(n, 3, 10, QLatin1Char('0'))));
  EXPECT_EQ(GenerarSecuenciaArchivo(dir.file(QStringLiteral("Nomina.txt")), false),
            dir.file(QStringLiteral("Nomina_1000.txt")));
}

TEST(GenerarSecuenciaArchivo, SkipsACandidateHeldByAnotherProcess) {
  test::TempDir dir;
  Crear(dir.file(QStringLiteral("Nomina_001.txt")));
  Crear(dir.file(QStringLiteral("Nomina_002.txt")));
  // Reuse is allowed in the call below, so the lock is the only reason to pass over 001. The
  // answer is 002, which exists but is free, and not a new 003.
  Retenedor retenedor(dir.file(QStringLiteral("Nomina_001.txt")));
  ASSERT_TRUE(retenedor.retiene());
  EXPECT_TRUE(ArchivoenUso(dir.file(QStringLiteral("Nomina_001.txt"))));
  EXPECT_EQ(GenerarSecuenciaArchivo(dir.file(QStringLiteral("Nomina.txt")), true),
            dir.file(QStringLiteral("Nomina_002.txt")));
}

TEST(ArchivoenUso, MissingFreeReadOnlyAndHeld) {
  test::TempDir dir;
  EXPECT_FALSE(ArchivoenUso(dir.file(QStringLiteral("no-existe.txt"))));
  EXPECT_FALSE(ArchivoenUso(dir.path())) << "a folder is not a file";
  const QString libre = dir.file(QStringLiteral("libre.txt"));
  Crear(libre);
  EXPECT_FALSE(ArchivoenUso(libre));
  // A file that cannot be written counts as in use although no process has it open, because a
  // caller could not write to it either.
  const QString soloLectura = dir.file(QStringLiteral("solo-lectura.txt"));
  Crear(soloLectura);
  ASSERT_TRUE(QFile::setPermissions(soloLectura, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  EXPECT_TRUE(ArchivoenUso(soloLectura));
  const QString retenido = dir.file(QStringLiteral("retenido.txt"));
  Crear(retenido);
  {
    Retenedor retenedor(retenido);
    ASSERT_TRUE(retenedor.retiene());
    EXPECT_TRUE(ArchivoenUso(retenido));
  }
  EXPECT_FALSE(ArchivoenUso(retenido)) << "free again once the other process let it go";
}

TEST(GenerarSecuenciaArchivo, RandomNameIsPrefixThreeDigitsDotExtension) {
  test::TempDir dir;
  const QString prefijo = dir.file(QStringLiteral("Errores"));
  // The folder's path may hold characters with a meaning in a pattern, so it is escaped. The
  // leading 0 limits the numbers to 000 to 099, a hundred names in all.
  const QRegularExpression forma(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(prefijo) + QStringLiteral("0[0-9][0-9]\\.txt")));
  QString nombre = QStringLiteral("ignorado");
  for (int i = 0; i < 50; ++i) {
    GenerarSecuenciaArchivo(prefijo, QStringLiteral("txt"), nombre);
    EXPECT_TRUE(forma.match(nombre).hasMatch()) << nombre.toStdString();
  }
  // The dot is added even when the extension is empty, so the name ends in it.
  GenerarSecuenciaArchivo(prefijo, QString(), nombre);
  EXPECT_TRUE(nombre.endsWith(QLatin1Char('.'))) << nombre.toStdString();
}

TEST(GenerarSecuenciaArchivo, RandomFormReusesWritableAndSkipsHeldNames) {
  test::TempDir dir;
  const QString prefijo = dir.file(QStringLiteral("E"));
  // Every name but one is held by another process: the free one is the only answer.
  QList<Retenedor *> retenedores;
  for (int n = 0; n < 100; ++n) {
    const QString nombre = prefijo + QStringLiteral("%1.log").arg(n, 3, 10, QLatin1Char('0'));
    Crear(nombre);
    // Leaves 042 as the only free name, so the result is known although the draw is random. The
    // holders are kept by pointer because a copy's destructor would kill the child that the
    // original still counts on.
    if (n != 42)
      retenedores << new Retenedor(nombre);
  }
  QString elegido;
  GenerarSecuenciaArchivo(prefijo, QStringLiteral("log"), elegido);
  EXPECT_EQ(elegido, prefijo + QStringLiteral("042.log"));
  QFile reutilizado(elegido);
  ASSERT_TRUE(reutilizado.open(QIODevice::ReadOnly));
  EXPECT_EQ(reutilizado.readAll(), QByteArray("x")) << "a reused file keeps its contents";
  qDeleteAll(retenedores);
}

TEST(GenerarSecuenciaArchivo, RandomFormGivesUpWhenEveryNameIsTaken) {
  test::TempDir dir;
  const QString prefijo = dir.file(QStringLiteral("E"));
  // Read-only files take up all hundred names without needing a process for each.
  for (int n = 0; n < 100; ++n) {
    const QString nombre = prefijo + QStringLiteral("%1.txt").arg(n, 3, 10, QLatin1Char('0'));
    Crear(nombre);
    ASSERT_TRUE(QFile::setPermissions(nombre, QFileDevice::ReadOwner));
  }
  QString nombre = QStringLiteral("sin cambio");
  try {
    GenerarSecuenciaArchivo(prefijo, QStringLiteral("txt"), nombre);
    FAIL() << "a name was accepted: " << nombre.toStdString();
  } catch (const EInOutError &e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No hay un nombre de archivo libre")))
        << e.what();
  }
  // The output argument is set only once a name has been accepted; after the error the caller
  // still has its old value.
  EXPECT_EQ(nombre, QStringLiteral("sin cambio"));
}

} // namespace
} // namespace nm::data
