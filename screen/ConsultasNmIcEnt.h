#pragma once

// The remote queries of the accounting-interface screen: each a client dataset over one of the
// application server's providers, with the statement, parameters and fields the catalogue
// (library/data/Statements.h) gives that provider, and the screen's display labels. TDtmNmIcEnt
// builds its client datasets from these.

#include "framework/data/FieldTypes.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace nm::nmicent {

struct TParametroDef {
  QString Nombre;
  TFieldType Tipo;
};

struct TCampoDef {
  QString Nombre;
  TFieldType Tipo;
  // Characters of a fixed-length text; 0 otherwise.
  int Tamano = 0;
  // Empty: the field's name is its label.
  QString Etiqueta;
};

struct TConsultaDef {
  QString Nombre;
  QString Proveedor;
  QStringList Sql;
  // The parameters the screen sends (those the server fills from the login are left out).
  std::vector<TParametroDef> Params;
  std::vector<TCampoDef> Campos;
};

// The movements of a document in a date range: the screen's preview.
const TConsultaDef &ConsultaNmIcEnt();
const TConsultaDef &ConsultaGnEmpre();
const TConsultaDef &ConsultaNmParco();
// Lookup queries the generation's checks use on the server; the screen only declares them.
const TConsultaDef &ConsultaAgrupado();
const TConsultaDef &ConsultaNmNcmco();
const TConsultaDef &ConsultaNmNcrco();
const TConsultaDef &ConsultaNmNcipr();
const TConsultaDef &ConsultaNmBepro();

} // namespace nm::nmicent
