/*
 * Creates the screen's client datasets from their definitions and keeps the record-count label in
 * step with the preview. The constructor builds the datasets and hooks the preview's open and
 * close events; EnlazarPantalla later supplies the connection and the label. From then on, opening
 * QryNmIcEnt sets the field labels and writes the row count, and closing it restores the closed
 * caption.
 */
#include "screen/DNmIcEnt.h"

namespace nm {

TDtmNmIcEnt *DtmNmIcEnt = nullptr;

// The trailing space sets this apart from TextoRegistros(0), which ends at the digit.
const QString TDtmNmIcEnt::kTextoCerrada = QStringLiteral("Nro. Registros: 0 ");

TDtmNmIcEnt::TDtmNmIcEnt(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("DtmNmIcEnt"));
  QryNmIcEnt = Crear(nmicent::ConsultaNmIcEnt());
  QryAgrupado = Crear(nmicent::ConsultaAgrupado());
  QryNmNcmco = Crear(nmicent::ConsultaNmNcmco());
  QryNmNcrco = Crear(nmicent::ConsultaNmNcrco());
  QryNmNcipr = Crear(nmicent::ConsultaNmNcipr());
  QryGnEmpre = Crear(nmicent::ConsultaGnEmpre());
  QryNmBepro = Crear(nmicent::ConsultaNmBepro());
  QryNmParco = Crear(nmicent::ConsultaNmParco());

  DtsNmIcEnt = new TDataSource(this);
  DtsNmIcEnt->setObjectName(QStringLiteral("DtsNmIcEnt"));
  DtsNmIcEnt->SetDataSet(QryNmIcEnt);

  QryNmIcEnt->AfterOpen = [this](TDataSet &ds) {
    // Display labels belong to the fields, which each Open builds afresh from the definitions.
    for (const auto &c : nmicent::ConsultaNmIcEnt().Campos)
      if (TField *f = ds.FindField(c.Nombre))
        f->SetDisplayLabel(c.Etiqueta);
    QryNmIcEntAfterOpen(ds);
  };
  QryNmIcEnt->AfterClose = [this](TDataSet &ds) { QryNmIcEntAfterClose(ds); };

  // The first instance claims the global; a later one leaves it alone, and the destructor clears
  // it only for the instance that holds it.
  if (!DtmNmIcEnt)
    DtmNmIcEnt = this;
}

// The datasets are Qt children, deleted by the QObject base after this class's own members,
// FLblNroRegistros among them, are gone.
TDtmNmIcEnt::~TDtmNmIcEnt() {
  // Closing while being destroyed must not reach back into this object.
  QryNmIcEnt->AfterOpen = nullptr;
  QryNmIcEnt->AfterClose = nullptr;
  if (DtmNmIcEnt == this)
    DtmNmIcEnt = nullptr;
}

// The lines "A" and "B" become "A\r\nB\r\n". The dataset is parented to this module, so callers
// must not delete it.
SClientDataSet *TDtmNmIcEnt::Crear(const nmicent::TConsultaDef &def) {
  auto *qry = new SClientDataSet(this);
  qry->SetName(def.Nombre);
  qry->SetProviderName(def.Proveedor);
  // The statement's text as its lines, each ended by a line break.
  qry->SetCommandText(def.Sql.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
  qry->Company = 0;
  qry->SAuditFields = false;
  for (const auto &p : def.Params)
    qry->Params().CreateParam(p.Tipo, p.Nombre, TParamType::ptInput);
  for (const auto &c : def.Campos)
    qry->FieldDefs().Add(c.Nombre, c.Tipo, c.Tamano);
  return qry;
}

void TDtmNmIcEnt::EnlazarPantalla(TRemoteProviderServer *conexion, QLabel *lblNroRegistros) {
  for (SClientDataSet *qry : {QryNmIcEnt, QryAgrupado, QryNmNcmco, QryNmNcrco, QryNmNcipr,
                              QryGnEmpre, QryNmBepro, QryNmParco})
    qry->SetRemoteServer(conexion);
  // Binding does not write the caption; it changes at the next open or close of the preview.
  FLblNroRegistros = lblNroRegistros;
}

QString TDtmNmIcEnt::TextoRegistros(int registros) {
  return QStringLiteral("Nro. Registros: ") + QString::number(registros);
}

void TDtmNmIcEnt::QryNmIcEntAfterOpen(TDataSet &dataSet) {
  // The pointer is null before EnlazarPantalla and again once the label is destroyed, so the count
  // is then skipped.
  if (FLblNroRegistros)
    FLblNroRegistros->setText(TextoRegistros(dataSet.RecordCount()));
}

void TDtmNmIcEnt::QryNmIcEntAfterClose(TDataSet &) {
  if (FLblNroRegistros)
    FLblNroRegistros->setText(kTextoCerrada);
}

} // namespace nm
