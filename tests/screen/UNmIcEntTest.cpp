// The screen on real widgets, created as the module creates it, against a real application
// server on a real SQLite file: its base form logs in, its datasets read through the server.

#include "screen/UNmIcEnt.h"
#include "framework/data/Params.h"
#include "framework/ui/Session.h"
#include "platform/DateFormat.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "screen/DNmIcEnt.h"
#include "tests/screen/TeclasEdicion.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>

namespace nm {
namespace {

// The document of the fixture: three movements from the first to the last day of February 2024
// (both bounds at midnight), one in March, and one of another document inside the range.
const QString kDocumento = QStringLiteral("4521");

// The server and its database live for the whole suite, while the form and the data module are
// made anew for each test. Rows a test writes therefore stay for the tests that run after it, but
// edits, focus and open previews do not. Most tests drive the form through Previsualizar and read
// the outcome of a handler through Falla.
class PantallaNmIcEnt : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servidor_ = new test::TestServer();
    servidor_->ExportRegistry();
    SDatabase &db = servidor_->Database();
    struct Mov {
      QString docu;
      int y, m, d;
      int16_t cont;
      QString cuenta;
      double valor;
    };
    // The preview tests count on these rows: 4521 between 01/02/2024 and 29/02/2024 must give
    // exactly 3. The March row misses the range by one day and the 9999 row fails on the document
    // alone, so each condition of the query has a row that only it excludes.
    const Mov movimientos[] = {
        {kDocumento, 2024, 2, 1, 10, QStringLiteral("510506"), 1500000.0},
        {kDocumento, 2024, 2, 15, 10, QStringLiteral("510527"), 250000.5},
        {kDocumento, 2024, 2, 29, 11, QStringLiteral("250505"), -1750000.5},
        {kDocumento, 2024, 3, 1, 11, QStringLiteral("250505"), 99.0},
        {QStringLiteral("9999"), 2024, 2, 10, 10, QStringLiteral("510506"), 1.0},
    };
    for (const Mov &m : movimientos) {
      // Each row gets its own parameter list, whose names must match the placeholders in the
      // INSERT below. The columns that do not vary, such as company 1, are constants in the SQL.
      TParams p;
      p.CreateParam(TFieldType::ftString, QStringLiteral("NRO_DOCU")).SetAsString(m.docu);
      p.CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_CONT")).SetAsSmallInt(m.cont);
      // EncodeDate gives midnight, the same instant the edits' dates stand for, so the rows of 1
      // and 29 February sit exactly on the bounds and drop out if either comparison is strict.
      p.CreateParam(TFieldType::ftDateTime, QStringLiteral("FEC_PROC"))
          .SetAsDateTime(EncodeDate(m.y, m.m, m.d));
      p.CreateParam(TFieldType::ftString, QStringLiteral("COD_CUEN")).SetAsString(m.cuenta);
      p.CreateParam(TFieldType::ftFloat, QStringLiteral("VAL_TRAN")).SetAsFloat(m.valor);
      db.ExecSQL(QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, "
                                "FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, "
                                "CAM_RELA, VAL_TRAN) VALUES (1, :NRO_DOCU, :COD_CONT, 3, "
                                ":FEC_PROC, :COD_CUEN, 'N', 'D', 7, 800123456, 'NIT', :VAL_TRAN)"),
                 p);
    }
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }

  void SetUp() override {
    test::SetHostSessionGlobals(*servidor_);
    // Set before the form is created, because creation fills the date edits from the current day.
    // With 15/02/2024 they must show 01/02/2024 and 29/02/2024 whenever the tests run.
    TFrmNmIcEnt::Hoy = [] { return EncodeDate(2024, 2, 15); };
    datos_ = std::make_unique<TDtmNmIcEnt>();
    frm_.reset(Application()->CreateForm<TFrmNmIcEnt>(nullptr, datos_.get()));
  }
  void TearDown() override {
    // The form goes before the data module it points to, and the session globals are reset only
    // when both are gone.
    frm_.reset();
    datos_.reset();
    // Hoy is static and outlives the form, so the real clock is put back for whatever test runs
    // next in this process.
    TFrmNmIcEnt::Hoy = [] { return Date(); };
    ResetSessionGlobals();
  }

  // The query-by-example button's press without its dialog: parameters, then the preview
  // opened again.
  void Previsualizar(const QString &inicio, const QString &fin, const QString &documento) {
    // A text that differs from the one in the edit closes an open preview, so the edits are all
    // set before Ejecutar opens it again. setText also goes round the key filters, which lets
    // tests enter text that could not be typed.
    frm_->EdtFecInic->setText(inicio);
    frm_->EdtFecFina->setText(fin);
    frm_->EdtNroDocu->setText(documento);
    frm_->QSDBQbe1->Ejecutar();
  }

  // The message of what the handler raised; empty when it raised nothing.
  static QString Falla(const std::function<void()> &handler) {
    // Only the suite's Exception is turned into text. Any other type passes through and fails the
    // test, instead of being mistaken for a message.
    try {
      handler();
    } catch (const Exception &e) {
      return e.Message();
    }
    return {};
  }

  static inline test::TestServer *servidor_ = nullptr;
  std::unique_ptr<TDtmNmIcEnt> datos_;
  std::unique_ptr<TFrmNmIcEnt> frm_;
};

