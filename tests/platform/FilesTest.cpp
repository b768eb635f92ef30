/*
 * Exercises the ini reader, the mapping of Windows paths under the suite root, exclusive file
 * opening and the path helpers against real files. Tests that need files create them in a
 * temporary directory of their own. The locking test forks a child that holds the file and keeps
 * in step with it through two pipes. The path mapping test also sets an environment variable of
 * the process and unsets it before it ends.
 */
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/FileLock.h"
#include "platform/IniFile.h"
#include "platform/SuitePaths.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nm {
namespace {

// The ASSERT needs a void function and leaves only this helper, not the calling test. The
// destructor of QFile closes the file, so the bytes are written out before the caller reads them.
void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

TEST(TIniFile, SectionsAndKeysWithoutRegardToCase) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("Textos.ini"));
  // The key "version" repeats "Version" in another case: the first value, 2019, wins and the key
  // is listed once. Spaces around keys and values are dropped, but those inside a value stay.
  writeFile(path, "; comentario\n"
                  "[SqlServer]\n"
                  "Version = 2019\n"
                  "  Formato=dd/mm/yyyy\n"
                  "Hex=$1F\n"
                  "Texto=con espacios dentro  \n"
                  "version=repetida\n"
                  "[Otra]\n"
                  "Nombre=Año\n"
                  "Activo=1\n"
                  "Malo=12a\n");
  const TIniFile ini(path);
  EXPECT_TRUE(ini.Loaded());
  EXPECT_EQ(ini.ReadString(QStringLiteral("SQLSERVER"), QStringLiteral("VERSION"), QString()),
            QStringLiteral("2019"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("sqlserver"), QStringLiteral("formato"), QString()),
            QStringLiteral("dd/mm/yyyy"))
      << "an indented line is an ordinary key";
  EXPECT_EQ(ini.ReadString(QStringLiteral("SqlServer"), QStringLiteral("Texto"), QString()),
            QStringLiteral("con espacios dentro"));
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("SqlServer"), QStringLiteral("Version"), 0), 2019);
  // A leading $ marks hexadecimal, so $1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("SqlServer"), QStringLiteral("Hex"), 0), 31);
  // A value that is present but not a number gives the default, just as a missing key does on the
  // next line.
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("Otra"), QStringLiteral("Malo"), -1), -1);
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("Otra"), QStringLiteral("Falta"), 7), 7);
  EXPECT_TRUE(ini.ReadBool(QStringLiteral("otra"), QStringLiteral("activo"), false));
  EXPECT_EQ(ini.ReadString(QStringLiteral("Otra"), QStringLiteral("Nombre"), QString()),
            QStringLiteral("Año"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("Nada"), QStringLiteral("x"), QStringLiteral("def")),
            QStringLiteral("def"));
  EXPECT_TRUE(ini.SectionExists(QStringLiteral("OTRA")));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("Otra"), QStringLiteral("Version")));
  // Lookups ignore case, but the lists return names as spelled in the file and in file order.
  EXPECT_EQ(ini.ReadSections(), (QStringList{"SqlServer", "Otra"}));
  EXPECT_EQ(ini.ReadSection(QStringLiteral("sqlserver")),
            (QStringList{"Version", "Formato", "Hex", "Texto"}));

  // The byte F1 is ñ in Latin-1 and is not valid UTF-8 before an "o", so the reader has to accept
  // both encodings. The first file holds the same word in UTF-8.
  writeFile(dir.file(QStringLiteral("latin.ini")), "[S]\nK=A\xf1o\n");
  EXPECT_EQ(TIniFile(dir.file(QStringLiteral("latin.ini")))
                .ReadString(QStringLiteral("s"), QStringLiteral("k"), QString()),
            QStringLiteral("Año"));

  // A missing file does not throw: Loaded reports it and reads return their defaults.
  const TIniFile missing(dir.file(QStringLiteral("no.ini")));
  EXPECT_FALSE(missing.Loaded());
  EXPECT_EQ(missing.ReadString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")),
            QStringLiteral("d"));
}

