/*
 * Describes the importable tables as constant data and answers questions about them. FindKind
 * turns the command-line word into a KindDef, ColumnIndex turns a header name into a position in
 * that kind, and KindsHelp writes the help from the same arrays, so the help follows a change of
 * columns by itself. The importer converts, checks and writes rows by these column positions, so
 * the order of the columns is part of the contract and not just presentation.
 */
#include "appserver/import/ImportKinds.h"

#include <array>

namespace nm::import {

namespace {

using T = ColumnType;

// COD_EMPR first and the audit columns last in every kind: the import fills the company and, when
// the file leaves them out, the moment of the import and the active state.
#define NM_COMPANY_COLUMN                                                                          \
  ColumnDef {                                                                                      \
    "COD_EMPR", T::SmallInt, 0, false, nullptr, "empresa; si se da, debe ser la de --company"      \
  }
// ACT_HORA and ACT_ESTA must stay the last two, in this order: RowReader::Row fills the last but
// one cell with the moment and the last with A, by position. ACT_USUA has no such default and
// stays null when the file leaves it out.
#define NM_AUDIT_COLUMNS                                                                           \
  ColumnDef{"ACT_USUA", T::Text, 8, false, nullptr, "usuario que registró la fila"},               \
      ColumnDef{"ACT_HORA", T::Timestamp,                                                          \
                0,          false,                                                                 \
                nullptr,    "momento del registro (por omisión, el de la importación)"},           \
      ColumnDef {                                                                                  \
    "ACT_ESTA", T::Text, 1, false, nullptr, "estado (por omisión A)"                              \
  }

// The importer reaches some of these by fixed index (kMovDocument = 1, kMovCont = 2, kMovProcess =
// 3, kMovNature = 7, kMovCostCentre = 8, kMovValue = 11). A column inserted or moved here needs
// those constants changed with it, or the checks would look at the wrong cells.
const std::array kMovementColumns{
    NM_COMPANY_COLUMN,
    ColumnDef{"NRO_DOCU", T::Text, 20, true, nullptr, "documento de nómina"},
    ColumnDef{"COD_CONT", T::SmallInt, 0, true, nullptr,
              "contabilización (debe tener cuentas en NM_NCMCO)"},
    ColumnDef{"COD_IPRO", T::SmallInt, 0, true, nullptr, "proceso (debe estar en NM_NCIPR)"},
    ColumnDef{"FEC_PROC", T::Timestamp, 0, true, nullptr, "fecha del movimiento"},
    ColumnDef{"COD_CUEN", T::Text, 30, true, nullptr, "cuenta contable"},
    ColumnDef{"TIP_CONT", T::Text, 1, false, nullptr, "tipo de contabilización (una letra)"},
    ColumnDef{"NAT_TRAN", T::Choice, 1, true, "DC", "naturaleza: D (débito) o C (crédito)"},
    ColumnDef{"COD_CCOS", T::SmallInt, 0, false, nullptr,
              "centro de costos (debe estar en NM_NCRCO para la contabilización; 0 o vacío: "
              "ninguno)"},
    ColumnDef{"COD_TERC", T::Amount, 0, false, nullptr, "tercero (número)"},
    ColumnDef{"CAM_RELA", T::Text, 20, false, nullptr, "campo relacionado"},
    ColumnDef{"VAL_TRAN", T::Amount, 0, true, nullptr, "valor"},
    NM_AUDIT_COLUMNS};

// A Choice column needs at least two letters in its list, as "SN" has: the fault message for a
// wrong value quotes the first two.
const std::array kAccountColumns{
    NM_COMPANY_COLUMN, ColumnDef{"COD_CONT", T::SmallInt, 0, true, nullptr, "contabilización"},
    ColumnDef{"COD_CUEN", T::Text, 30, true, nullptr, "cuenta contable"},
    ColumnDef{"MAN_CCOS", T::Choice, 1, false, "SN",
              "S si un movimiento en la cuenta exige centro de costos, N si no"},
    NM_AUDIT_COLUMNS};

const std::array kCostCentreColumns{
    NM_COMPANY_COLUMN, ColumnDef{"COD_CONT", T::SmallInt, 0, true, nullptr, "contabilización"},
    ColumnDef{"COD_CCOS", T::SmallInt, 0, true, nullptr, "centro de costos"},
    ColumnDef{"COD_CREL", T::Text, 30, false, nullptr,
              "cuenta relacionada que llevan los registros de detalle"},
    NM_AUDIT_COLUMNS};

const std::array kProcessColumns{
    NM_COMPANY_COLUMN, ColumnDef{"COD_IPRO", T::SmallInt, 0, true, nullptr, "proceso"},
    ColumnDef{"NOM_IPRO", T::Text, 40, false, nullptr, "nombre del proceso"}, NM_AUDIT_COLUMNS};

#undef NM_COMPANY_COLUMN
#undef NM_AUDIT_COLUMNS

// Positions in the column arrays above: 1 and 2 are COD_CONT and COD_CUEN for accounts, COD_CONT
// and COD_CCOS for cost centres. Position 0, the company, is left out because the queries on keys
// add COD_EMPR themselves.
constexpr std::array kAccountKey{1, 2};
constexpr std::array kCostCentreKey{1, 2};
constexpr std::array kProcessKey{1};

// The entries hold spans over the arrays above, not copies, so those arrays must have static
// storage. The examples use «;» as separator, which is what lets the amount 1500000,00 carry a
// decimal comma without quotes.
const std::array kKinds{
    KindDef{ImportKind::Accounts, "accounts", "NM_NCMCO", "cuentas de cada contabilización",
            kAccountColumns, kAccountKey, "COD_CONT;COD_CUEN;MAN_CCOS", "1;510506;S"},
    KindDef{ImportKind::CostCentres, "cost-centres", "NM_NCRCO",
            "centros de costos y su cuenta relacionada", kCostCentreColumns, kCostCentreKey,
            "COD_CONT;COD_CCOS;COD_CREL", "1;100;250595"},
    KindDef{ImportKind::Processes, "processes", "NM_NCIPR", "procesos de nómina", kProcessColumns,
            kProcessKey, "COD_IPRO;NOM_IPRO", "1;Nómina quincenal"},
    KindDef{ImportKind::Movements,
            "movements",
            "NM_NCMOV",
            "movimientos contables de nómina",
            kMovementColumns,
            {},
            "NRO_DOCU;COD_CONT;COD_IPRO;FEC_PROC;COD_CUEN;TIP_CONT;NAT_TRAN;COD_CCOS;COD_TERC;"
            "CAM_RELA;VAL_TRAN",
            "5001;1;1;15/01/2027;510506;N;D;100;79111222;;1500000,00"},
};

// Gives nullptr for Text and Choice, whose wording depends on the column and is completed by
// KindsHelp.
const char *TypeText(const ColumnDef &c) {
  switch (c.type) {
  case T::SmallInt:
    return "entero de -32768 a 32767";
  case T::Amount:
    return "número con punto decimal (o coma decimal si el separador es «;»), sin separadores "
           "de miles";
  case T::Timestamp:
    return "fecha AAAA-MM-DD o DD/MM/AAAA, con hora hh:mm[:ss] opcional";
  case T::Text:
  case T::Choice:
    break;
  }
  return nullptr;
}

} // namespace

std::span<const KindDef> Kinds() {
  return kKinds;
}

// The comparison is exact, so "Accounts" finds nothing. The pointer is to a static entry and needs
// no release; nullptr means an unknown kind.
const KindDef *FindKind(const QString &name) {
  for (const KindDef &k : kKinds)
    if (name == QLatin1String(k.name))
      return &k;
  return nullptr;
}

std::optional<int> ColumnIndex(const KindDef &kind, const QString &upperName) {
  for (size_t i = 0; i < kind.columns.size(); ++i)
    if (upperName == QLatin1String(kind.columns[i].name))
      return static_cast<int>(i);
  return std::nullopt;
}

QString KindsHelp() {
  QString help = QStringLiteral(
      "Importa un archivo CSV, como lo guarda una hoja de cálculo, en la tabla de la CLASE:\n"
      "la primera línea nombra las columnas (en mayúsculas o minúsculas); el separador es «,» o\n"
      "«;», según el encabezado; el texto va en UTF-8 (con o sin BOM) o en Windows-1252; los\n"
      "campos pueden ir entre comillas, con separadores, comillas dobladas y saltos de línea\n"
      "dentro. Se comprueban todas las filas antes de escribir; si alguna falla no se escribe\n"
      "nada. Todo el archivo se escribe en una sola transacción.\n\n"
      "Las columnas obligatorias se marcan con *; COD_EMPR puede omitirse.\n");
  for (const KindDef &k : kKinds) {
    // Names and tables are plain ASCII, but the descriptions have accents and must be read as
    // UTF-8 to come out right.
    help += QStringLiteral("\n%1 (%2, %3):\n")
                .arg(QLatin1String(k.name), QLatin1String(k.table), QString::fromUtf8(k.what));
    for (const ColumnDef &c : k.columns) {
      QString type;
      if (const char *t = TypeText(c))
        type = QString::fromUtf8(t);
      else if (c.type == T::Choice)
        type = QStringLiteral("una letra");
      else if (c.length == 1)
        type = QStringLiteral("un carácter");
      else
        type = QStringLiteral("texto de hasta %1 caracteres").arg(c.length);
      // For NRO_DOCU this gives "  NRO_DOCU* documento de nómina; texto de hasta 20 caracteres";
      // an optional column has a blank in place of the asterisk, so the marks take the same width.
      help +=
          QStringLiteral("  %1%2 %3; %4\n")
              .arg(QLatin1String(c.name), c.required ? QStringLiteral("*") : QStringLiteral(" "),
                   QString::fromUtf8(c.meaning), type);
    }
    help += QStringLiteral("  Ejemplo:\n    %1\n    %2\n")
                .arg(QString::fromUtf8(k.exampleHeader), QString::fromUtf8(k.exampleLine));
  }
  help += QStringLiteral(
      "\nLos movimientos de un documento que ya tiene movimientos de la empresa, y los parámetros\n"
      "cuya clave ya existe, se rechazan salvo con --replace, que los reemplaza en la misma\n"
      "transacción. Importe los parámetros antes que los movimientos que los usan.");
  return help;
}

} // namespace nm::import
