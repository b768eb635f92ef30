// The screen's "Historial" tab against a real application server (in this process, on a real
// SQLite file with the demo documents): a run made through the screen is listed with its
// figures, its file is saved again through the save dialog byte for byte, and another company's
// runs of the same document number are neither listed nor served.

#include "appserver/history/RunRecord.h"
#include "framework/data/SClientDataSet.h"
#include "framework/ui/Session.h"
#include "library/UGnLibre.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"
#include "platform/Guid.h"
#include "platform/NumberFormat.h"
#include "screen/DNmIcEnt.h"
#include "screen/Generacion.h"
#include "screen/Historial.h"
#include "screen/UNmIcEnt.h"
#include "tests/screen/ScreenFixture.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <memory>

namespace nm {
namespace {

QByteArray Leer(const QString &ruta) {
  QFile f(ruta);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers the save dialog with `ruta`, keeping the name it proposed.
void Guardar(test::ModalAnswerer &respuestas, const QString &ruta, QString *propuesto = nullptr) {
  respuestas.onFileDialog = [ruta, propuesto](QFileDialog *d) {
    auto *nombre = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nombre, nullptr);
    if (propuesto)
      *propuesto = nombre->text();
    nombre->setText(ruta);
    QMetaObject::invokeMethod(d, "accept");
  };
}

history::RunRecord Registro(int16_t empresa, const QString &documento, history::Outcome resultado,
                            TDateTime inicio) {
  history::RunRecord r;
  r.runId = CreateGuidText();
  r.company = empresa;
  r.user = QStringLiteral("OTRO");
  r.program = QStringLiteral("QNmIcEnt");
  r.document = documento;
  r.firstDate = EncodeDate(2027, 1, 1);
  r.lastDate = EncodeDate(2027, 1, 31);
  r.startedAt = inicio;
  r.endedAt = inicio;
  r.outcome = resultado;
  r.encoding = QStringLiteral("windows-1252");
  if (resultado == history::Outcome::Success) {
    r.hasFile = true;
    r.fileName = QStringLiteral("otro.txt");
    r.file = QByteArray("de otra empresa\r\n");
  }
  return r;
}

class HistorialPantalla : public test::ScreenFixture {
protected:
  QString Celda(int fila, int columna) const {
    const QAbstractItemModel *m = frm_->TbsHistorial->DBGrdHistorial->model();
    return m->index(fila, columna).data().toString();
  }