// The drive and a leading Nivara folder are dropped, and repeated or trailing separators
// disappear. Each part found on disk takes its spelling from there, and a part that is absent
// keeps the one given: "VERSION/sub/Nuevo.txt" becomes "Version/Sub/Nuevo.txt".
TEST(SuitePaths, WindowsPathsMapUnderTheRootWithoutRegardToCase) {
  test::TempDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Version/Sub")));
  writeFile(dir.file(QStringLiteral("Version/Textos.ini")), "x");
  const QString root = dir.path();
  struct Case {
    const char *windows;
    const char *expected;
  } cases[] = {
      {"C:\\Nivara\\Version\\Textos.ini", "/Version/Textos.ini"},
      {"c:\\NIVARA\\version\\TEXTOS.INI", "/Version/Textos.ini"},
      {"C:/nivara/VERSION/sub/Nuevo.txt", "/Version/Sub/Nuevo.txt"},
      {"C:\\Nivara\\Falta\\Otro.ini", "/Falta/Otro.ini"},
      {"D:\\Datos\\x.txt", "/Datos/x.txt"},
      {"\\Nivara\\\\Version\\", "/Version"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(MapSuitePath(QString::fromUtf8(c.windows), root),
              root + QString::fromUtf8(c.expected))
        << c.windows;
  // A ".." part makes the mapping throw instead of being resolved.
  EXPECT_THROW(MapSuitePath(QStringLiteral("C:\\Nivara\\..\\etc\\passwd"), root), EInOutError);

  // The added slash shows that SuiteRoot removes a trailing one. Without that, the mapped paths
  // would hold a double slash.
  qputenv("NIVARA_ROOT", root.toLocal8Bit() + "/");
  EXPECT_EQ(SuiteRoot(), root);
  EXPECT_EQ(MapSuitePath(QStringLiteral("C:\\Nivara\\Version\\textos.ini")),
            root + QStringLiteral("/Version/Textos.ini"));
  // SuiteRoot follows the variable as it stands at the call, so the same process now gets the
  // default root. Leaving the variable set would send later tests to a directory that may be gone.
  qunsetenv("NIVARA_ROOT");
  EXPECT_EQ(SuiteRoot(), QStringLiteral("/opt/nivara"));
}

// Waits, with a deadline, until the child has written its readiness byte.
bool waitReady(int fd) {
  char c;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1)
      return true;
    // End of file means that the child ended without reporting. It can be seen only because the
    // parent has already closed its own copy of the pipe's write end.
    if (n == 0)
      return false;
    std::this_thread::yield();
  }
  return false;
}

TEST(TExclusiveFile, AnotherProcessHoldingTheFileMakesItInUse) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("salida.txt"));
  writeFile(path, "contenido");
  EXPECT_FALSE(IsFileInUse(path));
  EXPECT_FALSE(IsFileInUse(dir.file(QStringLiteral("no-existe.txt"))));

  // The child writes one byte to "ready" once it holds the lock. The parent never writes to
  // "release"; closing it is the signal for the child to end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child only uses system calls: open, lock, report, wait to be released. It drops its
    // copy of the release pipe's write end, or it would never see the parent close it.
    ::close(release[1]);
    ::close(ready[0]);
    // A write lock needs a descriptor that is open for writing.
    int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    // Zeroed start and length lock the whole file from its beginning, however far it grows, and
    // open file description locks require l_pid to be zero.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_OFD_SETLK fails at once instead of waiting. Each failing step has its own exit code, which
    // shows up in the status the parent prints.
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0)
      _exit(2);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1)
      _exit(3);
    // This blocks until the parent closes its write end and then returns 0, so only a negative
    // result is an error.
    if (::read(release[0], &c, 1) < 0)
      _exit(4);
    // _exit skips destructors and exit handlers, so the child does not clean up its copy of the
    // parent's test state.
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  // Checking before the child reports could find the file not yet locked.
  ASSERT_TRUE(waitReady(ready[0]));

  EXPECT_TRUE(IsFileInUse(path));
  for (TOpenMode mode :
       {TOpenMode::Read, TOpenMode::ReadWrite, TOpenMode::Create, TOpenMode::Append}) {
    try {
      TExclusiveFile f(path, mode);
      ADD_FAILURE() << "opened a file in use, mode " << int(mode);
    } catch (const EInOutError &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("No se puede abrir el archivo '%1': el archivo está en "
                                            "uso por otro proceso")
                                 .arg(path));
    }
  }
  // The lock is advisory, so a plain QFile can still read the contents.
  QFile check(path);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), QByteArray("contenido")) << "a refused Create must not empty the file";

  ::close(release[1]);
  int status = 0;
  // Once the child has been reaped its descriptors are closed and the lock has gone with them,
  // which the last check relies on.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ::close(ready[0]);
  EXPECT_FALSE(IsFileInUse(path));
}

