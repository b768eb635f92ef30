#include "framework/ui/UGnProce.h"

#include <QSignalBlocker>

#include "framework/remote/CallErrors.h"
#include "framework/remote/RunMessages.h"
#include "framework/ui/Guard.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"
#include "platform/Strings.h"
#include "platform/Variant.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace nm {

TFrmFormaProcesos::TFrmFormaProcesos(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrmFormaProcesos"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  PnlEncabezado = new QWidget(this);
  PnlEncabezado->setObjectName(QStringLiteral("PnlEncabezado"));
  auto *heading = new QHBoxLayout(PnlEncabezado);
  heading->setContentsMargins(8, 4, 8, 4);
  LblTitulo = new QLabel(PnlEncabezado);
  LblTitulo->setObjectName(QStringLiteral("LblTitulo"));
  QFont bold = LblTitulo->font();
  bold.setBold(true);
  LblTitulo->setFont(bold);
  // A long title wraps onto a second line rather than being cut by the company selector.
  LblTitulo->setWordWrap(true);
  heading->addWidget(LblTitulo, 1);
  LblEmpresa = new QLabel(QStringLiteral("Em&presa:"), PnlEncabezado);
  LblEmpresa->setObjectName(QStringLiteral("LblEmpresa"));
  heading->addWidget(LblEmpresa);
  cmbEmpresa = new QComboBox(PnlEncabezado);
  cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
  cmbEmpresa->setMinimumWidth(220);
  LblEmpresa->setBuddy(cmbEmpresa);
  heading->addWidget(cmbEmpresa);
  layout->addWidget(PnlEncabezado);

  ScrollBox = new QScrollArea(this);
  ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  ScrollBox->setWidgetResizable(true);
  ScrollBox->setFrameShape(QFrame::NoFrame);
  // The scroll area is no stop of its own on the Tab road: its content's controls are.
  ScrollBox->setFocusPolicy(Qt::NoFocus);
  // Created without a parent because ScrollBox->setWidget below takes ownership of it.
  PnlContenido = new QWidget;
  PnlContenido->setObjectName(QStringLiteral("PnlContenido"));
  LayContenido = new QVBoxLayout(PnlContenido);
  LayContenido->setContentsMargins(8, 8, 8, 8);

  PnlParametros = new QWidget(PnlContenido);
  PnlParametros->setObjectName(QStringLiteral("PnlParametros"));
  LayContenido->addWidget(PnlParametros);

  PnlBotones = new QWidget(PnlContenido);
  PnlBotones->setObjectName(QStringLiteral("PnlBotones"));
  LayBotones = new QHBoxLayout(PnlBotones);
  LayBotones->setContentsMargins(0, 4, 0, 4);
  QSDBQbe1 = new TQSDBQbe(PnlBotones);
  QSDBQbe1->setObjectName(QStringLiteral("QSDBQbe1"));
  LayBotones->addWidget(QSDBQbe1);
  BitBtnAcepta = new QPushButton(QStringLiteral("&Aceptar"), PnlBotones);
  BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
  LayBotones->addWidget(BitBtnAcepta);
  // The stretch takes the spare width and keeps the buttons together on the left.
  LayBotones->addStretch(1);
  LayContenido->addWidget(PnlBotones);

  PnlProgreso = new QWidget(PnlContenido);
  PnlProgreso->setObjectName(QStringLiteral("PnlProgreso"));
  auto *progress = new QHBoxLayout(PnlProgreso);
  progress->setContentsMargins(0, 0, 0, 0);
  PrbProceso = new QProgressBar(PnlProgreso);
  PrbProceso->setObjectName(QStringLiteral("PrbProceso"));
  PrbProceso->setRange(0, 100);
  PrbProceso->setValue(0);
  progress->addWidget(PrbProceso);
  LayContenido->addWidget(PnlProgreso);

  ScrollBox->setWidget(PnlContenido);
  layout->addWidget(ScrollBox, 1);

  NotasNivara = new TQNotas(this);
  NotasNivara->setObjectName(QStringLiteral("NotasNivara"));

  DCOMCnction = new SDCOMConnection(this);
  DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));
  CdsEmpresa = new SClientDataSet(this);
  CdsEmpresa->setObjectName(QStringLiteral("CdsEmpresa"));
  // Only wires the dataset to the connection and provider; both are opened in iniciarSesion, once
  // the server's names and the user are known.
  CdsEmpresa->SetRemoteServer(DCOMCnction);
  CdsEmpresa->SetProviderName(QStringLiteral("DtsPGnUsuem"));

  // activated comes only from the user's action, unlike currentIndexChanged, so filling the
  // selector or moving it from code does not start a login.
  connect(cmbEmpresa, &QComboBox::activated, this,
          Guarded([this] { cmbEmpresaChange(cmbEmpresa); }));
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

