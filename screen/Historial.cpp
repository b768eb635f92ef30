/*
 * Lists the recorded runs of one document in a table and writes a past run's file to disk again
 * once its hash has been checked. Three client datasets over one provider do the reading: the
 * first fills the table and is then closed, so the table's model holds the list from there on, and
 * the other two are opened when a file is saved. Each row keeps its run identifier and a has-file
 * flag on its first cell; the current selection leads to both, for enabling the save button and
 * for choosing the run to fetch. A new listing always empties the old one first.
 */
#include "screen/Historial.h"

#include "framework/data/SClientDataSet.h"
#include "framework/ui/Guard.h"
#include "framework/ui/SaveDialog.h"
#include "library/data/Statements.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/FormatSettings.h"
#include "screen/Generacion.h"

#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace nm {

namespace {

// The provider's statements, from the catalogue: [0] the document's runs, [1] the file of one
// run, [2] its pieces when the run keeps the file in pieces.
QString Sentencia(int indice) {
  const TProviderDef *p = FindProvider(QStringLiteral("DtsPNmIchis"));
  // With two statements in the catalogue, index 2 raises this message instead of reading past the
  // end of the list. The constructor asks for all three, so an incomplete catalogue stops the tab
  // from being built.
  if (!p || static_cast<int>(p->statements.size()) <= indice)
    throw Exception(QStringLiteral("El catálogo de sentencias no tiene el proveedor DtsPNmIchis"));
  return p->statements[static_cast<size_t>(indice)].CommandText();
}

// Roles of the first column's item: the run and whether it delivered a file.
constexpr int kRolEjecucion = Qt::UserRole + 1;
constexpr int kRolTieneArchivo = Qt::UserRole + 2;

// Same order as the cells that Consultar puts in a row, and as many as the model's six columns.
const QStringList kTitulos = {QStringLiteral("Fecha"),     QStringLiteral("Usuario"),
                              QStringLiteral("Resultado"), QStringLiteral("Débitos"),
                              QStringLiteral("Créditos"),  QStringLiteral("Tamaño (bytes)")};

// Builds a closed dataset with its single string parameter already declared, so that later code
// only has to set the value by name and open it.
SClientDataSet *Consulta(QObject *owner, const char *nombre, TRemoteProviderServer *conexion,
                         const QString &sql, const char *parametro) {
  auto *q = new SClientDataSet(owner);
  q->SetName(QString::fromLatin1(nombre));
  q->SetRemoteServer(conexion);
  q->SetProviderName(QStringLiteral("DtsPNmIchis"));
  q->SetCommandText(sql);
  q->Params().CreateParam(TFieldType::ftString, QString::fromLatin1(parametro),
                          TParamType::ptInput);
  return q;
}

// Null counts as 0. It also reads the file size, which is a plain whole number and not an amount.
int64_t Centavos(const TField &campo) {
  return campo.IsNull() ? 0 : campo.Value().AsInt64();
}

// The cell has no owner until appendRow hands it to the model, which then deletes it with its row.
QStandardItem *Celda(const QString &texto, Qt::Alignment alineacion = Qt::AlignLeft) {
  auto *item = new QStandardItem(texto);
  item->setEditable(false);
  item->setTextAlignment(alineacion | Qt::AlignVCenter);
  return item;
}

} // namespace

THistorial::THistorial(TRemoteProviderServer *conexion, TSaveDialog *dialogo, QWidget *parent)
    : QWidget(parent), FDialogo(dialogo), FModelo(new QStandardItemModel(0, 6, this)) {
  setObjectName(QStringLiteral("TbsHistorial"));
  QryNmIchis = Consulta(this, "QryNmIchis", conexion, Sentencia(0), "P_NRO_DOCU");
  QryArchivo = Consulta(this, "QryArchivo", conexion, Sentencia(1), "P_RMT_EJEC");
  QryPartes = Consulta(this, "QryPartes", conexion, Sentencia(2), "P_RMT_EJEC");

  auto *lay = new QVBoxLayout(this);
  LblHistorial = new QLabel(this);
  LblHistorial->setObjectName(QStringLiteral("LblHistorial"));
  lay->addWidget(LblHistorial);
  DBGrdHistorial = new QTableView(this);
  DBGrdHistorial->setObjectName(QStringLiteral("DBGrdHistorial"));
  FModelo->setHorizontalHeaderLabels(kTitulos);
  DBGrdHistorial->setModel(FModelo);
  DBGrdHistorial->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrdHistorial->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrdHistorial->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrdHistorial->horizontalHeader()->setStretchLastSection(true);
  lay->addWidget(DBGrdHistorial, 1);
  auto *botones = new QHBoxLayout;
  BitBtnConsultar = new QPushButton(QStringLiteral("Ac&tualizar"), this);
  BitBtnConsultar->setObjectName(QStringLiteral("BitBtnConsultar"));
  BitBtnGuardar = new QPushButton(QStringLiteral("&Guardar archivo..."), this);
  BitBtnGuardar->setObjectName(QStringLiteral("BitBtnGuardar"));
  botones->addWidget(BitBtnConsultar);
  botones->addWidget(BitBtnGuardar);
  botones->addStretch(1);
  lay->addLayout(botones);

  // The document is asked for at each click, so DocumentOnScreen may be assigned after
  // construction.
  connect(BitBtnConsultar, &QPushButton::clicked, this,
          Guarded([this] { Consultar(DocumentOnScreen ? DocumentOnScreen() : FDocumento); }));
  connect(BitBtnGuardar, &QPushButton::clicked, this, Guarded([this] { GuardarArchivo(); }));
  // The view gets its selection model from setModel, so this connection has to come after that
  // call; replacing the model later would leave it attached to the old selection.
  connect(DBGrdHistorial->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ActualizarBotones(); });
  // Needs the label, the model and the save button in place. With no row selected yet, it also
  // leaves the save button disabled.
  Limpiar();
}

