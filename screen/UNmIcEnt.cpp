/*
 * Builds the accounting-interface screen and carries the clerk from a period and a document number
 * to a preview, and from there to a generation run. The query button fills the dataset's
 * parameters, the rows arrive through PreviewFeed while ShowLoading holds the inputs, and a change
 * to a date or the document closes the preview again. BitBtnAceptaClick validates and hands the
 * form, as a TRunView, to the generation code, which calls back for values, locks and progress
 * widgets. FDatos->QryNmIcEnt is the state shared by grid, validation and run, so the widgets are
 * built before the data module is linked to them.
 */
#include "screen/UNmIcEnt.h"

#include "framework/data/DataSource.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Guard.h"
#include "library/UGnLibre.h"
#include "library/calendar/Calendar.h"
#include "monitor/UEstProc.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"
#include "screen/Generacion.h"
#include "screen/Historial.h"
#include "screen/PreviewFeed.h"
#include "worker/ThGenerador.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace nm {

// Set by a screen built while it is null and cleared by that same screen's destructor; a further
// screen leaves it alone.
TFrmNmIcEnt *FrmNmIcEnt = nullptr;

// Today's date is read through this replaceable function, both for the dates first shown and as
// the fallback when a text does not parse as a date.
std::function<TDateTime()> TFrmNmIcEnt::Hoy = [] { return Date(); };

namespace {

// Shared by the query's parameter set-up and by ValidarDatos, so both refuse a reversed period
// with the same words.
const QString kFechasInconsistentes =
    QStringLiteral("Hay inconsistencias con las fechas...\rLa fecha inicial no puede ser mayor a "
                   "la fecha final...");

// The grid's columns, in order; the other fields of the preview stay out of sight.
const QStringList kColumnasGrid = {
    QStringLiteral("COD_CONT"), QStringLiteral("FEC_PROC"), QStringLiteral("COD_CUEN"),
    QStringLiteral("TIP_CONT"), QStringLiteral("NAT_TRAN"), QStringLiteral("COD_CCOS"),
    QStringLiteral("COD_TERC"), QStringLiteral("CAM_RELA"), QStringLiteral("VAL_TRAN")};

// Shows only the listed fields of a dataset model, in the model's (field) order.
class TColumnasGrid final : public QSortFilterProxyModel {
public:
  // The source is also kept under its own type, because data() and the column filter need its
  // fields and dataset, which the general model interface does not offer.
  TColumnasGrid(TDataSetModel *origen, QStringList columnas, QObject *parent)
      : QSortFilterProxyModel(parent), origen_(origen), columnas_(std::move(columnas)) {
    setSourceModel(origen);
  }

  // Amounts as the suite writes them (two decimals, thousands grouped, right-aligned), dates as
  // short dates.
  QVariant data(const QModelIndex &index, int role) const override {
    // Hidden fields shift the proxy's column numbers, so the index is mapped back to the source
    // before the field is looked up.
    const TField *campo = origen_->ColumnField(mapToSource(index).column());
    if (campo && (role == Qt::DisplayRole || role == Qt::TextAlignmentRole)) {
      const QString nombre = campo->FieldName().toUpper();
      if (nombre == QLatin1String("VAL_TRAN") || nombre == QLatin1String("FEC_PROC")) {
        if (role == Qt::TextAlignmentRole)
          return QVariant::fromValue(
              (nombre == QLatin1String("VAL_TRAN") ? Qt::AlignRight : Qt::AlignHCenter) |
              Qt::AlignVCenter);
        // The typed value is read from the dataset rather than the source model's text, so it can
        // be formatted here: 1234567.5 gets two decimals and two group separators.
        const Variant v = origen_->DataSet()->RowValue(mapToSource(index).row(), campo->Index());
        // A null amount or date shows as an empty cell, not as zero or as the date that zero
        // stands for.
        if (v.IsNull() || v.IsEmpty())
          return QString();
        return nombre == QLatin1String("VAL_TRAN")
                   ? FormatFloat(QStringLiteral("#,##0.00"), v.AsDouble())
                   : DateToStr(v.AsDate());
      }
    }
    return QSortFilterProxyModel::data(index, role);
  }

protected:
  // A source column without a field is hidden. Names are compared without regard to case, so the
  // list above need not match the server's spelling.
  bool filterAcceptsColumn(int column, const QModelIndex &) const override {
    const TField *campo = origen_->ColumnField(column);
    return campo && columnas_.contains(campo->FieldName(), Qt::CaseInsensitive);
  }

private:
  TDataSetModel *origen_;
  QStringList columnas_;
};

// Keys that edit or move rather than type: the key filters never see them, whatever text the
// platform attaches (X11 sends Delete with U+007F, Backspace with U+0008).
bool EsTeclaDeEdicion(const QKeyEvent &e) {
  switch (e.key()) {
  case Qt::Key_Delete:
  case Qt::Key_Backspace:
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_Home:
  case Qt::Key_End:
  case Qt::Key_Insert:
    return true;
  default:
    break;
  }
  // Without this test Ctrl+V would reach the filters as control code 22 and Ctrl+C as 3, and both
  // would be dropped, leaving the fields without copy and paste.
  for (const QKeySequence::StandardKey atajo :
       {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo,
        QKeySequence::Redo, QKeySequence::SelectAll})
    if (e.matches(atajo))
      return true;
  return false;
}

// The typed character of a key press as the key filters see it: control letters as their
// control codes (Ctrl+B is 2), otherwise the event's text. Editing keys and keys that type
// nothing have none and are never filtered.
std::optional<QChar> CaracterTecleado(const QKeyEvent &e) {
  if (EsTeclaDeEdicion(e))
    return std::nullopt;
  // Computed from the key rather than the event's text: Ctrl+D gives 4, which the filters drop,
  // and Ctrl+M gives 13, which they let through.
  if ((e.modifiers() & Qt::ControlModifier) && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z)
    return QChar(e.key() - Qt::Key_A + 1);
  // A key such as Shift pressed alone carries no text, and at(0) below needs at least one
  // character.
  if (e.text().isEmpty())
    return std::nullopt;
  return e.text().at(0);
}

bool EsControlAdmitido(QChar key) {
  const char16_t c = key.unicode();
  return c == 7 || c == 8 || c == 9 || c == 13;
}

QLabel *Etiqueta(const QString &texto, QWidget *padre, const char *nombre) {
  auto *l = new QLabel(texto, padre);
  l->setObjectName(QString::fromLatin1(nombre));
  return l;
}

} // namespace

