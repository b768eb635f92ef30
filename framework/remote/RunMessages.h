#pragma once

// The messages of a run and of the login, typed, as both ends build and read them. On the wire
// each stays the variant array the suite's automation passes (element order below, index 0
// first); a malformed one raises EInvalidRunMessage with the reason, which the server answers as
// an invalid request.

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Variant.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace nm {

class EInvalidRunMessage : public Exception {
public:
  using Exception::Exception;
};

// Generic "Procesar": {"Procesar", session, run id, preview SQL, first date, last date,
// document, false}. The run id is a braced GUID.
struct ProcesarRequest {
  int32_t sessionId = 0;
  QString runId;
  QString sql;
  TDateTime firstDate = 0;
  TDateTime lastDate = 0;
  QString document;

  Variant ToVariant() const;
  static ProcesarRequest FromVariant(const Variant &request);
};

// Its reply: {"Procesar", warnings, suggested file name, file bytes, details written, movements
// read, faults}.
struct ProcesarReply {
  int32_t warnings = 0;
  QString fileName;
  QByteArray bytes;
  int32_t detailsWritten = 0;
  int32_t movementsRead = 0;
  int32_t faults = 0;

  // The bytes are shared with the variant, not copied.
  Variant ToVariant() const;
  static ProcesarReply FromVariant(const Variant &reply);
};

// Generic "Progreso": {"Progreso", company, session, program, user, run id}.
struct ProgresoRequest {
  int32_t company = 0;
  int32_t sessionId = 0;
  QString program;
  QString user;
  QString runId;

  Variant ToVariant() const;
  static ProgresoRequest FromVariant(const Variant &request);
};

// Its reply: {"Progreso", step, details written, movements read, movements total, faults,
// warnings}.
struct ProgresoReply {
  QString step;
  int32_t detailsWritten = 0;
  int32_t movementsRead = 0;
  int32_t movementsTotal = 0;
  int32_t faults = 0;
  int32_t warnings = 0;

  Variant ToVariant() const;
  static ProgresoReply FromVariant(const Variant &reply);
};

// ProgramLogin's login data, nine elements: {alias, user, password, user type, company,
// program, client IP, protocol, "N"}. Reading it checks that the user and the password are
// texts and that the company is a number from 0 to 32767; an array where the program, the
// client IP or the protocol is expected reads as empty text.
struct LoginData {
  QString alias;
  QString user;
  QString password;
  QString userType;
  int32_t company = 0;
  QString program;
  QString clientIp;
  QString protocol;

  Variant ToVariant() const;
  static LoginData FromVariant(const Variant &data);
};

// ProgramLogin's reply: {session, user type, user name, company}.
struct LoginReply {
  int32_t sessionId = 0;
  QString userType;
  QString userName;
  int32_t company = 0;

  Variant ToVariant() const;
  static LoginReply FromVariant(const Variant &reply);
};

} // namespace nm