QString THistorial::Importe(int64_t centavos) {
  // From the whole cents, so no amount is ever rounded on the way to its text.
  const uint64_t absoluto =
      centavos < 0 ? 0 - static_cast<uint64_t>(centavos) : static_cast<uint64_t>(centavos);
  const TFormatSettings &ajustes = FormatSettings();
  QString enteros = QString::number(absoluto / 100);
  // Separators go in from the right, so the positions still to come do not shift: 123456789 cents
  // give "1234567", then "1234.567" at 4 and "1.234.567" at 1; the next position, -2, ends the
  // loop.
  for (qsizetype i = enteros.size() - 3; i > 0; i -= 3)
    enteros.insert(i, ajustes.ThousandSeparator);
  // The sign is added apart because the whole part can lose it: -5 cents have 0 units and 5 cents,
  // shown as "-0,05". The cents are padded to two digits.
  return QStringLiteral("%1%2%3%4")
      .arg(centavos < 0 ? QStringLiteral("-") : QString(), enteros)
      .arg(ajustes.DecimalSeparator)
      .arg(absoluto % 100, 2, 10, QChar(u'0'));
}

// A code outside the table is shown trimmed, as stored, so an unknown outcome stays visible. The
// match is case-sensitive.
QString THistorial::Resultado(const QString &codigo) {
  static const std::pair<const char *, const char *> kNombres[] = {{"EXITO", "Éxito"},
                                                                   {"AVISOS", "Avisos"},
                                                                   {"ERRORES", "Errores"},
                                                                   {"CANCELADA", "Cancelada"},
                                                                   {"FALLIDA", "Fallida"}};
  for (const auto &[clave, nombre] : kNombres)
    if (codigo.trimmed() == QLatin1String(clave))
      return QString::fromUtf8(nombre);
  return codigo.trimmed();
}

void THistorial::Limpiar() {
  // Removing the rows keeps the column titles, which clearing the whole model would drop.
  FModelo->removeRows(0, FModelo->rowCount());
  QryNmIchis->Close();
  LblHistorial->setText(QStringLiteral("Ejecuciones registradas del documento: indique el "
                                       "número de documento y pulse Actualizar."));
  ActualizarBotones();
}

void THistorial::Consultar(const QString &documento) {
  // Remembered before the query runs, so that a failed one can be repeated with "Actualizar"; the
  // list then stays empty.
  FDocumento = documento.trimmed();
  Limpiar();
  if (FDocumento.isEmpty())
    return;
  QryNmIchis->ParamByName(QStringLiteral("P_NRO_DOCU")).SetAsString(FDocumento);
  QryNmIchis->Open();
  for (QryNmIchis->First(); !QryNmIchis->Eof(); QryNmIchis->Next()) {
    const auto campo = [this](const char *nombre) -> TField & {
      return QryNmIchis->FieldByName(QString::fromLatin1(nombre));
    };
    // The file's totals when it was built; the movements' otherwise.
    const bool conControl = !campo("DEB_RCTL").IsNull();
    // DEB_RCTL alone decides the source of both totals, so debits and credits never come from
    // different ones.
    const int64_t debitos = Centavos(campo(conControl ? "DEB_RCTL" : "DEB_MOVI"));
    const int64_t creditos = Centavos(campo(conControl ? "CRE_RCTL" : "CRE_MOVI"));
    // Null means no file; a size of 0 still counts as a file and is shown as "0".
    const bool tieneArchivo = !campo("TAM_ARCH").IsNull();
    QList<QStandardItem *> fila{
        Celda(DateTimeToStr(campo("FEC_COMI").AsDateTime())),
        Celda(campo("COD_USUA").AsString().trimmed()),
        Celda(Resultado(campo("RES_EJEC").AsString())),
        Celda(Importe(debitos), Qt::AlignRight),
        Celda(Importe(creditos), Qt::AlignRight),
        Celda(tieneArchivo ? QString::number(Centavos(campo("TAM_ARCH"))) : QStringLiteral("-"),
              Qt::AlignRight)};
    fila.front()->setData(campo("RMT_EJEC").AsString().trimmed(), kRolEjecucion);
    fila.front()->setData(tieneArchivo, kRolTieneArchivo);
    FModelo->appendRow(fila);
  }
  LblHistorial->setText(QStringLiteral("Ejecuciones registradas del documento %1: %2")
                            .arg(FDocumento)
                            .arg(FModelo->rowCount()));
  QryNmIchis->Close();
  DBGrdHistorial->resizeColumnsToContents();
  if (FModelo->rowCount() > 0)
    DBGrdHistorial->selectRow(0);
  ActualizarBotones();
}

