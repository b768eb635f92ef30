#pragma once

// The remote queries of the accounting-interface screen, as data: provider, SQL lines,
// parameters and fields with their types and display labels. TDtmNmIcEnt builds its client
// datasets from these.

#include <QString>
#include <QStringList>

#include <vector>

namespace nm::nmicent {

enum class TTipoDato { Smallint, Integer, Float, DateTime, FixedString, String };

struct TParamDef {
  QString Nombre;
  TTipoDato Tipo;
};

struct TCampoDef {
  QString Nombre;
  TTipoDato Tipo;
  // Characters of a fixed-length text; 0 otherwise.
  int Tamano = 0;
  // Empty: the field's name is its label.
  QString Etiqueta;
};

struct TConsultaDef {
  QString Nombre;
  QString Proveedor;
  QStringList Sql;
  std::vector<TParamDef> Params;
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

// All of them, the preview first.
std::vector<const TConsultaDef *> ConsultasNmIcEnt();

} // namespace nm::nmicent
