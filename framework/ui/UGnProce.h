#pragma once

// The base process form: every process screen of the suite derives from it. It lays out a
// heading with the session's company selector, a scroll area with the screen's own inputs, the
// button panel (query-by-example and run buttons) and the progress panel, and it owns the
// screen's connection to the application server. Its creation logs the session in and fills the
// session values that the module never writes (framework/ui/Session.h).

#include "framework/data/SClientDataSet.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Forms.h"
#include "framework/ui/QNotas.h"
#include "framework/ui/QSDBQbe.h"
#include "framework/ui/Session.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace nm {

// One company the session may work in.
struct TEmpresa {
  int16_t Codigo = 0;
  QString Nombre;
};

class TFrmFormaProcesos : public QWidget {
  Q_OBJECT

public:
  explicit TFrmFormaProcesos(QWidget *parent = nullptr);
  ~TFrmFormaProcesos() override;

  // Creation handler; TApplication::CreateForm runs it once the form is complete. A derived
  // screen overrides it and calls this one as its last step. It connects DCOMCnction to the
  // session's application server (gStParSrv, gStServerGUID, gStServerName), logs in with the
  // session's user and password (ProgramLogin), fills the session values the module never writes
  // (gStCodiUsua, gStPassUsua, gStCodiEmpr, gStTipoUsuario, gStDirIP, gInSessionID) and the
  // company selector (provider "DtsPGnUsuem"). Errors go on to the creator: a server that cannot
  // be reached, a refused login, a company the user may not use.
  virtual void FormCreate(QObject *Sender);
  void DoCreate() { FormCreate(this); }

  // The company selector's change, when the user picks a company: the selected company becomes
  // the session's (application Tag, gStCodiEmpr, CdsEmpresa's record). A derived screen overrides
  // it and calls this one first.
  virtual void cmbEmpresaChange(QObject *Sender);

  // Size requests of the host, in pixels.
  void CambiarAltura(int height);
  void CambiarTamano(int width, int height);

  // Title text: the caption of the screen's message boxes (the form's caption).
  QString Titulo() const { return windowTitle(); }

  // The control that a running process disables: the run button, whose use during the wait
  // would start a second run inside the first.
  QWidget *ControlBloqueado() const;

  // Fills the company selector and selects the session's company (gStParEmp; the first one when
  // it is empty), which becomes the session's at once (Tag, gStCodiEmpr, CdsEmpresa's record)
  // without raising cmbEmpresaChange: that handler is for the user's later choices. FormCreate
  // calls it with the companies the server lists for the user.
  void CargarEmpresas(const std::vector<TEmpresa> &empresas);

  // Components, named as the suite's screens know them.
  QWidget *PnlEncabezado = nullptr;
  QLabel *LblTitulo = nullptr;
  QLabel *LblEmpresa = nullptr;
  QComboBox *cmbEmpresa = nullptr;
  QScrollArea *ScrollBox = nullptr;
  QWidget *PnlContenido = nullptr;     // the scroll area's content
  QVBoxLayout *LayContenido = nullptr; // parameters, buttons, progress, then what the screen adds
  QWidget *PnlParametros = nullptr;    // the screen's own inputs (no layout of its own)
  QWidget *PnlBotones = nullptr;
  QHBoxLayout *LayBotones = nullptr;
  TQSDBQbe *QSDBQbe1 = nullptr;
  QPushButton *BitBtnAcepta = nullptr;
  QWidget *PnlProgreso = nullptr;
  QProgressBar *PrbProceso = nullptr;
  TQNotas *NotasNivara = nullptr;
  // The screen's connection to the application server; remote server of the screen's datasets.
  SDCOMConnection *DCOMCnction = nullptr;
  // The user's companies (COD_EMPR, NOM_EMPR, NIT_EMPR, COD_DIFL, BMP_REPO), open after the
  // creation and positioned on the session's company.
  SClientDataSet *CdsEmpresa = nullptr;

protected:
  void changeEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void iniciarSesion();
  // Logs the session in for one company: a login holds one company, so choosing another one
  // logs in again (a new session identifier) before anything runs for it.
  void ingresar(int32_t empresa);
  void aplicarEmpresa();

  std::vector<TEmpresa> empresas_;
  int32_t empresaSesion_ = -1; // company of the current login; -1 before any login
};

} // namespace nm