void TFrmFormaProcesos::keyPressEvent(QKeyEvent *event) {
  // Enter on a focused button presses it, as on the suite's other desktops; Qt leaves that to
  // dialogs, so outside one the key comes up here unhandled.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
    // Only a button inside this form is pressed, and only without Shift, Ctrl or the like. The
    // keypad flag is masked out because the Enter key of the numeric keypad carries it.
    if (button && button->isEnabled() && isAncestorOf(button) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      button->click();
      // The base class is skipped, so the key does not travel on to the parent after the click.
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// Keeps the heading equal to the window title whenever a screen changes it.
void TFrmFormaProcesos::changeEvent(QEvent *event) {
  if (event->type() == QEvent::WindowTitleChange)
    LblTitulo->setText(windowTitle());
  QWidget::changeEvent(event);
}

namespace {

// This machine's address as the server sees its clients: the first IPv4 address of an interface
// that is up and not the loopback one, else the loopback address.
QString direccionLocal() {
  // With several suitable interfaces, the order in which Qt lists them decides which address is
  // reported.
  for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
    const auto flags = interface.flags();
    if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry &entry : interface.addressEntries())
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
        return entry.ip().toString();
  }
  return QStringLiteral("127.0.0.1");
}

// The company the host asked for: gStParEmp without blanks around it (a host may pass "1 "),
// read here only; none when it is blank.
std::optional<int32_t> empresaPedida() {
  const QString texto = Trim(gStParEmp);
  if (texto.isEmpty())
    return std::nullopt;
  return StrToInt(texto);
}

} // namespace

void TFrmFormaProcesos::FormCreate(QObject *) {
  LblTitulo->setText(windowTitle());
  Application()->SetTitle(windowTitle());
  iniciarSesion();
}

void TFrmFormaProcesos::iniciarSesion() {
  // The session's own values, from what the host handed over. A blank company logs in without
  // one; the selector then takes the user's first company.
  gStCodiUsua = gStParUsu;
  gStPassUsua = gStParPas;
  const int32_t empresa = empresaPedida().value_or(0);
  gStCodiEmpr = QString::number(empresa);
  gStTipoUsuario.clear();
  gStDirIP = direccionLocal();

  DCOMCnction->Close();
  DCOMCnction->SetComputerName(gStParSrv);
  DCOMCnction->SetServerGUID(gStServerGUID);
  DCOMCnction->SetServerName(gStServerName);
  try {
    DCOMCnction->Open();
  } catch (const ETransportError &) {
    throw; // already says what happened and what to do, its details kept
  } catch (const Exception &error) {
    throw ERemoteError(QStringLiteral("No se pudo conectar con el servidor de aplicaciones: ") +
                       error.Message());
  }

  ingresar(empresa);

  CdsEmpresa->Close();
  // The server lists the companies of the user that logged in; the client names no user.
  CdsEmpresa->Open();
  std::vector<TEmpresa> empresas;
  for (CdsEmpresa->First(); !CdsEmpresa->Eof(); CdsEmpresa->Next())
    empresas.push_back(
        {static_cast<int16_t>(CdsEmpresa->FieldByName(QStringLiteral("COD_EMPR")).AsInteger()),
         CdsEmpresa->FieldByName(QStringLiteral("NOM_EMPR")).AsString()});
  CargarEmpresas(empresas);
}

void TFrmFormaProcesos::ingresar(int32_t empresa) {
  // The user type is blank on the first login, because iniciarSesion clears it; a later login
  // sends the type that the previous reply returned.
  Variant datos = LoginData{gStAliasCnx, gStCodiUsua, gStPassUsua, gStTipoUsuario,
                            empresa,     gStNombProg, gStDirIP,    gStProtocolo}
                      .ToVariant();
  Variant respuesta = VarArrayOf(TVariantList{});
  QString mensaje;
  const int32_t resultado =
      DCOMCnction->AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger();
  // Zero means accepted. For any other result, the text the server left in mensaje is shown after
  // the prefix.
  if (resultado != 0)
    throw Exception(QStringLiteral("Error al iniciar sesión: ") + mensaje);
  LoginReply sesion;
  // An accepted login can still carry a reply that does not decode. That is reported as a remote
  // error, with the decoder's message in parentheses.
  try {
    sesion = LoginReply::FromVariant(respuesta);
  } catch (const EInvalidRunMessage &e) {
    throw ERemoteError(QStringLiteral("Error al iniciar sesión: el servidor no devolvió la "
                                      "sesión (%1).")
                           .arg(e.Message()));
  }
  // Session values are written only after the reply has decoded, so a failed change of company
  // leaves the identifier, user type and empresaSesion_ of the earlier login in place.
  gInSessionID = sesion.sessionId;
  gStTipoUsuario = sesion.userType;
  empresaSesion_ = empresa;
  gStCodiEmpr = QString::number(empresa);
}

