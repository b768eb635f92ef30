/*
 * Converts each run and login message between its struct and the positional variant array that
 * travels on the wire. The ToVariant methods fix the order of the elements, and the FromVariant
 * methods read the same positions back, so the two sides of a message must change together.
 * Reading checks the shape of the array first and then converts element by element, mostly through
 * Reader, which words every failure as an EInvalidRunMessage. LoginData does its own checks,
 * because its rules on types and range are stricter for some elements and looser for others.
 */
#include "framework/remote/RunMessages.h"

#include <QRegularExpression>

namespace nm {

namespace {

// Each count includes the operation name at index 0, where the message has one, and must match the
// list in the corresponding ToVariant. Procesar's request has indexes 0 to 7, hence 8.
constexpr int kProcesarRequestElements = 8;
constexpr int kProcesarReplyElements = 7;
constexpr int kProgresoRequestElements = 6;
constexpr int kProgresoReplyElements = 7;
constexpr int kLoginDataElements = 9;
constexpr int kLoginReplyElements = 4;

// One message being read: `kind` says which ("La solicitud «Procesar»", "La respuesta …").
class Reader {
public:
  // Keeps a reference to the message, which must outlive the reader.
  Reader(const Variant &message, QString kind) : message_(message), kind_(std::move(kind)) {}

  // Exactly `count` elements for requests; at least `count` for replies.
  void RequireElements(int count, bool exact) const {
    // A reply with extra elements at the end is still read, while a request with one too many is
    // refused: 9 elements pass for a Progreso reply, which needs 7, but not for a Procesar
    // request, which needs 8. This must run before any element is read, since the getters do not
    // check the count themselves.
    if (!IsValueArray(message_) || (exact ? message_.Count() != count : message_.Count() < count))
      Fail(QStringLiteral("debe tener %1 elementos.").arg(count));
  }

  // Runs one conversion and rethrows a variant error with the index of the element. The index
  // counts from 0 whatever the array's lower bound is: with a lower bound of 1, index 2 reads
  // position 3.
  template <class F> auto Convert(int index, F &&f) const {
    try {
      return f(message_.At(message_.LowBound() + index));
    } catch (const EVariantError &e) {
      Fail(QStringLiteral("el elemento %1: %2").arg(index).arg(e.Message()));
    }
  }

  int32_t Integer(int index) const {
    return Convert(index, [](const Variant &v) { return v.AsInteger(); });
  }
  QString Text(int index) const {
    return Convert(index, [](const Variant &v) { return v.AsString(); });
  }
  TDateTime Date(int index) const {
    return Convert(index, [](const Variant &v) { return v.AsDate(); });
  }
  QByteArray Bytes(int index) const {
    return Convert(index, [](const Variant &v) { return v.AsBytes(); });
  }

  // Being noreturn, it lets Convert end its catch branch without a value.
  [[noreturn]] void Fail(const QString &why) const {
    throw EInvalidRunMessage(QStringLiteral("%1 no es válida: %2").arg(kind_, why));
  }