// Uses the data module passed in, or the global one when none is given. The widgets come first
// because the lines after CrearComponentes hand the record label to the data module and use
// PreviewFeed.
TFrmNmIcEnt::TFrmNmIcEnt(QWidget *parent, TDtmNmIcEnt *datos)
    : TFrmFormaProcesos(parent), FDatos(datos ? datos : DtmNmIcEnt) {
  if (!FDatos)
    throw Exception(QStringLiteral("El módulo de datos de la interfaz contable no existe."));
  setObjectName(QStringLiteral("FrmNmIcEnt"));
  setWindowTitle(QStringLiteral("GESTIÓN Y ADMÓN. DE REC. HUMANOS - Nómina - Interfaz Contable "
                                "ENTERPRISE"));
  resize(804, 538);
  CrearComponentes();
  FDatos->EnlazarPantalla(Conexion(), LblNroRegistros);
  PreviewFeed->SetConnection(Conexion());
  // The preview dataset is served by the feed instead of the connection itself, so an open keeps
  // the screen alive, reports its row count and can be cancelled.
  FDatos->QryNmIcEnt->SetRemoteServer(PreviewFeed);
  NotasNivara->TituloForma = QStringLiteral("Interfaz Contable ENTERPRISE");
  NotasNivara->Forma = QStringLiteral("FrmNmIcEnt");
  if (!FrmNmIcEnt)
    FrmNmIcEnt = this;
}

// Takes back the connection and label given to the data module in the constructor, since that
// module is not deleted here and the label goes with the screen.
TFrmNmIcEnt::~TFrmNmIcEnt() {
  if (FDatos)
    FDatos->EnlazarPantalla(nullptr, nullptr);
  if (FrmNmIcEnt == this)
    FrmNmIcEnt = nullptr;
}

// The order matters: the records tab creates PgeProceso, to which the progress and history tabs
// are added, and ConectarEventos needs the widgets of the earlier steps to exist.
void TFrmNmIcEnt::CrearComponentes() {
  CrearEntradas();
  CrearBotones();
  CrearPestanaRegistros();
  CrearPestanaProgreso();
  CrearGuardadoEHistorial();
  ConectarEventos();
}

