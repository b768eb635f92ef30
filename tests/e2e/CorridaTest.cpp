// Whole runs as a clerk makes them: the real host loads the real module, logs in and drives the
// screen by its widgets (--batch), against real server and bridge processes on a real SQLite
// file with the demo documents (1001 clean, 1002 with warnings, 1003 with faults).

#include "tests/e2e/E2eServer.h"
#include "tests/e2e/SendProcesar.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace nm {
namespace {

const QString kAviso = QStringLiteral("Podrá consultar el estado del proceso en la pestaña "
                                      "\"Estadísticas del Proceso\".\nUna vez terminado el "
                                      "proceso se indicará la finalización del mismo.");
// Outcome texts as the host prints them (CR as a line end), the elapsed time as a pattern.
const QString kTiempo = QStringLiteral("\\d+D:\\d+H:\\d+M:\\d+S\\.?");
const QString kCero = QStringLiteral("Nro. Registros: 0 ");

struct Resultado {
  int codigo = -1;
  bool murio = false; // ended by a signal: codigo is the signal's number
  QString salida;
  QString errores; // the host's standard error
  QStringList lineas;

  // What a failure shows: how the host ended, and both its outputs.
  std::string Detalle() const {
    return (QStringLiteral("host %1 %2\n--- salida:\n%3\n--- errores:\n%4")
                .arg(murio ? QStringLiteral("killed by signal") : QStringLiteral("exit code"))
                .arg(codigo)
                .arg(salida, errores))
        .toStdString();
  }
};

class Corrida : public ::testing::Test {
protected:
  void SetUp() override {
    servidor_ = std::make_unique<test::E2eServer>();
    ASSERT_TRUE(servidor_->Ready());
    QDir().mkpath(servidor_->File(QStringLiteral("salida")));
  }

  // Runs the host over the batch lines; the preview first (default dates, the document).
  // `alVer` is called with the output so far whenever the host prints something.
  Resultado Correr(const QString &documento, const QStringList &despues,
                   const QString &protocolo = QStringLiteral("DCOM"),
                   const QString &pdf = QString(),
                   const std::function<void(const QString &)> &alVer = {}) {
    QStringList guion = {QStringLiteral("set EdtNroDocu ") + documento,
                         QStringLiteral("click QSDBQbe1"), QStringLiteral("print LblNroRegistros")};
    guion += despues;
    const QString archivo = servidor_->File(QStringLiteral("guion.batch"));
    QFile f(archivo);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(guion.join(QLatin1Char('\n')).toUtf8());
    f.close();

    QProcess host;
    QProcessEnvironment env = servidor_->Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!pdf.isEmpty())
      env.insert(QStringLiteral("NIVARA_RPT_PDF"), pdf);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(NM_HOST_PATH),
               {QStringLiteral("--module"), QStringLiteral(NM_MODULE_PATH),
                QStringLiteral("--server"), QString(), QStringLiteral("--protocol"), protocolo,
                QStringLiteral("--user"), servidor_->User(), QStringLiteral("--company"),
                QStringLiteral("1"), QStringLiteral("--alias"), QStringLiteral("NOMINA"),
                QStringLiteral("--password-stdin"), QStringLiteral("--batch"), archivo});
    Resultado r;
    if (!host.waitForStarted(30000)) {
      ADD_FAILURE() << "nivara-host did not start: " << host.errorString().toStdString();
      return r;
    }
    host.write(servidor_->Password().toUtf8() + '\n');
    host.closeWriteChannel();
    QByteArray salida;
    const QDeadlineTimer plazo(240000);
    while (host.state() != QProcess::NotRunning && !plazo.hasExpired()) {
      if (host.waitForReadyRead(100)) {
        salida += host.readAllStandardOutput();
        if (alVer)
          alVer(QString::fromUtf8(salida));
      }
    }
    if (host.state() != QProcess::NotRunning) {
      host.kill();
      host.waitForFinished();
      ADD_FAILURE() << "nivara-host did not finish:\n" << salida.toStdString();
    }
    salida += host.readAllStandardOutput();
    r.codigo = host.exitCode();
    r.murio = host.exitStatus() == QProcess::CrashExit;
    r.salida = QString::fromUtf8(salida);
    r.errores = QString::fromUtf8(host.readAllStandardError());
    r.lineas = r.salida.split(QLatin1Char('\n'));
    return r;
  }

  QByteArray Leer(const QString &ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The file the server generates for the document now (through a connection of the test).
  QByteArray ArchivoDelServidor(const QString &documento) {
    return test::SendProcesar(*servidor_, 1, documento,
                              QStringLiteral("{00000000-0000-0000-0000-000000000001}"))
        .reply.bytes;
  }

  int Filas(const QString &sql) {
    QSqlDatabase db = servidor_->OpenSql(QStringLiteral("cuenta"));
    int n = -1;
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(sql) && q.next())
        n = q.value(0).toInt();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("cuenta"));
    return n;
  }

  std::unique_ptr<test::E2eServer> servidor_;
};