  // A byte array is also an array to Variant, but here it is one value, such as the file in
  // Procesar's reply, and not a list of elements.
  static bool IsValueArray(const Variant &v) { return v.IsArray() && !v.IsByteArray(); }

private:
  const Variant &message_;
  QString kind_;
};

QString Request(const char *operation) {
  return QStringLiteral("La solicitud «%1»").arg(QLatin1String(operation));
}
QString Reply(const char *operation) {
  return QStringLiteral("La respuesta «%1»").arg(QLatin1String(operation));
}

// Requires the braces and the 8-4-4-4-12 grouping of hexadecimal digits, in either case. The
// expression is compiled once, on first use.
void CheckRunId(const Reader &r, const QString &runId) {
  static const QRegularExpression guid(QStringLiteral(
      "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
  if (!guid.match(runId).hasMatch())
    r.Fail(QStringLiteral("el identificador de ejecución «%1» no es un GUID.").arg(runId));
}

// An element read as text where an array reads as nothing.
QString TextOrEmpty(const Variant &v) {
  return v.IsArray() ? QString() : VarToStr(v);
}

} // namespace

Variant ProcesarRequest::ToVariant() const {
  return VarArrayOf({Variant(QStringLiteral("Procesar")), Variant(sessionId), Variant(runId),
                     Variant(sql), Variant::FromDate(firstDate), Variant::FromDate(lastDate),
                     Variant(document), Variant(false)});
}

// Elements 0 and 7 are counted but not read. The run id is checked last, so a wrong type in an
// earlier element or in the document is reported first.
ProcesarRequest ProcesarRequest::FromVariant(const Variant &request) {
  const Reader r(request, Request("Procesar"));
  r.RequireElements(kProcesarRequestElements, true);
  ProcesarRequest out;
  out.sessionId = r.Integer(1);
  out.runId = r.Text(2);
  out.sql = r.Text(3);
  out.firstDate = r.Date(4);
  out.lastDate = r.Date(5);
  out.document = r.Text(6);
  CheckRunId(r, out.runId);
  return out;
}

Variant ProcesarReply::ToVariant() const {
  return VarArrayOf({Variant(QStringLiteral("Procesar")), Variant(warnings), Variant(fileName),
                     Variant(bytes), Variant(detailsWritten), Variant(movementsRead),
                     Variant(faults)});
}

// Takes at least seven elements and ignores what follows them.
ProcesarReply ProcesarReply::FromVariant(const Variant &reply) {
  const Reader r(reply, Reply("Procesar"));
  r.RequireElements(kProcesarReplyElements, false);
  ProcesarReply out;
  out.warnings = r.Integer(1);
  out.fileName = r.Text(2);
  out.bytes = r.Bytes(3);
  out.detailsWritten = r.Integer(4);
  out.movementsRead = r.Integer(5);
  out.faults = r.Integer(6);
  return out;
}

Variant ProgresoRequest::ToVariant() const {
  return VarArrayOf({Variant(QStringLiteral("Progreso")), Variant(company), Variant(sessionId),
                     Variant(program), Variant(user), Variant(runId)});
}

// The run id is taken as plain text here, without the GUID check that Procesar makes.
ProgresoRequest ProgresoRequest::FromVariant(const Variant &request) {
  const Reader r(request, Request("Progreso"));
  r.RequireElements(kProgresoRequestElements, true);
  ProgresoRequest out;
  out.company = r.Integer(1);
  out.sessionId = r.Integer(2);
  out.program = r.Text(3);
  out.user = r.Text(4);
  out.runId = r.Text(5);
  return out;
}

Variant ProgresoReply::ToVariant() const {
  return VarArrayOf({Variant(QStringLiteral("Progreso")), Variant(step), Variant(detailsWritten),
                     Variant(movementsRead), Variant(movementsTotal), Variant(faults),
                     Variant(warnings)});
}

ProgresoReply ProgresoReply::FromVariant(const Variant &reply) {
  const Reader r(reply, Reply("Progreso"));
  r.RequireElements(kProgresoReplyElements, false);
  ProgresoReply out;
  out.step = r.Text(1);
  out.detailsWritten = r.Integer(2);
  out.movementsRead = r.Integer(3);
  out.movementsTotal = r.Integer(4);
  out.faults = r.Integer(5);
  out.warnings = r.Integer(6);
  return out;
}

// The ninth element is a constant with no field of its own, and FromVariant does not read it back.
Variant LoginData::ToVariant() const {
  return VarArrayOf({Variant(alias), Variant(user), Variant(password), Variant(userType),
                     Variant(company), Variant(program), Variant(clientIp), Variant(protocol),
                     Variant(QStringLiteral("N"))});
}

// Extra elements after the ninth are accepted. The shape is checked before `element` is used,
// because that helper does not test its index.
LoginData LoginData::FromVariant(const Variant &data) {
  const auto fail = [](const QString &why) {
    throw EInvalidRunMessage(QStringLiteral("ProgramLogin: ") + why);
  };
  if (!Reader::IsValueArray(data) || data.Count() < kLoginDataElements)
    fail(QStringLiteral("los datos de ingreso deben ser un arreglo de 9 elementos"));
  const auto element = [&](int index) { return data.At(data.LowBound() + index); };
  const Variant user = element(1);
  const Variant password = element(2);
  // No conversion is tried: a number given as user or password is refused instead of being turned
  // into text.
  if (!user.IsStr() || !password.IsStr())
    fail(QStringLiteral("el usuario y la contraseña deben ser textos"));
  LoginData out;
  try {
    // AsInteger may convert other types, so any platform exception it raises is reported as a
    // company that is not a number.
    out.company = element(4).AsInteger();
  } catch (const Exception &) {
    fail(QStringLiteral("la empresa debe ser un número"));
  }
  // The field is 32 bits wide but the accepted range is that of a non-negative 16-bit integer:
  // 32767 passes, 32768 and -1 do not.
  if (out.company < 0 || out.company > INT16_MAX)
    fail(QStringLiteral("la empresa %1 está fuera de rango").arg(out.company));
  // The alias goes straight to VarToStr, without the array case that TextOrEmpty handles for the
  // four fields below.
  out.alias = VarToStr(element(0));
  out.user = user.AsString();
  out.password = password.AsString();
  out.userType = TextOrEmpty(element(3));
  out.program = TextOrEmpty(element(5));
  out.clientIp = TextOrEmpty(element(6));
  out.protocol = TextOrEmpty(element(7));
  return out;
}

Variant LoginReply::ToVariant() const {
  return VarArrayOf({Variant(sessionId), Variant(userType), Variant(userName), Variant(company)});
}

// This reply carries no operation name, so the session is at index 0 and not at 1 as in the other
// replies.
LoginReply LoginReply::FromVariant(const Variant &reply) {
  const Reader r(reply, Reply("ProgramLogin"));
  r.RequireElements(kLoginReplyElements, false);
  LoginReply out;
  out.sessionId = r.Integer(0);
  out.userType = r.Text(1);
  out.userName = r.Text(2);
  out.company = r.Integer(3);
  return out;
}

} // namespace nm