void TFrmNmIcEnt::CrearEntradas() {
  // Inputs, placed as on the suite's other process screens.
  QWidget *p = PnlParametros;
  // The inputs' own size: a smaller window scrolls (the scroll area) instead of hiding them.
  p->setMinimumSize(788, 100);
  // A date edit holds the longest date of the short format whole in the window's font: its
  // frame, the line edit's margins and the text.
  const QFontMetrics letra(p->font());
  // The text's width plus 10 pixels, and at least 73: a text of 60 gives 70 and so 73, while one
  // of 70 gives 80.
  const int anchoFecha =
      std::max(73, letra.horizontalAdvance(QStringLiteral("00/00/00000")) + 2 * 2 + 2 * 3);
  const int anchoBoton = 22;
  int x = 8;
  // Creates one label, edit and calendar button, stores them in the members passed by reference
  // and moves x to the right, so the order of the calls is the order on screen.
  auto fecha = [&](QLabel *&etiqueta, const QString &titulo, const char *nombreEtiqueta,
                   QLineEdit *&edit, const char *nombreEdit, TQsFecha *&boton,
                   const char *nombreBoton) {
    etiqueta = Etiqueta(titulo, p, nombreEtiqueta);
    etiqueta->setGeometry(x, 8, 100, 16);
    edit = new QLineEdit(p);
    edit->setObjectName(QString::fromLatin1(nombreEdit));
    edit->setGeometry(x, 24, anchoFecha, 21);
    edit->setToolTip(QStringLiteral("F4 o Alt+Abajo abre el calendario"));
    boton = new TQsFecha(p);
    boton->setObjectName(QString::fromLatin1(nombreBoton));
    boton->move(x + anchoFecha + 2, 23);
    // With a 73-pixel edit the first group starts at 8, its button at 83, and the next group at 8
    // + 73 + 2 + 22 + 19 = 124.
    x += anchoFecha + 2 + anchoBoton + 19;
  };
  fecha(LblFecInic, QStringLiteral("Fecha Inicial"), "Label1", EdtFecInic, "EdtFecInic", QsFecInic,
        "QsFecInic");
  fecha(LblFecFina, QStringLiteral("Fecha Final"), "Label2", EdtFecFina, "EdtFecFina", QsFecFina,
        "QsFecFina");

  LblNroDocu = Etiqueta(QStringLiteral("Nro. Documento"), p, "Label3");
  LblNroDocu->setGeometry(x, 8, 100, 16);
  EdtNroDocu = new QLineEdit(p);
  EdtNroDocu->setObjectName(QStringLiteral("EdtNroDocu"));
  EdtNroDocu->setGeometry(x, 24, 89, 21);
  EdtNroDocu->setMaxLength(8);

  LblObsErva = Etiqueta(QStringLiteral("Observaciones"), p, "Label4");
  LblObsErva->setGeometry(8, 52, 100, 16);
  EdtObsErva = new QLineEdit(p);
  EdtObsErva->setObjectName(QStringLiteral("EdtObsErva"));
  EdtObsErva->setGeometry(8, 68, 560, 21);
  EdtObsErva->setMaxLength(255);

  LblNroRegistros = Etiqueta(QStringLiteral("Nro. Registros: 0"), p, "LblNroRegistros");
  LblNroRegistros->setGeometry(600, 72, 180, 16);

  LblFecInic->setBuddy(EdtFecInic);
  LblFecFina->setBuddy(EdtFecFina);
  LblNroDocu->setBuddy(EdtNroDocu);
  LblObsErva->setBuddy(EdtObsErva);
}

void TFrmNmIcEnt::CrearBotones() {
  // The screen's own button, beside the base form's.
  BitBtnErrores = new QPushButton(QStringLiteral("&Errores"), PnlBotones);
  BitBtnErrores->setObjectName(QStringLiteral("BitBtnErrores"));
  // Stays off until a run calls EnableErrorReport, and goes off again when the company changes.
  BitBtnErrores->setEnabled(false);
  LayBotones->insertWidget(LayBotones->indexOf(BitBtnAcepta) + 1, BitBtnErrores);
  QSDBQbe1->Tag = 1;

  PreviewFeed = new TPreviewFeed(this);
  BitBtnCancelar = new QPushButton(QStringLiteral("Cancelar consulta"), PnlBotones);
  BitBtnCancelar->setObjectName(QStringLiteral("BitBtnCancelar"));
  BitBtnCancelar->setToolTip(QStringLiteral("Detiene la lectura de la vista previa (Esc)"));
  BitBtnCancelar->hide();
  LayBotones->insertWidget(LayBotones->indexOf(QSDBQbe1) + 1, BitBtnCancelar);
  FEscape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape is caught while the focus is on the screen or one of its children; ShowLoading moves
  // the focus to the cancel button, which keeps it within reach.
  FEscape->setContext(Qt::WidgetWithChildrenShortcut);
  // Enabled by ShowLoading for the length of a read, so at other times Escape is left to whatever
  // else handles it.
  FEscape->setEnabled(false);
  connect(FEscape, &QShortcut::activated, this, [this] { PreviewFeed->Cancel(); });
  connect(BitBtnCancelar, &QPushButton::clicked, this, [this] { PreviewFeed->Cancel(); });
  // FetchRecords calls both callbacks on the screen's thread, so they may touch widgets directly.
  PreviewFeed->OnLoading = [this](bool loading) { ShowLoading(loading); };
  PreviewFeed->OnRows = [this](int rows) {
    LblNroRegistros->setText(TDtmNmIcEnt::TextoRegistros(rows));
  };
}