void ContieneEnOrden(const Resultado &r, const QStringList &patrones) {
  qsizetype desde = 0;
  for (const QString &p : patrones) {
    const QRegularExpression re(QStringLiteral("(?:^|\\n)") + p + QStringLiteral("(?=\\n|$)"));
    if (!re.isValid()) {
      ADD_FAILURE() << "invalid pattern " << p.toStdString() << ": "
                    << re.errorString().toStdString();
      return;
    }
    const auto m = re.match(r.salida, desde);
    if (!m.hasMatch()) {
      ADD_FAILURE() << "expected, after offset " << desde << ": " << p.toStdString()
                    << "\nhost output (exit " << r.codigo << "):\n"
                    << r.salida.toStdString();
      return;
    }
    desde = m.capturedEnd();
  }
}

// The text as a pattern: only the pattern language's ASCII characters are escaped (escaping
// accented letters makes an invalid pattern).
QString Literal(const QString &texto) {
  QString out;
  for (const QChar c : texto) {
    if (QStringLiteral("\\^$.|?*+()[]{}").contains(c))
      out += QLatin1Char('\\');
    out += c;
  }
  return out;
}

TEST_F(Corrida, ThreeOutcomesWithTheirTexts) {
  struct Caso {
    QString documento;
    QString desenlace; // pattern
    bool errores;
  };
  const std::vector<Caso> casos = {
      {QStringLiteral("1001"),
       QStringLiteral("Tiempo Total: ") + kTiempo +
           QStringLiteral("\\nRegistros procesados: (\\d+) de \\1\\nProceso Terminado "
                          "Exitosamente\\.\\nPor favor verifique el resultado del envío a "
                          "Interfaz Contable Enterprise - Texto"),
       false},
      {QStringLiteral("1002"),
       QStringLiteral("Tiempo Total: ") + kTiempo +
           QStringLiteral("\\nRegistros procesados: (\\d+) de \\1\\nProceso Terminado con avisos "
                          "de verificación\\.\\nPor favor verifique el resultado del envío a "
                          "Enterprise - Texto"),
       false},
      {QStringLiteral("1003"),
       QStringLiteral("Tiempo Total : ") + kTiempo +
           QStringLiteral("\\nRegistros procesados: (\\d+) de \\1\\nProceso Terminado con "
                          "Errores\\. Ver Detalle\\."),
       true},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.documento.toStdString());
    const QString archivo = servidor_->File(QStringLiteral("salida/") + caso.documento + ".txt");
    const Resultado r = Correr(
        caso.documento,
        {QStringLiteral("save ") + archivo, QStringLiteral("click BitBtnAcepta"),
         QStringLiteral("print LblNroRegistros"), QStringLiteral("click-enabled BitBtnErrores")},
        QStringLiteral("DCOM"),
        servidor_->File(QStringLiteral("salida/") + caso.documento + ".pdf"));
    EXPECT_EQ(r.codigo, 0) << r.Detalle();
    ContieneEnOrden(r, {QStringLiteral("Nro\\. Registros: [1-9]\\d*"), Literal(kAviso),
                        caso.desenlace, Literal(kCero)});
    // The errors and warnings outcomes enable the error button (the report shows the warnings);
    // only success saves.
    EXPECT_EQ(r.salida.contains(QStringLiteral("BitBtnErrores está deshabilitado.")),
              caso.documento == QLatin1String("1001"))
        << r.salida.toStdString();
    EXPECT_EQ(QFile::exists(archivo), caso.documento == QLatin1String("1001"));
    // The run's process registry rows are gone once it ends.
    EXPECT_EQ(Filas(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO")), 0);
  }
}

TEST_F(Corrida, SavedBytesAreTheServersAndACancelledSaveWritesNothing) {
  const QString archivo = servidor_->File(QStringLiteral("salida/ICE.txt"));
  Resultado r = Correr(QStringLiteral("1001"),
                       {QStringLiteral("save ") + archivo, QStringLiteral("click BitBtnAcepta")});
  ASSERT_EQ(r.codigo, 0) << r.Detalle();
  const QByteArray guardado = Leer(archivo);
  const QByteArray servidor = ArchivoDelServidor(QStringLiteral("1001"));
  ASSERT_FALSE(guardado.isEmpty());
  ASSERT_EQ(guardado.size(), servidor.size());
  // The header's moment of generation (positions 99-112) is the only difference between runs.
  EXPECT_EQ(guardado.left(98), servidor.left(98));
  EXPECT_EQ(guardado.mid(112), servidor.mid(112));
  EXPECT_TRUE(guardado.contains("\r\n"));

  QFile::remove(archivo);
  r = Correr(QStringLiteral("1001"),
             {QStringLiteral("cancel-save"), QStringLiteral("click BitBtnAcepta"),
              QStringLiteral("print LblNroRegistros")});
  EXPECT_EQ(r.codigo, 0) << r.Detalle();
  ContieneEnOrden(r, {QStringLiteral("Proceso Terminado Exitosamente\\."),
                      QStringLiteral("Diálogo de archivo cancelado\\."), Literal(kCero)});
  EXPECT_EQ(QDir(servidor_->File(QStringLiteral("salida"))).entryList(QDir::Files), QStringList());
}

TEST_F(Corrida, ErrorsReportHoldsTheServerLogRowsAndAnotherSessionLeavesThemAlone) {
  const QString pdf = servidor_->File(QStringLiteral("salida/RptErrores.pdf"));
  const Resultado r =
      Correr(QStringLiteral("1003"),
             {QStringLiteral("click BitBtnAcepta"), QStringLiteral("click BitBtnErrores")},
             QStringLiteral("DCOM"), pdf);
  ASSERT_EQ(r.codigo, 0) << r.Detalle();
  const QString texto = test::PdfTextCollapsed(pdf);
  EXPECT_TRUE(texto.contains(QStringLiteral("Compañía Andina de Servicios S.A.")))
      << texto.toStdString();
  // Every server log row of the run prints, in order of its number.
  const int filas = Filas(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE"));
  EXPECT_GT(filas, 0);
  const QRegularExpression codigo(QStringLiteral("\\b(\\d{3}): Movimiento "));
  int vistos = 0;
  for (auto it = codigo.globalMatch(texto); it.hasNext(); it.next())
    ++vistos;
  EXPECT_EQ(vistos, filas) << texto.toStdString();
  EXPECT_FALSE(texto.contains(QStringLiteral("<b>")));

  // A run of another session (a new host logs in again) cleans only its own traces: the rows of
  // the first session stay, and a clean run leaves no rows of its own.
  const Resultado limpio = Correr(QStringLiteral("1001"), {QStringLiteral("cancel-save"),
                                                           QStringLiteral("click BitBtnAcepta")});
  EXPECT_EQ(limpio.codigo, 0) << limpio.salida.toStdString();
  EXPECT_EQ(Filas(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), filas);
  EXPECT_EQ(Filas(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO")), 0);
}

TEST_F(Corrida, ABridgeKilledDuringTheRunEndsInTheErrorsOutcomeAndTheScreenGoesOn) {
  // The worker reaches the server through the bridge (protocol TCP); the screen's own
  // connection goes straight to the server. The bridge is frozen, so the worker's call hangs;
  // it is killed once the run has told the user it started. The worker fails, the outcome is
  // the errors one, and the report shows the worker's reason.
  servidor_->FreezeBridge();
  bool matado = false;
  auto alVer = [&](const QString &salida) {
    if (!matado && salida.contains(QStringLiteral("Una vez terminado el proceso"))) {
      servidor_->KillBridge();
      matado = true;
    }
  };
  const QString pdf = servidor_->File(QStringLiteral("salida/RptErrores.pdf"));
  const Resultado r =
      Correr(QStringLiteral("1001"),
             {QStringLiteral("click BitBtnAcepta"), QStringLiteral("print LblNroRegistros"),
              QStringLiteral("click BitBtnErrores"),
              // Usable again: another preview and the run button enabled.
              QStringLiteral("click QSDBQbe1"), QStringLiteral("print LblNroRegistros"),
              QStringLiteral("click BitBtnAcepta")},
             QStringLiteral("TCP"), pdf, alVer);
  EXPECT_TRUE(matado) << r.salida.toStdString();
  EXPECT_EQ(r.codigo, 0) << r.Detalle();
  ContieneEnOrden(r, {Literal(kAviso),
                      QStringLiteral("Tiempo Total : ") + kTiempo +
                          QStringLiteral("\\nRegistros procesados: 0 de 0\\nProceso Terminado con "
                                         "Errores\\. Ver Detalle\\."),
                      Literal(kCero), QStringLiteral("Nro\\. Registros: [1-9]\\d*"),
                      QStringLiteral("Tiempo Total : .*")});
  const QString texto = test::PdfTextCollapsed(pdf);
  EXPECT_TRUE(texto.contains(QStringLiteral("Error en la ejecución del hilo de Generación:")))
      << texto.toStdString();
}

} // namespace
} // namespace nm
