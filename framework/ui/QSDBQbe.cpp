/*
 * Turns a click into a fresh run of the dataset's query. The click reaches Ejecutar through
 * Guarded, so its exceptions are displayed, while code calling Ejecutar directly receives them.
 */
#include "framework/ui/QSDBQbe.h"

#include "framework/ui/Guard.h"
#include "platform/Exception.h"

namespace nm {

TQSDBQbe::TQSDBQbe(QWidget *parent) : QPushButton(parent) {
  setText(QStringLiteral("&Consultar"));
  setToolTip(QStringLiteral("Consultar los registros con los datos ingresados"));
  connect(this, &QPushButton::clicked, this, Guarded([this] { Ejecutar(); }));
}

void TQSDBQbe::Ejecutar() {
  // reopen_ is empty until SetDataset receives a dataset, and again after it receives null.
  if (!reopen_)
    throw Exception(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
  if (OnSetupParametros)
    OnSetupParametros();
  reopen_();
}

} // namespace nm