void TFrmNmIcEnt::CrearPestanaRegistros() {
  // Preview and statistics.
  PgeProceso = new QTabWidget(PnlContenido);
  PgeProceso->setMinimumHeight(180);
  PgeProceso->setObjectName(QStringLiteral("PgeProceso"));
  LayContenido->addWidget(PgeProceso, 1);

  TbsRegistros = new QWidget;
  TbsRegistros->setObjectName(QStringLiteral("TabSheet1"));
  auto *layTab1 = new QVBoxLayout(TbsRegistros);
  grbMain = new QGroupBox(QStringLiteral("Nro. Reg(0)"), TbsRegistros);
  grbMain->setObjectName(QStringLiteral("grbMain"));
  auto *layGrb = new QVBoxLayout(grbMain);
  layTab1->setContentsMargins(2, 2, 2, 2);
  layGrb->setContentsMargins(2, 2, 2, 2);
  DBGrdNmIcEnt = new QTableView(grbMain);
  DBGrdNmIcEnt->setObjectName(QStringLiteral("DBGrdNmIcEnt"));
  auto *modelo = new TDataSetModel(DBGrdNmIcEnt);
  modelo->SetDataSource(FDatos->DtsNmIcEnt);
  // The grid sees the filtered proxy, not the dataset model, so column numbers taken from the grid
  // are proxy columns. Both models are children of the grid and go with it.
  DBGrdNmIcEnt->setModel(new TColumnasGrid(modelo, kColumnasGrid, DBGrdNmIcEnt));
  DBGrdNmIcEnt->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrdNmIcEnt->setSelectionBehavior(QAbstractItemView::SelectRows);
  {
    // Info-tip background, as the suite's preview grids.
    QPalette pal = DBGrdNmIcEnt->palette();
    pal.setColor(QPalette::Base, QColor(255, 255, 225));
    DBGrdNmIcEnt->setPalette(pal);
  }
  // Compact rows; titles wrap rather than being cut; columns fitted on every new preview.
  DBGrdNmIcEnt->verticalHeader()->hide();
  DBGrdNmIcEnt->verticalHeader()->setDefaultSectionSize(DBGrdNmIcEnt->fontMetrics().height() + 6);
  DBGrdNmIcEnt->horizontalHeader()->setDefaultAlignment(
      Qt::AlignCenter | static_cast<Qt::Alignment>(Qt::TextWordWrap));
  // Room for a title wrapped onto two lines: a font 16 pixels high gives 2 * 16 + 10 = 42.
  DBGrdNmIcEnt->horizontalHeader()->setMinimumHeight(2 * DBGrdNmIcEnt->fontMetrics().height() + 10);
  DBGrdNmIcEnt->setWordWrap(false);
  // The grid is the connection's context object, so the lambda is no longer called once the grid
  // is gone.
  connect(DBGrdNmIcEnt->model(), &QAbstractItemModel::modelReset, DBGrdNmIcEnt,
          [this] { AjustarColumnas(); });
  layGrb->addWidget(DBGrdNmIcEnt);
  layTab1->addWidget(grbMain);
  PgeProceso->addTab(TbsRegistros, QStringLiteral("Registros"));
}

void TFrmNmIcEnt::CrearPestanaProgreso() {
  TbsProgreso = new QWidget;
  TbsProgreso->setObjectName(QStringLiteral("TbsProgreso"));
  auto *layProg = new QVBoxLayout(TbsProgreso);
  GgePorProc = new TGauge(TbsProgreso);
  GgePorProc->setObjectName(QStringLiteral("GgePorProc"));
  GgePorProc->SetForeColor(clLime);
  GgePorProc->SetMaxValue(0);
  layProg->addWidget(GgePorProc);
  auto *filaEmpl = new QHBoxLayout;
  LblTitNomEmpl = Etiqueta(QStringLiteral("Último Empleado Liquidado:"), TbsProgreso, "Label7");
  LblNomEmpl = Etiqueta(QStringLiteral("Último Movimiento"), TbsProgreso, "LblNomEmpl");
  filaEmpl->addWidget(LblTitNomEmpl);
  filaEmpl->addWidget(LblNomEmpl, 1);
  layProg->addLayout(filaEmpl);
  auto *filaTiempo = new QHBoxLayout;
  LblTitEllapsed = Etiqueta(QStringLiteral("Tiempo Transcurrido:"), TbsProgreso, "Label8");
  LblEllapsed = Etiqueta(QStringLiteral("LblEllapsed"), TbsProgreso, "LblEllapsed");
  LblItemActual = Etiqueta(QStringLiteral("0 de 0"), TbsProgreso, "LblItemActual");
  LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  filaTiempo->addWidget(LblTitEllapsed);
  filaTiempo->addWidget(LblEllapsed, 1);
  filaTiempo->addWidget(LblItemActual);
  layProg->addLayout(filaTiempo);
  BitBtnActualizar = new QPushButton(QStringLiteral("Actualizar"), TbsProgreso);
  BitBtnActualizar->setObjectName(QStringLiteral("BitBtnActualizar"));
  layProg->addWidget(BitBtnActualizar, 0, Qt::AlignLeft);
  layProg->addStretch(1);
  PgeProceso->addTab(TbsProgreso, QStringLiteral("Estadisticas del Proceso"));
  // The movements stay in front at the start, and the tab-change handler, connected later, relies
  // on this tab being the current one at that point.
  PgeProceso->setCurrentWidget(TbsRegistros);
}

