#pragma once

// XML data packets: field definitions and rows of a dataset in the suite's client-dataset XML
// form (DATAPACKET / METADATA / FIELDS / ROWDATA / ROW, one attribute per non-null value).

#include "framework/data/Field.h"
#include "framework/data/RemoteProvider.h"

#include <QString>

#include <vector>

namespace nm {

struct TDataPacket {
  TFieldDefs defs;
  std::vector<TRow> rows;
};

QString DataPacketToXml(const TDataPacket &packet);
// EDatabaseError «Paquete de datos no válido: <reason>» for a malformed packet.
TDataPacket DataPacketFromXml(const QString &xml);

} // namespace nm
