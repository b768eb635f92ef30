// XML data packets arrive from other programs (the error report copies them): a malformed one is
// refused with the data layer's error; a good one survives writing and reading back.

#include "framework/data/DataPacket.h"
#include "platform/Exception.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString xml = FuzzText(data, size).left(65536);
  nm::TDataPacket packet;
  try {
    packet = nm::DataPacketFromXml(xml);
  } catch (const nm::Exception &) {
    return 0;
  }
  // What was read must be written and read again to the same shape.
  const nm::TDataPacket again = nm::DataPacketFromXml(nm::DataPacketToXml(packet));
  if (again.defs.Count() != packet.defs.Count() || again.rows.size() != packet.rows.size())
    std::abort();
  return 0;
}