void TFrmNmIcEnt::CrearGuardadoEHistorial() {
  SaveDialog = new TSaveDialog(this);
  SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
  SaveDialog->DefaultExt = QStringLiteral(".txt");
  SaveDialog->Filter = QStringLiteral("Archivo de Texto (*.txt)|*.txt");

  // The runs the server recorded for the document, and their files (screen/Historial.h).
  TbsHistorial = new THistorial(Conexion(), SaveDialog);
  // The history tab asks for the document when it needs it, so it gets the text on screen at that
  // moment rather than a copy taken here.
  TbsHistorial->DocumentOnScreen = [this] { return EdtNroDocu->text(); };
  PgeProceso->addTab(TbsHistorial, QStringLiteral("Historial"));
  // The signal gives just the new tab, so the lambda keeps the previous one in its own mutable
  // state. That state starts null, which is enough because the one comparison made is with
  // TbsProgreso.
  connect(PgeProceso, &QTabWidget::currentChanged, this,
          Guarded([this, anterior = static_cast<QWidget *>(nullptr)](int indice) mutable {
            QWidget *actual = PgeProceso->widget(indice);
            QWidget *antes = std::exchange(anterior, actual);
            if (actual != TbsHistorial)
              return;
            // Hiding the progress tab at a run's end selects its neighbour: the run still ends
            // on the movements tab, as it did before this tab existed.
            if (antes == TbsProgreso &&
                !PgeProceso->isTabVisible(PgeProceso->indexOf(TbsProgreso))) {
              // This raises currentChanged again from inside the handler. The inner call finds the
              // movements tab selected and returns at the first test, so it neither loops nor
              // queries the history.
              PgeProceso->setCurrentWidget(TbsRegistros);
              return;
            }
            // Asked again on each arrival at the tab, so a run recorded since the last visit can
            // show up.
            TbsHistorial->Consultar(EdtNroDocu->text());
          }));

  QryError = new SClientDataSet(this);
  QryError->SetName(QStringLiteral("QryError"));
  QryError->SetRemoteServer(Conexion());
  QryError->SetProviderName(QStringLiteral("DtsPError"));
}

void TFrmNmIcEnt::ConectarEventos() {
  // As the clerk reads the screen: the period, the company it is for, then the document.
  setTabOrder(EdtFecInic, EdtFecFina);
  setTabOrder(EdtFecFina, cmbEmpresa);
  setTabOrder(cmbEmpresa, EdtNroDocu);
  setTabOrder(EdtNroDocu, EdtObsErva);
  setTabOrder(EdtObsErva, QSDBQbe1);
  setTabOrder(QSDBQbe1, BitBtnAcepta);
  setTabOrder(BitBtnAcepta, BitBtnErrores);
  setTabOrder(BitBtnErrores, PgeProceso);

  // These three texts are the query's parameters, so a change to one makes the rows on screen out
  // of date. Observaciones is not a parameter and leaves the preview open.
  for (QLineEdit *edit : {EdtFecInic, EdtFecFina, EdtNroDocu}) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, Guarded([this] { ClosePreview(); }));
  }

  // The press and the click work as a pair: the press loads the edit's date into the button, and
  // the click writes the button's date back to the edit.
  connect(QsFecInic, &TQsFecha::MouseDown, this,
          Guarded([this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
            QsFecInicMouseDown(QsFecInic, b, s, x, y);
          }));
  connect(QsFecInic, &TQsFecha::Click, this, Guarded([this] { QsFecInicClick(QsFecInic); }));
  connect(QsFecFina, &TQsFecha::MouseDown, this,
          Guarded([this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
            QsFecFinaMouseDown(QsFecFina, b, s, x, y);
          }));
  connect(QsFecFina, &TQsFecha::Click, this, Guarded([this] { QsFecFinaClick(QsFecFina); }));
  // Set without Guarded, unlike the signals around it, so a bad date or a reversed period leaves
  // the callback as an exception and the code that called it learns of it.
  QSDBQbe1->OnSetupParametros = [this] { QSDBQbe1SetupParametros(); };
  connect(BitBtnAcepta, &QPushButton::clicked, this,
          Guarded([this] { BitBtnAceptaClick(BitBtnAcepta); }));
  connect(BitBtnErrores, &QPushButton::clicked, this,
          Guarded([this] { BitBtnErroresClick(BitBtnErrores); }));
  connect(BitBtnActualizar, &QPushButton::clicked, this,
          Guarded([this] { BitBtnActualizarClick(BitBtnActualizar); }));
}

void TFrmNmIcEnt::AjustarColumnas() {
  // Each column as wide as its widest value or the longest word of its title, whichever is
  // more: the titles wrap onto a second line instead of pushing "Valor" out of sight.
  const QFontMetrics titulos(DBGrdNmIcEnt->horizontalHeader()->font());
  const QFontMetrics valores(DBGrdNmIcEnt->font());
  QAbstractItemModel *modelo = DBGrdNmIcEnt->model();
  // The first rows are enough to size a column, however long the preview.
  const int filas = std::min(modelo->rowCount(), 500);
  for (int c = 0; c < modelo->columnCount(); ++c) {
    // The title on two lines at most: its longest word, or half of it, whichever is wider.
    const QString titulo = modelo->headerData(c, Qt::Horizontal).toString();
    // For a title 90 pixels wide with a 4-pixel space this gives 45 + 4 = 49; if its longest word
    // takes 55, the column starts from 55 and grows with its values.
    int ancho = (titulos.horizontalAdvance(titulo) + 1) / 2 + titulos.horizontalAdvance(u' ');
    for (const QString &p : titulo.split(u' '))
      ancho = std::max(ancho, titulos.horizontalAdvance(p));
    // data() returns the text as displayed, so an amount is measured with its separators and
    // decimals.
    for (int f = 0; f < filas; ++f)
      ancho = std::max(ancho, valores.horizontalAdvance(modelo->index(f, c).data().toString()));
    DBGrdNmIcEnt->setColumnWidth(c, ancho + 10);
  }
}

