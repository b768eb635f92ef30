#pragma once

// The library connection's session settings per dialect, and the two readers of the suite
// settings file (C:\Nivara\Version\Textos.ini, found under the suite root).

#include "framework/data/SDatabase.h"
#include "platform/DateTime.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace nm::data {

// Statements run after every connect: SQL Server gets "SET NOCOUNT OFF" and "SET DATEFORMAT dmy",
// Oracle "ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'", any other driver none. The driver
// name is compared upper-cased.
QStringList SentenciasSesion(const QString &driverName);

// Runs them on the connection, in order; the first that fails raises the database's error.
void AplicarSentenciasSesion(SDatabase &db);

// The SQL Server version of the settings file ([VERSION] MSSQL); 65 when the file, the entry or a
// valid integer is missing.
int16_t VersionMSSQL();

// The date-time formatted with the server pattern of the settings file ([FormatoFechaServidor]
// Formato); Exception «No se ha configurado un formato para fecha de servidor» without one.
QString FechaServidor(TDateTime pDTFecha);

} // namespace nm::data