TEST_F(PantallaNmIcEnt, CreationShowsTheCurrentMonthAndNamesTheProgram) {
  // The last day is worked out from the month: 2024 is a leap year, so February ends on the 29th.
  EXPECT_EQ(frm_->EdtFecInic->text(), QStringLiteral("01/02/2024"));
  EXPECT_EQ(frm_->EdtFecFina->text(), QStringLiteral("29/02/2024"));
  EXPECT_EQ(gStNombProg, QStringLiteral("QNmIcEnt"));
  EXPECT_EQ(frm_->QSDBQbe1->Dataset(), static_cast<void *>(datos_->QryNmIcEnt));
  EXPECT_TRUE(frm_->DCOMCnction->Connected()) << "the base form's creation ran last";
  EXPECT_EQ(frm_->windowTitle(),
            QStringLiteral("GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina - Interfaz Contable "
                           "ENTERPRISE"));
  EXPECT_EQ(frm_->NotasNivara->TituloForma, QStringLiteral("Interfaz Contable ENTERPRISE"));
  EXPECT_EQ(frm_->NotasNivara->Forma, QStringLiteral("FrmNmIcEnt"));
  // There is no blank after the 0 here; the label gets one when the query closes, and the preview
  // tests tell the two states apart by it.
  EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0"));
  EXPECT_FALSE(frm_->BitBtnErrores->isEnabled());
  EXPECT_EQ(frm_->PgeProceso->currentWidget(), frm_->TbsRegistros);
  EXPECT_EQ(frm_->EdtNroDocu->maxLength(), 8);
  EXPECT_EQ(frm_->EdtObsErva->maxLength(), 255);
  EXPECT_EQ(frm_->GgePorProc->MaxValue(), 0);
  EXPECT_EQ(frm_->GgePorProc->ForeColor(), clLime);
  EXPECT_EQ(frm_->size(), QSize(804, 538));
  // Only a lower bound, since the width needed depends on the font;
  // ADateEditShowsTheLongestDateWhole checks that a full date fits.
  EXPECT_GE(frm_->EdtFecInic->width(), 73);
  EXPECT_EQ(frm_->EdtFecFina->width(), frm_->EdtFecInic->width());
  EXPECT_EQ(frm_->QsFecInic->size(), QSize(22, 22));
  EXPECT_EQ(frm_->DBGrdNmIcEnt->palette().color(QPalette::Base), QColor(255, 255, 225))
      << "the preview grid has the info-tip background";
  // alignment() combines horizontal and vertical flags, so the mask is needed to compare the
  // horizontal part alone.
  EXPECT_EQ(frm_->LblItemActual->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(frm_->PgeProceso->tabText(0), QStringLiteral("Registros"));
  EXPECT_EQ(frm_->PgeProceso->tabText(1), QStringLiteral("Estadisticas del Proceso"));
  EXPECT_EQ(frm_->grbMain->title(), QStringLiteral("Nro. Reg(0)"));
  EXPECT_EQ(frm_->BitBtnErrores->text(), QStringLiteral("&Errores"));
  EXPECT_EQ(frm_->QSDBQbe1->Tag, 1);
  EXPECT_EQ(frm_->SaveDialog->DefaultExt, QStringLiteral(".txt"));
  EXPECT_EQ(frm_->SaveDialog->Filter, QStringLiteral("Archivo de Texto (*.txt)|*.txt"));
  EXPECT_EQ(frm_->QryError->ProviderName(), QStringLiteral("DtsPError"));
  EXPECT_EQ(frm_->QryError->RemoteServer(), frm_->DCOMCnction);

  // The host drives the screen by these names.
  for (const char *nombre :
       {"EdtFecInic", "EdtFecFina", "EdtNroDocu", "EdtObsErva", "QsFecInic", "QsFecFina",
        "LblNroRegistros", "DBGrdNmIcEnt", "PgeProceso", "TabSheet1", "TbsProgreso", "GgePorProc",
        "LblNomEmpl", "LblEllapsed", "LblItemActual", "BitBtnErrores", "BitBtnActualizar",
        "QSDBQbe1", "BitBtnAcepta"})
    EXPECT_NE(frm_->findChild<QWidget *>(QString::fromLatin1(nombre)), nullptr) << nombre;
}

TEST_F(PantallaNmIcEnt, KeyFiltersDropWhatTheFieldCannotHold) {
  // A known clipboard text, so that a keystroke that pasted by mistake would show up as 77 in the
  // field.
  QApplication::clipboard()->setText(QStringLiteral("77"));
  struct Tecleo {
    QLineEdit *edit;
    QString teclas;
    QString esperado;
  };
  // The filters judge one character at a time and know nothing of the date as a whole. In the
  // second case the space and the dot are dropped and no slash is put in their place, so "2
  // 9/02.2024" becomes 29/022024. The document field also loses the slash, so "45/2-1a" becomes
  // 4521.
  const std::vector<Tecleo> casos = {
      {frm_->EdtFecInic, QStringLiteral("1a5-/b0\\2/2024x"), QStringLiteral("15/02/2024")},
      {frm_->EdtFecFina, QStringLiteral("2 9/02.2024"), QStringLiteral("29/022024")},
      {frm_->EdtNroDocu, QStringLiteral("45/2-1a"), QStringLiteral("4521")},
  };
  for (const Tecleo &t : casos) {
    t.edit->clear();
    // Real key events are needed here, because setText would not pass through the filter.
    QTest::keyClicks(t.edit, t.teclas);
    EXPECT_EQ(t.edit->text(), t.esperado) << "typed " << t.teclas.toStdString();

    // Control letters that are no editing shortcut are dropped.
    QTest::keyClick(t.edit, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(t.edit, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(t.edit->text(), t.esperado) << "after Ctrl+B and Ctrl+G";
  }
  // Runs after the loop because it clears and rewrites the clipboard, which the loop needs to hold
  // 77.
  test::EditingKeysAlwaysWork(*frm_);

  // The filters themselves: digits, and "/" in dates only, plus bell, backspace, tab and enter.
  for (char16_t c = 0; c < 128; ++c) {
    const bool control = c == 7 || c == 8 || c == 9 || c == 13;
    const bool digito = c >= u'0' && c <= u'9';
    EXPECT_EQ(TFrmNmIcEnt::TeclaFechaValida(QChar(c)), digito || control || c == u'/')
        << "code " << int(c);
    EXPECT_EQ(TFrmNmIcEnt::TeclaNumeroValida(QChar(c)), digito || control) << "code " << int(c);
  }
}

TEST_F(PantallaNmIcEnt, TabRunsThroughTheInputsInOrder) {
  // Tab is one of the characters the key filters let through, so it still moves the focus.
  frm_->show();
  // QApplication::focusWidget() reports a widget only in the active window, so the form is
  // activated before the focus is set and read.
  QApplication::setActiveWindow(frm_.get());
  frm_->EdtFecInic->setFocus();
  // Starts with the second stop, because the focus is already on EdtFecInic.
  const std::vector<QWidget *> orden = {frm_->EdtFecFina, frm_->cmbEmpresa, frm_->EdtNroDocu,
                                        frm_->EdtObsErva, frm_->QSDBQbe1,   frm_->BitBtnAcepta};
  for (QWidget *siguiente : orden) {
    // The key goes to whatever holds the focus now, not to the expected widget, so one wrong stop
    // also shifts the comparisons after it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), siguiente)
        << "expected " << siguiente->objectName().toStdString() << ", focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
  }
}

TEST_F(PantallaNmIcEnt, CalendarButtonsRoundTrip) {
  frm_->show();
  // An edit that holds no valid date starts the calendar at today.
  frm_->EdtFecInic->setText(QStringLiteral("31/02/2024"));
  // Press and release are sent apart to read the button's date in between: the press alone must
  // already have replaced 31/02/2024 with Hoy, 15/02/2024. The release then completes the click,
  // and the calendar shows that date.
  QTest::mousePress(frm_->QsFecInic, Qt::LeftButton);
  EXPECT_EQ(frm_->QsFecInic->Fecha(), QStringLiteral("15/02/2024"));
  QTest::mouseRelease(frm_->QsFecInic, Qt::LeftButton);
  EXPECT_EQ(frm_->QsFecInic->Calendario()->selectedDate(), QDate(2024, 2, 15));
  // Picking a date puts it back into the edit.
  frm_->QsFecInic->PickDate(QDate(2024, 2, 20));
  EXPECT_EQ(frm_->EdtFecInic->text(), QStringLiteral("20/02/2024"));

  // The end date's button starts from a valid edit as it stands.
  frm_->EdtFecFina->setText(QStringLiteral("28/02/2024"));
  QTest::mousePress(frm_->QsFecFina, Qt::LeftButton);
  EXPECT_EQ(frm_->QsFecFina->Fecha(), QStringLiteral("28/02/2024"));
  QTest::mouseRelease(frm_->QsFecFina, Qt::LeftButton);
  // Another month, and a one-digit day and month: 2 March has to come back padded as 02/03/2024.
  frm_->QsFecFina->PickDate(QDate(2024, 3, 2));
  EXPECT_EQ(frm_->EdtFecFina->text(), QStringLiteral("02/03/2024"));

  // A button whose date text is not a date gives today.
  frm_->QsFecFina->SetFecha(QStringLiteral("no es fecha"));
  // The handler is called directly with the button as its sender, so the text set above reaches it
  // without a press first replacing it from the edit.
  frm_->QsFecFinaClick(frm_->QsFecFina);
  EXPECT_EQ(frm_->EdtFecFina->text(), QStringLiteral("15/02/2024"));
}

TEST_F(PantallaNmIcEnt, PreviewParametersCheckTheDates) {
  const QString inconsistentes =
      QStringLiteral("Hay inconsistencias con las fechas...\rLa fecha inicial no puede ser mayor a "
                     "la fecha final...");
  // An empty error means that the case must pass.
  struct Caso {
    QString inicio, fin, error;
  };
  // Equal dates pass, since only a start later than the end is refused. Text that is no date is
  // reported with the text itself in quotes, so an empty end date gives '' in the message.
  const std::vector<Caso> casos = {
      {QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), {}},
      {QStringLiteral("15/02/2024"), QStringLiteral("15/02/2024"), {}},
      {QStringLiteral("29/02/2024"), QStringLiteral("01/02/2024"), inconsistentes},
      {QStringLiteral("31/02/2024"), QStringLiteral("29/02/2024"),
       QStringLiteral("'31/02/2024' no es una fecha válida")},
      {QStringLiteral("01/02/2024"), QString(), QStringLiteral("'' no es una fecha válida")},
  };
  TParams &params = datos_->QryNmIcEnt->Params();
  for (const Caso &c : casos) {
    // The first two cases fill the parameters. Without this clearing, their values would still be
    // there when a failing case checks that everything is null.
    for (int i = 0; i < params.Count(); ++i)
      params[i].Clear();
    frm_->EdtFecInic->setText(c.inicio);
    frm_->EdtFecFina->setText(c.fin);
    frm_->EdtNroDocu->setText(kDocumento);
    // Only the step that fills the parameters is called, not Ejecutar, so its exception arrives
    // here directly.
    const QString error = Falla([&] { frm_->QSDBQbe1SetupParametros(); });
    EXPECT_EQ(error, c.error) << c.inicio.toStdString() << " - " << c.fin.toStdString();
    if (c.error.isEmpty()) {
      EXPECT_EQ(params.ParamByName(QStringLiteral("P_FEC_INIC")).AsDateTime(), StrToDate(c.inicio));
      EXPECT_EQ(params.ParamByName(QStringLiteral("P_FEC_FINA")).AsDateTime(), StrToDate(c.fin));
      EXPECT_EQ(params.ParamByName(QStringLiteral("P_FEC_INIC")).DataType(),
                TFieldType::ftDateTime);
      EXPECT_EQ(params.ParamByName(QStringLiteral("P_NRO_DOCU")).AsString(), kDocumento);
    } else {
      // In the last case the start date is valid and must still not be set: both dates have to
      // convert and be in order before the first parameter is written.
      for (int i = 0; i < params.Count(); ++i)
        EXPECT_TRUE(params[i].IsNull()) << "no parameter is set when the check fails";
    }
  }
}

TEST_F(PantallaNmIcEnt, PreviewCountsTheMovementsAndShowsTheGridColumns) {
  Previsualizar(QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), kDocumento);
  SClientDataSet *qry = datos_->QryNmIcEnt;
  ASSERT_TRUE(qry->Active());
  // Both bounds are inclusive: the movements on the first and the last day are there.
  EXPECT_EQ(qry->RecordCount(), 3);
  EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 3"));
  EXPECT_EQ(qry->FieldByName(QStringLiteral("COD_CONT")).DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(qry->FieldByName(QStringLiteral("COD_CUEN")).Size(), 30);
  // The SQL is compared with its CR LF line ends, so changing the line breaks at its start or end
  // fails here even if the query means the same.
  EXPECT_TRUE(qry->CommandText().startsWith(
      QStringLiteral("SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,\r\n")));
  EXPECT_TRUE(qry->CommandText().endsWith(QStringLiteral("(NRO_DOCU = :P_NRO_DOCU)\r\n")));

  // The pointer is taken once and used again after the second preview and its empty result, so the
  // grid has to keep the same model when the query reopens.
  QAbstractItemModel *modelo = frm_->DBGrdNmIcEnt->model();
  // The numbers used below are grid positions, not field positions. COD_IPRO is second in the
  // SELECT but has no title here, so column 1 is the process date and the amount is column 8.
  const QStringList titulos = {"Contabilización",
                               "Fecha Proceso",
                               "Cuenta",
                               "Tipo Contabilización",
                               "Naturaleza",
                               "Centro de costos",
                               "Tercero",
                               "Campo Relacionado",
                               "Valor"};
  // Has to be an ASSERT, because the loops below index both the model and the titles by this
  // count.
  ASSERT_EQ(modelo->columnCount(), titulos.size());
  for (int i = 0; i < titulos.size(); ++i)
    EXPECT_EQ(modelo->headerData(i, Qt::Horizontal).toString(), titulos[i]) << "column " << i;
  EXPECT_EQ(modelo->rowCount(), 3);
  EXPECT_EQ(modelo->data(modelo->index(0, 1)).toString(), QStringLiteral("01/02/2024"));
  // Amounts in the suite's number format (the tests pin "." and ","), right-aligned.
  const struct {
    // Row in the preview: 0, 1 and 2 are the movements of 1, 15 and 29 February.
    int fila;
    const char *valor;
  } valores[] = {{0, "1,500,000.00"}, {1, "250,000.50"}, {2, "-1,750,000.50"}};
  for (const auto &v : valores) {
    EXPECT_EQ(modelo->data(modelo->index(v.fila, 8)).toString(), QString::fromUtf8(v.valor));
    EXPECT_EQ(modelo->data(modelo->index(v.fila, 8), Qt::TextAlignmentRole).toInt() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
  }
  // At the designed size every value fits its column, no title word is cut and "Valor" is in
  // sight without scrolling.
  frm_->show();
  QTableView *grid = frm_->DBGrdNmIcEnt;
  const QFontMetrics letras(grid->horizontalHeader()->font());
  for (int c = 0; c < titulos.size(); ++c) {
    // Words are measured one at a time because a title may break between them: "Tipo
    // Contabilización" needs only the width of its longer word.
    for (const QString &palabra : titulos[c].split(u' '))
      EXPECT_GE(grid->columnWidth(c), letras.horizontalAdvance(palabra))
          << titulos[c].toStdString();
    // The cells are measured with the grid's own font, since the header's may differ.
    for (int f = 0; f < 3; ++f)
      EXPECT_GE(grid->columnWidth(c),
                grid->fontMetrics().horizontalAdvance(modelo->index(f, c).data().toString()))
          << titulos[c].toStdString();
  }
  // The left edge of column 8 within the viewport plus its width is its right edge, which may not
  // lie beyond the viewport.
  EXPECT_LE(grid->columnViewportPosition(8) + grid->columnWidth(8), grid->viewport()->width())
      << "Valor is out of sight";
  frm_->resize(500, 300);
  // The new size reaches the layout and the scroll bar through events, so they are processed
  // before the range is read. A maximum above 0 means the contents are wider than the view.
  QCoreApplication::processEvents();
  EXPECT_TRUE(frm_->ScrollBox->horizontalScrollBar()->maximum() > 0)
      << "a smaller window scrolls instead of hiding the inputs";
  frm_->resize(804, 538);

  // An empty result shows 0 without the closed state's trailing blank.
  Previsualizar(QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), QStringLiteral("1"));
  // The query is open with no rows here, unlike the closed state below, where the label ends in a
  // blank.
  EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0"));
  EXPECT_EQ(modelo->rowCount(), 0);

  qry->Close();
  EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0 "));
}

// The table fixes the order of the checks: start date, end date, their order, a preview with rows,
// and last the document. The first case has both dates wrong and expects only the message for the
// start, which shows that the first failure ends the checks.
TEST_F(PantallaNmIcEnt, ValidarDatosStopsAtTheFirstFailedCheck) {
  frm_->show();
  QApplication::setActiveWindow(frm_.get());
  struct Caso {
    const char *nombre;
    QString inicio, fin, documento;
    bool previsualizar;
    QString error;
    // Null means that the check must leave the focus where the test put it.
    QLineEdit *foco;
  };
  const QString abierta = QStringLiteral("01/02/2024");
  // The document check looks at the text as typed, untrimmed: an empty edit is refused, but three
  // blanks pass.
  const std::vector<Caso> casos = {
      {"start date", QStringLiteral("30/02/2024"), QStringLiteral("x"), kDocumento, true,
       QStringLiteral("Debe ingresar una fecha de inicio válida..."), frm_->EdtFecInic},
      {"end date", abierta, QStringLiteral("2024"), kDocumento, true,
       QStringLiteral("Debe ingresar una fecha final válida..."), frm_->EdtFecFina},
      {"order", QStringLiteral("29/02/2024"), abierta, kDocumento, true,
       QStringLiteral("Hay inconsistencias con las fechas...\rLa fecha inicial no puede ser "
                      "mayor a la fecha final..."),
       nullptr},
      {"preview not open", abierta, QStringLiteral("29/02/2024"), kDocumento, false,
       QStringLiteral("No ha seleccionado registros para procesar..."), nullptr},
      {"empty document", abierta, QStringLiteral("29/02/2024"), QString(), true,
       QStringLiteral("No existe Numero de documento para procesar..."), nullptr},
      {"blank document passes", abierta, QStringLiteral("29/02/2024"), QStringLiteral("   "), true,
       QString(), nullptr},
      {"same day passes", QStringLiteral("15/02/2024"), QStringLiteral("15/02/2024"), kDocumento,
       true, QString(), nullptr},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nombre);
    // Some cases leave their preview open, and the case without one must not inherit it.
    datos_->QryNmIcEnt->Close();
    if (c.previsualizar)
      Previsualizar(QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), kDocumento);
    {
      // The checks' own order, whatever the edits say: their change does not close the preview
      // here as the clerk's typing does (ChangingTheInputsClosesThePreview).
      const QSignalBlocker a(frm_->EdtFecInic), b(frm_->EdtFecFina), d(frm_->EdtNroDocu);
      // The preview was made with good values; the case's own values go in afterwards. With the
      // signals blocked it stays open, so a case such as the empty document gets past the preview
      // check and reaches its own.
      frm_->EdtFecInic->setText(c.inicio);
      frm_->EdtFecFina->setText(c.fin);
      frm_->EdtNroDocu->setText(c.documento);
    }
    // No check sends the focus to this edit, so finding it elsewhere afterwards means that
    // ValidarDatos moved it.
    frm_->EdtObsErva->setFocus();
    EXPECT_EQ(Falla([&] { frm_->ValidarDatos(); }), c.error);
    if (c.foco)
      EXPECT_EQ(frm_->focusWidget(), c.foco);
    else
      EXPECT_EQ(frm_->focusWidget(), frm_->EdtObsErva);
  }
  // ValidarDatos leaves the dates it accepted in these fields. The last case is the same-day one,
  // so both hold 15/02/2024; another case at the end of the table would change what is expected
  // here.
  EXPECT_EQ(frm_->gDtFecInic, EncodeDate(2024, 2, 15));
  EXPECT_EQ(frm_->gDtFecFina, EncodeDate(2024, 2, 15));

  // A preview that is open but empty is no selection either.
  Previsualizar(QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), QStringLiteral("1"));
  EXPECT_EQ(Falla([&] { frm_->ValidarDatos(); }),
            QStringLiteral("No ha seleccionado registros para procesar..."));
}