// Fills in the current month and names the program, which CaptureRunValues later reads from
// gStNombProg. The base form's part runs last, with the dates, the program name and the query
// button's dataset already in place.
void TFrmNmIcEnt::FormCreate(QObject *Sender) {
  const TDateTime hoy = Hoy();
  EdtFecInic->setText(DateToStr(calendar::PrimerDiaDelMes(hoy)));
  EdtFecFina->setText(DateToStr(calendar::UltimoDiaDelMes(hoy)));
  gStNombProg = QStringLiteral("QNmIcEnt");
  QSDBQbe1->SetDataset(FDatos->QryNmIcEnt);
  // The clerk starts with the first date.
  EdtFecInic->setFocus();
  TFrmFormaProcesos::FormCreate(Sender);
}

// Judges single characters, not the date: 99/99 can be typed, and is refused when the whole text
// is parsed for the query or the run.
bool TFrmNmIcEnt::TeclaFechaValida(QChar key) {
  return (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QLatin1Char('/') ||
         EsControlAdmitido(key);
}

bool TFrmNmIcEnt::TeclaNumeroValida(QChar key) {
  return (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || EsControlAdmitido(key);
}

// Serves both date edits. A null Key is the answer that tells eventFilter to swallow the key
// press.
void TFrmNmIcEnt::EdtFecInicKeyPress(QObject *, QChar &Key) {
  if (!TeclaFechaValida(Key))
    Key = QChar(0);
}

void TFrmNmIcEnt::EdtNroDocuKeyPress(QObject *, QChar &Key) {
  if (!TeclaNumeroValida(Key))
    Key = QChar(0);
}

bool TFrmNmIcEnt::event(QEvent *event) {
  // Embedding the screen in the host's window drops the focus it was given at creation: the
  // first date takes it when that window first becomes active, unless the clerk is elsewhere.
  if (event->type() == QEvent::WindowActivate && !FFocusGiven) {
    // Marked before the focus is examined, so this is done once in the screen's life and later
    // activations leave the focus where the clerk put it.
    FFocusGiven = true;
    QWidget *foco = window()->focusWidget();
    // Focus on the screen itself counts as nowhere, since the clerk cannot type there; focus on
    // one of its fields is respected.
    if (!foco || !isAncestorOf(foco) || foco == this)
      EdtFecInic->setFocus(Qt::ActiveWindowFocusReason);
  }
  return TFrmFormaProcesos::event(event);
}

bool TFrmNmIcEnt::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress && (watched == EdtFecInic || watched == EdtFecFina)) {
    const auto *tecla = static_cast<QKeyEvent *>(event);
    // Tested ahead of the character filter, which ignores both keys: F4 types nothing and Down is
    // an editing key.
    if (tecla->key() == Qt::Key_F4 ||
        (tecla->key() == Qt::Key_Down && (tecla->modifiers() & Qt::AltModifier))) {
      // Guarded here because this is called from Qt's event delivery, where an exception must not
      // pass through.
      RunGuarded([&] { OpenCalendar(static_cast<QLineEdit *>(watched)); });
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress &&
      (watched == EdtFecInic || watched == EdtFecFina || watched == EdtNroDocu)) {
    const auto tecla = CaracterTecleado(*static_cast<QKeyEvent *>(event));
    if (tecla) {
      QChar key = *tecla;
      if (watched == EdtNroDocu)
        EdtNroDocuKeyPress(watched, key);
      else
        EdtFecInicKeyPress(watched, key);
      if (key.isNull())
        return true; // dropped without a word
    }
  }
  return TFrmFormaProcesos::eventFilter(watched, event);
}

// An empty or half-typed date does not fail: the calendar then starts from today.
void TFrmNmIcEnt::SincronizarBoton(QLineEdit *edit, TQsFecha *boton) {
  TDateTime fecha = 0;
  if (!TryStrToDate(edit->text(), fecha))
    fecha = Hoy();
  boton->SetFecha(DateToStr(fecha));
}

// The new text raises textChanged when it differs from the old one, so picking another date closes
// the preview just as typing does.
void TFrmNmIcEnt::SincronizarEdit(QLineEdit *edit, TQsFecha *boton) {
  TDateTime fecha = 0;
  if (!TryStrToDate(boton->Fecha(), fecha))
    fecha = Hoy();
  edit->setText(DateTimeToStr(fecha));
}

void TFrmNmIcEnt::OpenCalendar(QLineEdit *edit) {
  // The event filter still sees F4 on a read-only edit, so without this test the calendar could
  // change a date during a read or a run.
  if (edit->isReadOnly())
    return;
  TQsFecha *boton = edit == EdtFecInic ? QsFecInic : QsFecFina;
  // As a press on the button: it starts from the edit's date, then drops down.
  if (edit == EdtFecInic)
    QsFecInicMouseDown(boton, Qt::NoButton, Qt::NoModifier, 0, 0);
  else
    QsFecFinaMouseDown(boton, Qt::NoButton, Qt::NoModifier, 0, 0);
  boton->DropDown();
}

// Runs on each change of text, so it acts only on an open preview; further keystrokes find it
// closed and do nothing.
void TFrmNmIcEnt::ClosePreview() {
  if (FDatos && FDatos->QryNmIcEnt->Active())
    FDatos->QryNmIcEnt->Close();
}

// Called by the feed with true before a read and with false after it, also when the read fails or
// is cancelled. The two calls must stay paired, since the second restores what the first saved.
void TFrmNmIcEnt::ShowLoading(bool loading) {
  LockInputs(loading);
  for (QWidget *w : std::initializer_list<QWidget *>{BitBtnAcepta, cmbEmpresa})
    w->setEnabled(!loading);
  // The report and the history read through the same connection: they wait too.
  static const char *const kEstabaHabilitado = "nmHabilitadoAntesDeLaConsulta";
  if (loading) {
    // The earlier state is kept as a property on the button: if the last run had left a report to
    // show, the button comes back enabled after the read, otherwise it stays off.
    BitBtnErrores->setProperty(kEstabaHabilitado, BitBtnErrores->isEnabled());
    BitBtnErrores->setEnabled(false);
  } else {
    BitBtnErrores->setEnabled(BitBtnErrores->property(kEstabaHabilitado).toBool());
  }
  PgeProceso->setTabEnabled(PgeProceso->indexOf(TbsHistorial), !loading);
  BitBtnCancelar->setVisible(loading);
  FEscape->setEnabled(loading);
  // A range from 0 to 0 makes the bar show activity without a percentage; 0 to 100 brings back the
  // ordinary bar.
  PrbProceso->setRange(0, loading ? 0 : 100);
  if (loading) {
    // Override cursors form a stack, so each one set here needs exactly one restore in the other
    // branch or the busy cursor stays.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    BitBtnCancelar->setFocus();
  } else {
    QApplication::restoreOverrideCursor();
    // Closed until the open is over; a finished open shows its count right after.
    LblNroRegistros->setText(TDtmNmIcEnt::kTextoCerrada);
    // Works because LockInputs(false) above has already enabled the button; a disabled widget does
    // not take the focus.
    QSDBQbe1->setFocus();
  }
}

// Shared by the preview's read and the run. The edits become read-only rather than disabled, so
// their text can still be selected and copied, while the buttons are disabled.
void TFrmNmIcEnt::LockInputs(bool locked) {
  for (QLineEdit *edit : {EdtFecInic, EdtFecFina, EdtNroDocu})
    edit->setReadOnly(locked);
  for (QWidget *boton : std::initializer_list<QWidget *>{QsFecInic, QsFecFina, QSDBQbe1})
    boton->setEnabled(!locked);
}

void TFrmNmIcEnt::QsFecInicMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  SincronizarBoton(EdtFecInic, QsFecInic);
}