TEST(TExclusiveFile, HoldsTheFileWhileOpenAndWritesAllBytes) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("nuevo.txt"));
  {
    TExclusiveFile f(path, TOpenMode::Create);
    // The lock must also count within the same process, both for the query and for a second open.
    EXPECT_TRUE(IsFileInUse(path));
    EXPECT_THROW(TExclusiveFile(path, TOpenMode::ReadWrite), EInOutError);
    f.Write(QByteArray("línea\r\n"));
    // The move hands over the open file, so writing goes on behind the bytes already written, and
    // the file is released once, when the scope ends.
    TExclusiveFile moved = std::move(f);
    moved.Write(QByteArray(100000, 'x'));
    moved.Flush();
  }
  EXPECT_FALSE(IsFileInUse(path));
  {
    TExclusiveFile a(path, TOpenMode::Append);
    a.Write("fin");
  }
  TExclusiveFile r(path, TOpenMode::Read);
  const QByteArray all = r.ReadAll();
  // strlen counts UTF-8 bytes and í takes two, so the line is 8 bytes long and the total is 8 +
  // 100000 + 3 = 100011. A short write or an Append that emptied the file would change it.
  EXPECT_EQ(all.size(), qsizetype(strlen("línea\r\n") + 100000 + 3));
  EXPECT_TRUE(all.endsWith("fin"));
  r.Close();

  try {
    // Create makes the file but not the folder "falta", so the open fails.
    TExclusiveFile missing(dir.file(QStringLiteral("falta/x.txt")), TOpenMode::Create);
    FAIL();
  } catch (const EInOutError &e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No se puede abrir el archivo '")))
        << e.what();
    EXPECT_TRUE(e.Message().endsWith(QStringLiteral("el archivo o la carpeta no existe")))
        << e.what();
  }
}

TEST(Application, ExeNameAndPathHelpers) {
  const QString exe = ApplicationExeName();
  EXPECT_TRUE(exe.startsWith(QLatin1Char('/'))) << exe.toStdString();
  // Ties the test to the name of its executable; renaming the build target breaks this line.
  EXPECT_TRUE(exe.endsWith(QStringLiteral("/platform_tests"))) << exe.toStdString();
  EXPECT_EQ(ExtractFilePath(QStringLiteral("/a/b/c.txt")), QStringLiteral("/a/b/"));
  EXPECT_EQ(ExtractFileName(QStringLiteral("/a/b/c.txt")), QStringLiteral("c.txt"));
  // A dot in a folder name does not start an extension, so ".txt" is appended instead of replacing
  // ".b/c".
  EXPECT_EQ(ChangeFileExt(QStringLiteral("/a.b/c"), QStringLiteral(".txt")),
            QStringLiteral("/a.b/c.txt"));
  EXPECT_EQ(ChangeFileExt(QStringLiteral("/a/c.log"), QStringLiteral(".txt")),
            QStringLiteral("/a/c.txt"));
  EXPECT_EQ(ExtractFileExt(QStringLiteral("/a.b/c")), QString());
  // Only the text from the last dot counts as the extension.
  EXPECT_EQ(ExtractFileExt(QStringLiteral("/a/c.tar.gz")), QStringLiteral(".gz"));
  EXPECT_EQ(IncludeTrailingPathDelimiter(QStringLiteral("/a")), QStringLiteral("/a/"));
}

} // namespace
} // namespace nm
