#pragma once

// THistorial: the screen's "Historial" tab. It lists the runs the application server recorded
// for the document in the screen's document edit (date, user, outcome, totals, size; newest
// first) and saves again, through the save dialog, the exact file of a past run. The server's
// provider DtsPNmIchis serves the logged-in company's runs only.

#include "platform/DateTime.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace nm {

class SClientDataSet;
class TRemoteProviderServer;
class TSaveDialog;

class THistorial : public QWidget {
  Q_OBJECT

public:
  // conexion: the screen's connection (not owned, may be null until the screen has one);
  // dialogo: the screen's save dialog (not owned, outlives the tab).
  THistorial(TRemoteProviderServer *conexion, TSaveDialog *dialogo, QWidget *parent = nullptr);

  // Lists the runs of the document (trimmed); an empty document lists nothing.
  void Consultar(const QString &documento);
  // The document on screen, which "Actualizar" lists (the screen's document edit); without it
  // "Actualizar" lists the last document listed.
  std::function<QString()> DocumentOnScreen;
  // Empties the list (another company, another document).
  void Limpiar();
  // Asks for a name and writes the selected run's file, checked against its SHA-256.
  void GuardarArchivo();

  // The run identifier of a listed row (0-based), empty when there is none.
  QString Ejecucion(int fila) const;
  int Filas() const;

  // Components.
  QLabel *LblHistorial = nullptr;
  QTableView *DBGrdHistorial = nullptr;
  QPushButton *BitBtnConsultar = nullptr;
  QPushButton *BitBtnGuardar = nullptr;
  SClientDataSet *QryNmIchis = nullptr;
  SClientDataSet *QryArchivo = nullptr;
  SClientDataSet *QryPartes = nullptr;

  // Cents as the screen's grid shows amounts: "1.234.567,89", with the thousands and decimal
  // separators of the format settings.
  static QString Importe(int64_t centavos);
  // The Spanish word of a stored outcome code ("EXITO" -> "Éxito").
  static QString Resultado(const QString &codigo);

private:
  void ActualizarBotones();

  QString FDocumento;
  TSaveDialog *FDialogo;
  QStandardItemModel *FModelo;
};

} // namespace nm