TEST_F(PantallaNmIcEnt, ChangingTheInputsClosesThePreview) {
  // A preview belongs to the dates and the document it was made with.
  struct Cambio {
    const char *nombre;
    QLineEdit *edit;
    QString texto;
  };
  // Each text has to differ from the previewed one, because a line edit given the same text
  // signals no change. The document becomes 45211, still within its limit of 8 characters.
  const Cambio cambios[] = {{"start date", frm_->EdtFecInic, QStringLiteral("02/02/2024")},
                            {"end date", frm_->EdtFecFina, QStringLiteral("28/02/2024")},
                            {"document", frm_->EdtNroDocu, kDocumento + QStringLiteral("1")}};
  for (const auto &[nombre, edit, texto] : cambios) {
    SCOPED_TRACE(nombre);
    // Makes a new preview in every round, since the change before closed it, and puts the edit
    // changed last back to its first value.
    Previsualizar(QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), kDocumento);
    ASSERT_TRUE(datos_->QryNmIcEnt->Active());
    EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 3"));
    edit->setText(texto);
    EXPECT_FALSE(datos_->QryNmIcEnt->Active());
    // The blank after the 0 marks the closed state; an open preview without rows would show the
    // text without it.
    EXPECT_EQ(frm_->LblNroRegistros->text(), QStringLiteral("Nro. Registros: 0 "));
    EXPECT_EQ(Falla([&] { frm_->ValidarDatos(); }),
              QStringLiteral("No ha seleccionado registros para procesar..."));
  }
  // A calendar pick changes the edit too.
  Previsualizar(QStringLiteral("01/02/2024"), QStringLiteral("29/02/2024"), kDocumento);
  frm_->QsFecFina->PickDate(QDate(2024, 2, 28));
  EXPECT_FALSE(datos_->QryNmIcEnt->Active());
}

