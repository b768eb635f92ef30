// The generation run's pieces that need no server: the run id and the SQL text, the proposed file
// name, the outcome texts and the result file written through a temporary file and an atomic
// replace.

#include "screen/Generacion.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/resource.h>

namespace nm {
namespace {

using namespace generation;

// Compares the text helpers with literal expected strings, then runs GrabarArchivo on real files
// in a temporary directory that each file test makes for itself. Leer reads the results back, and
// directory listings show whether a stray file stayed behind. The failed-write test changes
// process-wide limits, so it puts them back before it checks anything.
TEST(Generacion, RunIdsAreBracedGuidsAndSqlLinesEndInCrLf) {
  const QString corrida = CreateGuidText();
  EXPECT_TRUE(IsGuidText(corrida)) << corrida.toStdString();
  // 32 hex digits, 4 hyphens and 2 braces make 38.
  EXPECT_EQ(corrida.size(), 38);
  EXPECT_EQ(SqlText(QStringLiteral("SELECT A\nFROM B")), QStringLiteral("SELECT A\r\nFROM B\r\n"));
}

// Both slash and backslash count as separators, whatever the platform. A path that ends in a
// separator, or whose last part is "." or "..", gives an empty name.
TEST(Generacion, ProposedNameIsTheLastComponentOnly) {
  const std::pair<const char *, const char *> casos[] = {
      {"ICE_0001.txt", "ICE_0001.txt"},
      {"/etc/cron.d/x.txt", "x.txt"},
      {"..\\..\\Windows\\win.ini", "win.ini"},
      {"C:\\Nivara\\Salida\\ICE.txt", "ICE.txt"},
      {"../", ""},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"carpeta/", ""},
  };
  for (const auto &[sugerido, esperado] : casos)
    EXPECT_EQ(ProposedName(QString::fromUtf8(sugerido)), QString::fromUtf8(esperado))
        << "suggested: " << sugerido;
}

TEST(Generacion, OutcomeTexts) {
  const QString t = QStringLiteral("0D:0H:0M:3S");
  // This text has a space before the first colon and the other two have none. The one count passed
  // in fills both places of "7 de 7", and the lines are parted by a lone CR.
  EXPECT_EQ(ErrorsText(t, QStringLiteral("7")),
            QStringLiteral("Tiempo Total : 0D:0H:0M:3S\rRegistros procesados: 7 de 7\rProceso "
                           "Terminado con Errores. Ver Detalle."));
  EXPECT_EQ(WarningsText(t, QStringLiteral("5")),
            QStringLiteral("Tiempo Total: 0D:0H:0M:3S\rRegistros procesados: 5 de 5\rProceso "
                           "Terminado con avisos de verificación.\rPor favor verifique el "
                           "resultado del envío a Enterprise - Texto"));
  EXPECT_EQ(SuccessText(t, QStringLiteral("9")),
            QStringLiteral("Tiempo Total: 0D:0H:0M:3S\rRegistros procesados: 9 de 9\rProceso "
                           "Terminado Exitosamente.\rPor favor verifique el resultado del envío "
                           "a Interfaz Contable Enterprise - Texto"));
}

// A CR LF pair counts as one break, so it is not doubled, and a blank line between two pairs
// survives. A lone CR or LF becomes a pair, a missing final break is added, and empty text stays
// empty.
TEST(Generacion, TheSqlTextEndsEachLineWithExactlyOneCrLf) {
  struct Caso {
    const char *texto;
    const char *esperado;
  };
  const Caso casos[] = {
      // The preview's command text already ends its lines with CR LF.
      {"SELECT A\r\nFROM B\r\n", "SELECT A\r\nFROM B\r\n"},
      {"SELECT A\r\nFROM B", "SELECT A\r\nFROM B\r\n"},
      {"SELECT A\nFROM B\n", "SELECT A\r\nFROM B\r\n"},
      {"SELECT A\rFROM B", "SELECT A\r\nFROM B\r\n"},
      {"SELECT A\r\n\r\nFROM B\r\n", "SELECT A\r\n\r\nFROM B\r\n"},
      {"", ""},
  };
  // Percent encoding makes the line ends visible in a failure message, as %0D and %0A.
  for (const Caso &c : casos)
    EXPECT_EQ(SqlText(QString::fromUtf8(c.texto)), QString::fromUtf8(c.esperado))
        << "command text " << QString::fromUtf8(c.texto).toUtf8().toPercentEncoding().toStdString();
}

// The marker text keeps an unreadable file from passing for an empty one.
QByteArray Leer(const QString &ruta) {
  QFile f(ruta);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no se pudo leer>");
}

TEST(Generacion, GrabarArchivoWritesTheBytesUnchangedAndReplacesAWholeFile) {
  test::TempDir dir;
  const QString ruta = dir.file(QStringLiteral("ICE.txt"));
  // The space after \xFF ends the escape; without it the f of "fin" would be read as one more hex
  // digit.
  static const char datos[] = "H;0001\r\nD;\xC3\xB1;100\r\n\x00\xFF fin";
  const QByteArray bytes(datos, sizeof datos - 1); // the NUL inside is part of the bytes
  GrabarArchivo(bytes, ruta);
  EXPECT_EQ(Leer(ruta), bytes);
  GrabarArchivo(QByteArray(), ruta);
  EXPECT_EQ(Leer(ruta), QByteArray());
  EXPECT_TRUE(QFile::exists(ruta));
  // A leftover temporary file would show up here as a second entry.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ICE.txt")});
}

TEST(Generacion, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
  test::TempDir dir;
  const QString ruta = dir.file(QStringLiteral("ICE.txt"));
  const QByteArray anterior("contenido anterior\r\n");
  {
    // The inner scope closes the file, so its 20 bytes are on disk before the limit drops.
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(anterior);
  }
  // A file size limit makes the write fail part way, as a full disk would.
  rlimit antes{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
  // Only the soft limit is lowered; with the hard limit kept, the process may raise it again.
  rlimit limite = antes;
  limite.rlim_cur = 4096;
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
  auto *manejador = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
  QString mensaje;
  try {
    // 1 << 20 is 1,048,576 bytes, far over the 4096 allowed.
    GrabarArchivo(QByteArray(1 << 20, 'x'), ruta);
  } catch (const EInOutError &e) {
    mensaje = e.Message();
  }
  setrlimit(RLIMIT_FSIZE, &antes);
  std::signal(SIGXFSZ, manejador);

  // The reason is the system's, in Spanish.
  EXPECT_EQ(mensaje, QStringLiteral("No se puede escribir el archivo '%1': el archivo supera el "
                                    "tamaño máximo permitido")
                         .arg(ruta));
  EXPECT_EQ(Leer(ruta), anterior);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ICE.txt")});

  // Other reasons, each in the system's words in Spanish; nothing is left behind.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("carpeta")));
  // The paths fail in turn on a missing folder, a folder as the target, and a regular file used as
  // a folder.
  const struct {
    QString ruta;
    QString razon;
  } casos[] = {
      {dir.file(QStringLiteral("no-existe/ICE.txt")),
       QStringLiteral("el archivo o la carpeta no existe")},
      {dir.file(QStringLiteral("carpeta")), QStringLiteral("es una carpeta")},
      {dir.file(QStringLiteral("ICE.txt/otro.txt")),
       QStringLiteral("una parte de la ruta no es una carpeta")},
  };
  for (const auto &caso : casos) {
    // Fresh on each pass, so a call that throws nothing leaves it empty and fails the comparison.
    QString texto;
    try {
      GrabarArchivo(anterior, caso.ruta);
    } catch (const EInOutError &e) {
      texto = e.Message();
    }
    EXPECT_EQ(
        texto,
        QStringLiteral("No se puede escribir el archivo '%1': %2").arg(caso.ruta, caso.razon));
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("ICE.txt")});
  // The listing above covers files of the top folder only, so the subfolder is checked separately.
  EXPECT_TRUE(QDir(dir.file(QStringLiteral("carpeta"))).isEmpty());
}

} // namespace
} // namespace nm