int THistorial::Filas() const {
  return FModelo->rowCount();
}

QString THistorial::Ejecucion(int fila) const {
  // The model gives null for a row outside the list, hence the empty identifier.
  const QStandardItem *item = FModelo->item(fila, 0);
  return item ? item->data(kRolEjecucion).toString() : QString();
}

void THistorial::ActualizarBotones() {
  const QModelIndexList filas = DBGrdHistorial->selectionModel()->selectedRows();
  const QStandardItem *item = filas.isEmpty() ? nullptr : FModelo->item(filas.front().row(), 0);
  BitBtnGuardar->setEnabled(item && item->data(kRolTieneArchivo).toBool());
}

// The whole file is fetched and verified before the dialog opens, so the clerk is not asked for a
// name when there is nothing valid to write.
void THistorial::GuardarArchivo() {
  const QModelIndexList filas = DBGrdHistorial->selectionModel()->selectedRows();
  if (filas.isEmpty())
    throw Exception(QStringLiteral("Seleccione la ejecución cuyo archivo desea guardar."));
  const QString ejecucion = Ejecucion(filas.front().row());
  // An error between Open and Close in an earlier attempt can leave the dataset open with another
  // run's row.
  QryArchivo->Close();
  QryArchivo->ParamByName(QStringLiteral("P_RMT_EJEC")).SetAsString(ejecucion);
  QryArchivo->Open();
  // Asked again of the server, whose answer counts here rather than the flag stored when the list
  // was filled.
  if (QryArchivo->IsEmpty() || QryArchivo->FieldByName(QStringLiteral("TAM_ARCH")).IsNull()) {
    QryArchivo->Close();
    throw Exception(QStringLiteral("La ejecución %1 no entregó archivo.").arg(ejecucion));
  }
  TField &enFila = QryArchivo->FieldByName(QStringLiteral("BYT_ARCH"));
  QByteArray bytes;
  // The file is either whole in this field or, when the field is null, in pieces joined in the
  // order the statement returns them; a different order would fail the hash check below.
  if (!enFila.IsNull()) {
    bytes = enFila.AsBytes();
  } else {
    QryPartes->Close();
    QryPartes->ParamByName(QStringLiteral("P_RMT_EJEC")).SetAsString(ejecucion);
    QryPartes->Open();
    for (QryPartes->First(); !QryPartes->Eof(); QryPartes->Next())
      bytes += QryPartes->FieldByName(QStringLiteral("BYT_PART")).AsBytes();
    QryPartes->Close();
  }
  // Compared as text with the output of toHex, which uses lowercase digits, so the stored hash
  // must be lowercase too. It and the name are read before the dataset closes.
  const QString sha = QryArchivo->FieldByName(QStringLiteral("SHA_ARCH")).AsString().trimmed();
  const QString nombre = QryArchivo->FieldByName(QStringLiteral("NOM_ARCH")).AsString();
  QryArchivo->Close();
  // What the server kept is what the clerk gets, or nothing.
  if (QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) !=
      sha)
    throw Exception(QStringLiteral("El archivo de la ejecución %1 no coincide con su SHA-256 "
                                   "registrado; no se guarda.")
                        .arg(ejecucion));
  // The dialog belongs to the screen, so its name, extension and filter are set anew for each
  // save.
  FDialogo->FileName = generation::ProposedName(nombre);
  FDialogo->DefaultExt = QStringLiteral(".txt");
  FDialogo->Filter = QStringLiteral("Archivo de Texto (*.txt)|*.txt");
  if (FDialogo->Execute(window()))
    generation::GrabarArchivo(bytes, FDialogo->FileName);
}

} // namespace nm