TEST_F(PantallaNmIcEnt, ADateEditShowsTheLongestDateWhole) {
  frm_->show();
  // The edits get their final width only once the window is laid out and shown, so measuring
  // earlier would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frm_.get()));
  for (QLineEdit *edit : {frm_->EdtFecInic, frm_->EdtFecFina}) {
    edit->setText(QStringLiteral("31/01/2027"));
    // With the cursor at the end, an edit too narrow for its text scrolls to the left to keep the
    // cursor in view.
    edit->end(false);
    edit->repaint(); // the edit scrolls its text when it paints
    // Its leftmost point is still before the first digit: nothing scrolled out of sight.
    EXPECT_EQ(edit->cursorPositionAt(QPoint(1, edit->height() / 2)), 0)
        << edit->objectName().toStdString() << " is " << edit->width() << " px wide";
  }
}

TEST_F(PantallaNmIcEnt, CompanyChangeReopensTheCompanyQueries) {
  // This first call opens both queries on the old rows, so the second one has to fetch again and
  // not merely open what was closed.
  frm_->cmbEmpresaChange(frm_->cmbEmpresa);
  ASSERT_TRUE(datos_->QryGnEmpre->Active());
  ASSERT_TRUE(datos_->QryNmParco->Active());
  // What the server holds changes; the next company change must show it.
  SDatabase &db = servidor_->Database();
  // Written straight to the server's database, behind the open datasets. The changes stay for the
  // rest of the suite, so tests that run later find company 1 with these values.
  db.ExecSQL(QStringLiteral("UPDATE GN_EMPRE SET NIT_EMPR = 900111222, COD_DIFL = 4 WHERE "
                            "COD_EMPR = 1"));
  db.ExecSQL(QStringLiteral("DELETE FROM NM_PARCO WHERE COD_EMPR = 1"));
  db.ExecSQL(QStringLiteral("INSERT INTO NM_PARCO (COD_EMPR, COD_INTC) VALUES (1, 6)"));

  frm_->cmbEmpresaChange(frm_->cmbEmpresa);

  // The application's Tag carries the current company's code; here it stays 1, because the
  // selector has not moved.
  EXPECT_EQ(Application()->Tag, 1);
  for (SClientDataSet *qry : {datos_->QryGnEmpre, datos_->QryNmParco}) {
    EXPECT_TRUE(qry->Active()) << qry->Name().toStdString();
    EXPECT_EQ(qry->ParamByName(QStringLiteral("P_COD_EMPR")).AsInteger(), 1);
  }
  // The field reads below need a current record, so the count is asserted first.
  ASSERT_EQ(datos_->QryGnEmpre->RecordCount(), 1);
  EXPECT_EQ(datos_->QryGnEmpre->FieldByName(QStringLiteral("NIT_EMPR")).AsFloat(), 900111222.0);
  EXPECT_EQ(datos_->QryGnEmpre->FieldByName(QStringLiteral("COD_DIFL")).AsInteger(), 4);
  ASSERT_EQ(datos_->QryNmParco->RecordCount(), 1);
  EXPECT_EQ(datos_->QryNmParco->FieldByName(QStringLiteral("COD_INTC")).AsInteger(), 6);
}

} // namespace
} // namespace nm

