#include "framework/ui/UGnProce.h"

#include "framework/ui/Guard.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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
  heading->addWidget(LblTitulo, 1);
  LblEmpresa = new QLabel(QStringLiteral("&Empresa:"), PnlEncabezado);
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

  connect(cmbEmpresa, &QComboBox::activated, this,
          Guarded([this] { cmbEmpresaChange(cmbEmpresa); }));
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

void TFrmFormaProcesos::changeEvent(QEvent *event) {
  if (event->type() == QEvent::WindowTitleChange)
    LblTitulo->setText(windowTitle());
  QWidget::changeEvent(event);
}

void TFrmFormaProcesos::FormCreate(QObject *) {
  LblTitulo->setText(windowTitle());
  // The session's own values, from what the host handed over.
  gStCodiUsua = gStParUsu;
  gStPassUsua = gStParPas;
  gStCodiEmpr = gStParEmp;
  Application()->SetTitle(windowTitle());
}

void TFrmFormaProcesos::cmbEmpresaChange(QObject *) {
  const int index = cmbEmpresa->currentIndex();
  if (index < 0 || index >= static_cast<int>(empresas_.size()))
    return;
  const TEmpresa &empresa = empresas_[static_cast<size_t>(index)];
  Application()->Tag = empresa.Codigo;
  gStCodiEmpr = QString::number(empresa.Codigo);
}

void TFrmFormaProcesos::CargarEmpresas(const std::vector<TEmpresa> &empresas) {
  empresas_ = empresas;
  cmbEmpresa->clear();
  for (const TEmpresa &empresa : empresas_)
    cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(empresa.Codigo).arg(empresa.Nombre));
  if (empresas_.empty())
    throw Exception(QStringLiteral("El usuario %1 no tiene empresas habilitadas.").arg(gStParUsu));
  int selected = 0;
  if (!gStParEmp.trimmed().isEmpty()) {
    const int32_t wanted = StrToInt(gStParEmp);
    selected = -1;
    for (size_t i = 0; i < empresas_.size(); ++i)
      if (empresas_[i].Codigo == wanted)
        selected = static_cast<int>(i);
    if (selected < 0)
      throw Exception(QStringLiteral("La empresa %1 no está habilitada para el usuario %2.")
                          .arg(gStParEmp, gStParUsu));
  }
  cmbEmpresa->setCurrentIndex(selected);
  cmbEmpresaChange(cmbEmpresa);
}

void TFrmFormaProcesos::CambiarAltura(int height) {
  resize(width(), height);
}

void TFrmFormaProcesos::CambiarTamano(int width, int height) {
  resize(width, height);
}

QWidget *TFrmFormaProcesos::ControlBloqueado() const {
  return BitBtnAcepta;
}

} // namespace nm
