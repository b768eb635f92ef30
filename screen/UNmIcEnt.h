#pragma once

// TFrmNmIcEnt: the accounting-interface screen. The user enters a date range and a payroll
// document number, previews the matching accounting movements with the query-by-example button
// and starts the generation with the run button. The screen's inputs only take what they can
// hold (digits and "/" in the dates, digits in the document number); dates are shown and parsed
// in the short date format of the format settings.

#include "framework/ui/Gauge.h"
#include "framework/ui/QsFecha.h"
#include "framework/ui/SaveDialog.h"
#include "framework/ui/UGnProce.h"
#include "platform/DateTime.h"
#include "screen/DNmIcEnt.h"
#include "screen/RunView.h"

#include <QChar>
#include <QPointer>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QShortcut;
class QTabWidget;
class QTableView;

namespace nm {

class SClientDataSet;
class THistorial;
class SDCOMConnection;
class TDtmGnLibre;
class TPreviewFeed;

class TFrmNmIcEnt : public TFrmFormaProcesos, public TRunView {
  Q_OBJECT

public:
  // Works with the given data module, by default the module's single one (DtmNmIcEnt).
  explicit TFrmNmIcEnt(QWidget *parent = nullptr, TDtmNmIcEnt *datos = nullptr);
  ~TFrmNmIcEnt() override;

  void FormCreate(QObject *Sender) override;
  void cmbEmpresaChange(QObject *Sender) override;

  // Key filters: Key is the typed character; a refused one becomes 0 (the keystroke is dropped).
  void EdtFecInicKeyPress(QObject *Sender, QChar &Key);
  void EdtNroDocuKeyPress(QObject *Sender, QChar &Key);

  // Calendar buttons: a press hands the edit's date to the button, a pick puts it back.
  void QsFecInicMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                          int X, int Y);
  void QsFecInicClick(QObject *Sender);
  void QsFecFinaMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                          int X, int Y);
  void QsFecFinaClick(QObject *Sender);

  // Parameters of the preview, before the query-by-example button opens it.
  void QSDBQbe1SetupParametros();
  // Checks before a run, in order; the first that fails raises its message (and may move the
  // focus to the offending edit).
  void ValidarDatos();
  void BitBtnAceptaClick(QObject *Sender);
  void BitBtnErroresClick(QObject *Sender);
  // The progress tab's refresh: the monitor reads the run's registry row at once.
  void BitBtnActualizarClick(QObject *Sender);
  // The generation run (screen/Generacion.h) and its result file.
  void GenerarInterfaz();
  void GrabarArchivo(const QByteArray &pBytes, const QString &pStArchivo);

  TDtmNmIcEnt *Datos() const { return FDatos; }

  // While a run waits: the dates, the document and "Consultar" take nothing, so what is
  // generated stays what the preview shows.
  void LockInputs(bool locked);

  // Start of a run (server time) and the dates ValidarDatos parsed.
  TDateTime gDtHorInic = 0;
  TDateTime gDtFecInic = 0;
  TDateTime gDtFecFina = 0;

  // Components. Where a member's name differs from its object name (Label1…Label8, TabSheet1),
  // the object name is the form's own, which the batch driver finds it by.
  QLabel *LblFecInic = nullptr;
  QLineEdit *EdtFecInic = nullptr;
  TQsFecha *QsFecInic = nullptr;
  QLabel *LblFecFina = nullptr;
  QLineEdit *EdtFecFina = nullptr;
  TQsFecha *QsFecFina = nullptr;
  QLabel *LblNroDocu = nullptr;
  QLineEdit *EdtNroDocu = nullptr;
  QLabel *LblObsErva = nullptr;
  QLineEdit *EdtObsErva = nullptr;
  QLabel *LblNroRegistros = nullptr;
  QTabWidget *PgeProceso = nullptr;
  QWidget *TbsRegistros = nullptr;
  QGroupBox *grbMain = nullptr;
  QTableView *DBGrdNmIcEnt = nullptr;
  QWidget *TbsProgreso = nullptr;
  TGauge *GgePorProc = nullptr;
  QLabel *LblTitNomEmpl = nullptr;
  QLabel *LblNomEmpl = nullptr;
  QLabel *LblTitEllapsed = nullptr;
  QLabel *LblEllapsed = nullptr;
  QLabel *LblItemActual = nullptr;
  QPushButton *BitBtnActualizar = nullptr;
  QPushButton *BitBtnErrores = nullptr;
  TSaveDialog *SaveDialog = nullptr;
  SClientDataSet *QryError = nullptr;
  // The third tab, "Historial": the document's recorded runs.
  THistorial *TbsHistorial = nullptr;
  // The preview's rows, read while the screen stays live; shown while they come: the button (and
  // Esc) that cancels the reading.
  TPreviewFeed *PreviewFeed = nullptr;
  QPushButton *BitBtnCancelar = nullptr;

  // Today's date for the default range and the calendar buttons (the clock unless replaced).
  static std::function<TDateTime()> Hoy;

  // Characters the key filters let through.
  static bool TeclaFechaValida(QChar key);
  static bool TeclaNumeroValida(QChar key);

  // The screen as its run sees it (screen/RunView.h).
  QString RunTitle() const override { return Titulo(); }
  SClientDataSet &RunPreview() override;
  TRunValues CaptureRunValues() override;
  void LockForRun(bool locked) override;
  QWidget *RunButton() override { return ControlBloqueado(); }
  void ShowBusy(bool busy) override;
  TProgressControls ProgressControls() override;
  void ShowProgressTab(bool shown) override;
  void ProcessMessages() override;
  void SetRunStart(TDateTime start) override { gDtHorInic = start; }
  TDateTime RunStart() const override { return gDtHorInic; }
  void EnableErrorReport(bool enabled) override;
  TSaveDialog &RunSaveDialog() override { return *SaveDialog; }
  QWidget *DialogParent() override { return this; }

protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

  // The screen's connection to the application server, which its datasets read through (the
  // base form's; null until it has one).
  SDCOMConnection *Conexion() const;
  // The library data module of the application; Exception when there is none.
  TDtmGnLibre *Libreria() const;

private:
  void CrearComponentes();
  // Its parts, in this order: the inputs, the screen's button, the tabs with the preview grid,
  // the progress tab, the save dialog with the history tab and the error dataset, then tab
  // order, key filters and handlers over all of them.
  void CrearEntradas();
  void CrearBotones();
  void CrearPestanaRegistros();
  void CrearPestanaProgreso();
  void CrearGuardadoEHistorial();
  void ConectarEventos();
  void AjustarColumnas();
  void SincronizarBoton(QLineEdit *edit, TQsFecha *boton);
  void SincronizarEdit(QLineEdit *edit, TQsFecha *boton);
  // A preview on screen belongs to the dates and document it was made with: any change to them
  // closes it.
  void ClosePreview();
  // While the preview's rows come: everything that would call the server or change the preview
  // waits, the cursor is busy and the cancel button shows.
  void ShowLoading(bool loading);
  // The calendar of a date edit, opened from the keyboard (F4, Alt+Down).
  void OpenCalendar(QLineEdit *edit);

  // The focus goes to the first date once, when the window that holds the screen is first active.
  bool FFocusGiven = false;
  // Esc while the preview's rows come (disabled otherwise, so Esc keeps its other uses).
  QShortcut *FEscape = nullptr;

  // Not owned; the module frees the screen first, a test may free the data module first.
  QPointer<TDtmNmIcEnt> FDatos;
};

// The module's single screen, while it exists.
extern TFrmNmIcEnt *FrmNmIcEnt;

} // namespace nm
