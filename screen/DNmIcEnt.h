#pragma once

// TDtmNmIcEnt: the screen's data module, the remote queries of the accounting-interface screen.
// QryNmIcEnt reads the movements of a document in a date range (the preview); QryGnEmpre and
// QryNmParco are refreshed on a company change; the other five are declared for the interface's
// lookup tables and never opened here. One instance lives from load to unload; it is created
// before the screen, which then binds its connection and its count label (EnlazarPantalla).

#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"
#include "screen/ConsultasNmIcEnt.h"

#include <QLabel>
#include <QObject>
#include <QPointer>

namespace nm {

class TDtmNmIcEnt : public QObject {
  Q_OBJECT

public:
  explicit TDtmNmIcEnt(QObject *owner = nullptr);
  ~TDtmNmIcEnt() override;

  // Every query's remote server; the label the count events rewrite (may be freed first: the
  // module frees the screen before this data module).
  void EnlazarPantalla(TRemoteProviderServer *conexion, QLabel *lblNroRegistros);

  void QryNmIcEntAfterOpen(TDataSet &dataSet);
  void QryNmIcEntAfterClose(TDataSet &dataSet);

  // Owned by this module (Qt children).
  SClientDataSet *QryNmIcEnt;
  TDataSource *DtsNmIcEnt;
  SClientDataSet *QryAgrupado;
  SClientDataSet *QryNmNcmco;
  SClientDataSet *QryNmNcrco;
  SClientDataSet *QryNmNcipr;
  SClientDataSet *QryGnEmpre;
  SClientDataSet *QryNmBepro;
  SClientDataSet *QryNmParco;

  // Caption of the count label for an open preview of `registros` rows, and once it is closed.
  static QString TextoRegistros(int registros);
  static const QString kTextoCerrada;

private:
  SClientDataSet *Crear(const nmicent::TConsultaDef &def);

  QPointer<QLabel> FLblNroRegistros;
};

// The module's single instance, while it exists.
extern TDtmNmIcEnt *DtmNmIcEnt;

} // namespace nm