void TFrmFormaProcesos::cmbEmpresaChange(QObject *) {
  aplicarEmpresa();
}

// Makes the selected company the session's, logging in again only when it differs from the current
// login. After a blank request, the session was opened with company 0, so selecting a first
// company with code 3 logs in a second time for 3. Selecting the company already in use skips the
// login and just refreshes the values below.
void TFrmFormaProcesos::aplicarEmpresa() {
  const int index = cmbEmpresa->currentIndex();
  // Covers a selector with nothing selected, where currentIndex is -1.
  if (index < 0 || index >= static_cast<int>(empresas_.size()))
    return;
  const TEmpresa &empresa = empresas_[static_cast<size_t>(index)];
  // While empresaSesion_ is -1 there has been no login, so a caller can fill the selector through
  // CargarEmpresas without contacting the server.
  if (empresaSesion_ >= 0 && empresa.Codigo != empresaSesion_) {
    try {
      ingresar(empresa.Codigo);
    } catch (...) {
      // The selector goes back to the company the session still holds.
      for (size_t i = 0; i < empresas_.size(); ++i)
        if (empresas_[i].Codigo == empresaSesion_) {
          // Silences the selector while its index is put back, so listeners do not take the return
          // for a new choice. If the session's company is not in the list, as with company 0, the
          // selection stays where it was.
          const QSignalBlocker quiet(cmbEmpresa);
          cmbEmpresa->setCurrentIndex(static_cast<int>(i));
        }
      // Passed on after the selector is restored, so the creator or the guarded slot still learns
      // of the failure.
      throw;
    }
  }
  // Reached only when the login holds this company, so the application tag, the code text and the
  // dataset's record change together with the session and not ahead of it.
  Application()->Tag = empresa.Codigo;
  gStCodiEmpr = QString::number(empresa.Codigo);
  // The dataset may be closed when CargarEmpresas is called outside iniciarSesion; positioning is
  // then skipped.
  if (CdsEmpresa->Active())
    CdsEmpresa->Locate(QStringLiteral("COD_EMPR"), Variant(static_cast<int32_t>(empresa.Codigo)));
}

void TFrmFormaProcesos::CargarEmpresas(const std::vector<TEmpresa> &empresas) {
  // Entries are added in the order of empresas_, so a selector index is also an index into this
  // vector; aplicarEmpresa depends on it. Sorting or filtering one without the other would select
  // the wrong company.
  empresas_ = empresas;
  cmbEmpresa->clear();
  for (const TEmpresa &empresa : empresas_)
    cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(empresa.Codigo).arg(empresa.Nombre));
  if (empresas_.empty())
    throw Exception(QStringLiteral("El usuario %1 no tiene empresas habilitadas.").arg(gStParUsu));
  int selected = 0;
  if (const std::optional<int32_t> wanted = empresaPedida()) {
    // A requested company must be in the list: with companies 1 and 3, a request for 2 leaves -1
    // and raises the error below instead of falling back to the first. Only a blank request takes
    // index 0.
    selected = -1;
    for (size_t i = 0; i < empresas_.size(); ++i)
      if (empresas_[i].Codigo == *wanted)
        selected = static_cast<int>(i);
    if (selected < 0)
      throw Exception(QStringLiteral("La empresa %1 no está habilitada para el usuario %2.")
                          .arg(*wanted)
                          .arg(gStParUsu));
  }
  cmbEmpresa->setCurrentIndex(selected);
  // The session's company is in place at once; cmbEmpresaChange is for the user's later choices.
  aplicarEmpresa();
}

void TFrmFormaProcesos::CambiarAltura(int height) {
  resize(width(), height);
}

void TFrmFormaProcesos::CambiarTamano(int width, int height) {
  resize(width, height);
}

// Returns only the run button, so the query button and the inputs are not covered by what a caller
// disables through it.
QWidget *TFrmFormaProcesos::ControlBloqueado() const {
  return BitBtnAcepta;
}

} // namespace nm