void TFrmNmIcEnt::QsFecInicClick(QObject *) {
  SincronizarEdit(EdtFecInic, QsFecInic);
}

void TFrmNmIcEnt::QsFecFinaMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  SincronizarBoton(EdtFecFina, QsFecFina);
}

void TFrmNmIcEnt::QsFecFinaClick(QObject *) {
  SincronizarEdit(EdtFecFina, QsFecFina);
}

// Both dates are parsed and compared before a parameter is written, so a refused period leaves the
// dataset's parameters as they were. Equal dates pass and ask for a single day.
void TFrmNmIcEnt::QSDBQbe1SetupParametros() {
  const TDateTime inicio = StrToDate(EdtFecInic->text());
  const TDateTime fin = StrToDate(EdtFecFina->text());
  if (fin < inicio)
    throw Exception(kFechasInconsistentes);
  SClientDataSet *qry = FDatos->QryNmIcEnt;
  qry->ParamByName(QStringLiteral("P_FEC_INIC")).SetAsDateTime(inicio);
  qry->ParamByName(QStringLiteral("P_FEC_FINA")).SetAsDateTime(fin);
  qry->ParamByName(QStringLiteral("P_NRO_DOCU")).SetAsString(EdtNroDocu->text());
}

void TFrmNmIcEnt::cmbEmpresaChange(QObject *Sender) {
  // Taken before the base handler runs, because that handler may change the Tag, which holds the
  // current company; comparing the two shows whether the company really changed.
  const int anterior = Application()->Tag;
  TFrmFormaProcesos::cmbEmpresaChange(Sender);
  // The error report belonged to a run of the other company's session.
  if (Application()->Tag != anterior) {
    BitBtnErrores->setEnabled(false);
    // So were the runs the history tab lists.
    if (TbsHistorial)
      TbsHistorial->Limpiar();
  }
  // Both company queries are closed, given the current company and reopened, even when the Tag is
  // unchanged, so their rows match the selector.
  for (SClientDataSet *qry : {FDatos->QryGnEmpre, FDatos->QryNmParco}) {
    qry->Close();
    qry->ParamByName(QStringLiteral("P_COD_EMPR")).SetAsInteger(Application()->Tag);
    qry->Open();
  }
}