namespace nm {
namespace {

// A login holds one company: choosing another one in the selector logs in again for it, so the
// company queries and the run are answered for the company the clerk sees.
TEST(PantallaEmpresas, ChoosingAnotherCompanyLogsInForIt) {
  // Uses its own server with two companies instead of the fixture, because the selector needs a
  // second company to move to.
  test::TestServerOptions options;
  options.companies = {1, 2};
  test::TestServer servidor(options);
  servidor.ExportRegistry();
  test::SetHostSessionGlobals(servidor);
  auto datos = std::make_unique<TDtmNmIcEnt>();
  std::unique_ptr<TFrmNmIcEnt> frm(Application()->CreateForm<TFrmNmIcEnt>(nullptr, datos.get()));
  // Kept to tell a new login from a mere reopening of the queries: after the change, the session
  // number must be a different one.
  const int32_t primeraSesion = gInSessionID;
  ASSERT_EQ(Application()->Tag, 1);

  frm->show();
  frm->cmbEmpresa->setFocus();
  // Down on a closed combo box selects the next entry, so the change goes through the selector
  // itself and not through a direct call of its handler.
  QTest::keyClick(frm->cmbEmpresa, Qt::Key_Down); // the clerk picks company 2

  EXPECT_EQ(Application()->Tag, 2);
  // The company is held twice, as a number in Tag and as text here, and both must follow the
  // selector.
  EXPECT_EQ(gStCodiEmpr, QStringLiteral("2"));
  EXPECT_NE(gInSessionID, primeraSesion);
  ASSERT_TRUE(datos->QryGnEmpre->Active());
  ASSERT_EQ(datos->QryGnEmpre->RecordCount(), 1);
  EXPECT_EQ(datos->QryGnEmpre->FieldByName(QStringLiteral("NIT_EMPR")).AsFloat(), 800765432.0);

  // Released by hand, form first, so that the globals are reset after both are gone and while the
  // local server still exists.
  frm.reset();
  datos.reset();
  ResetSessionGlobals();
}

} // namespace
} // namespace nm