  test::TempDir dir_;
};

TEST_F(HistorialPantalla, ListsTheCompanysRunsAndSavesAPastFileAgain) {
  // A run through the screen, its file saved by the clerk.
  frm_->EdtNroDocu->setText(QStringLiteral("1001"));
  frm_->QSDBQbe1->Ejecutar();
  frm_->ValidarDatos();
  const QString primera = dir_.file(QStringLiteral("primera.txt"));
  {
    test::ModalAnswerer respuestas;
    Guardar(respuestas, primera);
    generation::GenerarInterfaz(*frm_, {frm_->DCOMCnction, lib_.get(), {}});
  }
  const QByteArray guardado = Leer(primera);
  ASSERT_FALSE(guardado.isEmpty());
  // The run ends on the movements tab, as it did before the history tab was there.
  EXPECT_EQ(frm_->PgeProceso->currentWidget(), frm_->TbsRegistros);

  // What the server recorded is what the screen saved.
  QVector<history::RunRecord> corridas =
      history::ListRuns(servidor_->Database(), {int16_t(1), QStringLiteral("1001"), {}});
  ASSERT_EQ(corridas.size(), 1);
  const history::RunRecord registro =
      *history::FindRun(servidor_->Database(), corridas[0].runId, {}, history::WithFile::Yes);
  EXPECT_EQ(registro.outcome, history::Outcome::Success);
  EXPECT_EQ(registro.file, guardado);
  EXPECT_EQ(registro.sha256, history::Sha256Hex(guardado));

  // Company 2's run of the same document number, and an older failed one of company 1.
  const history::RunRecord ajeno =
      Registro(2, QStringLiteral("1001"), history::Outcome::Success, registro.startedAt + 1);
  history::InsertRunRecord(servidor_->Database(), ajeno);
  history::InsertRunRecord(
      servidor_->Database(),
      Registro(1, QStringLiteral("1001"), history::Outcome::Failed, registro.startedAt - 1));

  // The tab lists what it is opened on: company 1's runs, newest first.
  frm_->PgeProceso->setCurrentWidget(frm_->TbsHistorial);
  THistorial &historial = *frm_->TbsHistorial;
  ASSERT_EQ(historial.Filas(), 2);
  EXPECT_EQ(historial.Ejecucion(0), registro.runId);
  EXPECT_EQ(Celda(0, 1), registro.user);
  EXPECT_EQ(Celda(0, 2), QStringLiteral("Éxito"));
  EXPECT_EQ(Celda(0, 3), THistorial::Importe(registro.control->debitCents));
  EXPECT_EQ(Celda(0, 5), QString::number(guardado.size()));
  EXPECT_EQ(Celda(1, 2), QStringLiteral("Fallida"));
  EXPECT_EQ(Celda(1, 5), QStringLiteral("-"));

  // A run without a file offers nothing to save.
  historial.DBGrdHistorial->selectRow(1);
  EXPECT_FALSE(historial.BitBtnGuardar->isEnabled());
  historial.DBGrdHistorial->selectRow(0);
  ASSERT_TRUE(historial.BitBtnGuardar->isEnabled());

  const QString segunda = dir_.file(QStringLiteral("segunda.txt"));
  QString propuesto;
  {
    test::ModalAnswerer respuestas;
    Guardar(respuestas, segunda, &propuesto);
    historial.BitBtnGuardar->click();
    EXPECT_TRUE(respuestas.texts().isEmpty()) << respuestas.texts().join(u'|').toStdString();
  }
  EXPECT_EQ(propuesto, registro.fileName);
  EXPECT_EQ(Leer(segunda), guardado);

  // The other company's file is not served to this login, by its identifier either; and the
  // company the statement runs for cannot be sent.
  SClientDataSet &archivo = *historial.QryArchivo;
  archivo.ParamByName(QStringLiteral("P_RMT_EJEC")).SetAsString(ajeno.runId);
  archivo.Open();
  EXPECT_TRUE(archivo.IsEmpty());
  archivo.Close();
  archivo.Params()
      .CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR"))
      .SetAsSmallInt(2);
  EXPECT_THROW(archivo.Open(), Exception);

  // Another company chosen: its own runs, once asked for, and nothing of the first one's.
  frm_->cmbEmpresa->setCurrentIndex(1);
  frm_->cmbEmpresaChange(frm_->cmbEmpresa);
  ASSERT_EQ(Application()->Tag, 2);
  EXPECT_EQ(historial.Filas(), 0);
  historial.BitBtnConsultar->click();
  ASSERT_EQ(historial.Filas(), 1);
  EXPECT_EQ(historial.Ejecucion(0), ajeno.runId);
}

TEST_F(HistorialPantalla, ActualizarListsTheDocumentOnScreen) {
  const TDateTime ahora = Now();
  history::InsertRunRecord(servidor_->Database(),
                           Registro(1, QStringLiteral("7001"), history::Outcome::Failed, ahora));
  for (int i = 0; i < 2; ++i)
    history::InsertRunRecord(servidor_->Database(), Registro(1, QStringLiteral("7002"),
                                                             history::Outcome::Failed, ahora + i));
  frm_->EdtNroDocu->setText(QStringLiteral("7001"));
  frm_->PgeProceso->setCurrentWidget(frm_->TbsHistorial);
  THistorial &historial = *frm_->TbsHistorial;
  EXPECT_EQ(historial.Filas(), 1);
  // The clerk types another document and asks again: that one is listed.
  frm_->EdtNroDocu->setText(QStringLiteral("7002"));
  historial.BitBtnConsultar->click();
  EXPECT_EQ(historial.Filas(), 2);
  EXPECT_EQ(historial.LblHistorial->text(),
            QStringLiteral("Ejecuciones registradas del documento 7002: 2"));
}

TEST(HistorialImportes, AmountsReadAsInTheMovementsGrid) {
  // The grid's format, thousands grouped, from whole cents.
  for (const int64_t centavos :
       {int64_t(0), int64_t(5), int64_t(-5), int64_t(99999), int64_t(100000), int64_t(-123456),
        int64_t(3220039650), int64_t(123456789012345)})
    EXPECT_EQ(THistorial::Importe(centavos),
              FormatFloat(QStringLiteral("#,##0.00"), static_cast<double>(centavos) / 100.0))
        << centavos;
  const TFormatSettings &f = FormatSettings();
  const QString miles(f.ThousandSeparator);
  EXPECT_EQ(THistorial::Importe(3220039650), QStringLiteral("32") + miles + QStringLiteral("200") +
                                                 miles + QStringLiteral("396") +
                                                 f.DecimalSeparator + QStringLiteral("50"));
}

TEST_F(HistorialPantalla, AnEmptyDocumentListsNothing) {
  frm_->EdtNroDocu->clear();
  frm_->PgeProceso->setCurrentWidget(frm_->TbsHistorial);
  EXPECT_EQ(frm_->TbsHistorial->Filas(), 0);
  EXPECT_FALSE(frm_->TbsHistorial->BitBtnGuardar->isEnabled());
  EXPECT_EQ(frm_->PgeProceso->tabText(frm_->PgeProceso->indexOf(frm_->TbsHistorial)),
            QStringLiteral("Historial"));
}

} // namespace
} // namespace nm