// Stops at the first problem with an exception, putting the focus on the date when that is what
// failed. The parsed dates stay in the globals gDtFecInic and gDtFecFina.
void TFrmNmIcEnt::ValidarDatos() {
  if (!TryStrToDate(EdtFecInic->text(), gDtFecInic)) {
    EdtFecInic->setFocus();
    throw Exception(QStringLiteral("Debe ingresar una fecha de inicio válida..."));
  }
  if (!TryStrToDate(EdtFecFina->text(), gDtFecFina)) {
    EdtFecFina->setFocus();
    throw Exception(QStringLiteral("Debe ingresar una fecha final válida..."));
  }
  if (gDtFecInic > gDtFecFina)
    throw Exception(kFechasInconsistentes);
  // A closed preview fails like an empty one: after a change of date or document the clerk must
  // query again before a run can start.
  if (!FDatos->QryNmIcEnt->Active() || FDatos->QryNmIcEnt->IsEmpty())
    throw Exception(QStringLiteral("No ha seleccionado registros para procesar..."));
  if (EdtNroDocu->text().isEmpty())
    throw Exception(QStringLiteral("No existe Numero de documento para procesar..."));
}

// A failed check leaves by exception, so the run is not started, and the Guarded wrapper on the
// click receives the exception.
void TFrmNmIcEnt::BitBtnAceptaClick(QObject *) {
  ValidarDatos();
  GenerarInterfaz();
}

// The form passes itself as the run's view, so the calls below are made back on it while the run
// goes on.
void TFrmNmIcEnt::GenerarInterfaz() {
  generation::GenerarInterfaz(*this, {Conexion(), Libreria(), {}});
}

SClientDataSet &TFrmNmIcEnt::RunPreview() {
  return *FDatos->QryNmIcEnt;
}

TRunValues TFrmNmIcEnt::CaptureRunValues() {
  TRunValues v;
  v.company = static_cast<int16_t>(Application()->Tag);
  v.session = gInSessionID;
  v.user = gStCodiUsua;
  v.program = gStNombProg;
  // Exactly what the preview on screen was made with: a change of the dates or the document
  // closes the preview, and they take nothing while the run waits.
  SClientDataSet &preview = *FDatos->QryNmIcEnt;
  // Read from the dataset's parameters rather than the edits or the globals, so the run covers the
  // same period and document as the rows the clerk saw.
  v.firstDate = preview.ParamByName(QStringLiteral("P_FEC_INIC")).AsDateTime();
  v.lastDate = preview.ParamByName(QStringLiteral("P_FEC_FINA")).AsDateTime();
  v.document = preview.ParamByName(QStringLiteral("P_NRO_DOCU")).AsString();
  v.login = SessionFromGlobals();
  return v;
}

// Also holds the company selector, because a change of company in mid-run would alter the session
// the screen is working with.
void TFrmNmIcEnt::LockForRun(bool locked) {
  cmbEmpresa->setEnabled(!locked);
  LockInputs(locked);
}

void TFrmNmIcEnt::ShowBusy(bool busy) {
  PrbProceso->setRange(0, busy ? 0 : 100);
}

// The order must follow the fields of TProgressControls: gauge, information, elapsed, item. The
// last three are all QLabel pointers, so a swap would compile and show texts in the wrong place.
TProgressControls TFrmNmIcEnt::ProgressControls() {
  return {GgePorProc, LblNomEmpl, LblEllapsed, LblItemActual};
}

// The tab is made visible and pending messages are processed before it is selected. When it is
// hidden, the currentChanged handler brings the movements tab back if the history tab was selected
// instead.
void TFrmNmIcEnt::ShowProgressTab(bool shown) {
  PgeProceso->setTabVisible(PgeProceso->indexOf(TbsProgreso), shown);
  if (shown) {
    Application()->ProcessMessages();
    PgeProceso->setCurrentWidget(TbsProgreso);
  }
}

void TFrmNmIcEnt::ProcessMessages() {
  Application()->ProcessMessages();
}

void TFrmNmIcEnt::EnableErrorReport(bool enabled) {
  BitBtnErrores->setEnabled(enabled);
}

void TFrmNmIcEnt::GrabarArchivo(const QByteArray &pBytes, const QString &pStArchivo) {
  generation::GrabarArchivo(pBytes, pStArchivo);
}

// Returns the first library module among the application's components. The result is never null,
// because finding none ends in an exception; the caller does not own it.
TDtmGnLibre *TFrmNmIcEnt::Libreria() const {
  // The module creates the library data module through the application, which owns it.
  for (QObject *componente : Application()->Components())
    if (auto *libreria = qobject_cast<TDtmGnLibre *>(componente))
      return libreria;
  throw Exception(QStringLiteral("No se encontró el módulo de datos de la librería"));
}

SDCOMConnection *TFrmNmIcEnt::Conexion() const {
  return DCOMCnction;
}

void TFrmNmIcEnt::BitBtnActualizarClick(QObject *) {
  // While a run is followed (its timer on), a refresh now instead of at the next tick.
  if (gEstTimer && gEstTimer->Timer() && gEstTimer->Timer()->isActive())
    gEstTimer->TimerActualizar(BitBtnActualizar);
}

// Gives the report the same connection and library module as a run, plus the company dataset. The
// button is off during a preview's read, so the two do not share the connection at once.
void TFrmNmIcEnt::BitBtnErroresClick(QObject *) {
  generation::ShowErrorReport({Conexion(), Libreria(), {}}, CdsEmpresa);
}

} // namespace nm
