/*
 * Serves remote calls and record streams against one database for clients that each hold an
 * instance token. A call looks its token up in the instance registry, checks the login kept there,
 * and runs either a built-in method, a generic operation or a statement registered on the server.
 * Client text only selects a registered statement; the values pass a type conversion and then an
 * ownership rule before anything is executed. Record streams read rows on the calling thread and
 * hand them in packets to a writer thread, while counters under a mutex limit the open streams per
 * instance and per user. ProgramLogin must succeed on a token before the methods and providers
 * that touch data accept it.
 */
#include "appserver/service/ServerObjects.h"

#include "framework/data/SDatabase.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/ServerErrors.h"
#include "framework/remote/WireFormat.h"
#include "library/data/Statements.h"
#include "platform/DateTime.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

Q_LOGGING_CATEGORY(lcServer, "nm.server")

namespace nm {

namespace {

// Only the first name is trimmed, and case is ignored, so " generic " matches "Generic". Every
// method name in the dispatch goes through here.
bool sameName(const QString &a, const char *b) {
  return a.trimmed().compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The count must be exact. The handlers index args[0] to args[2] with no further check, so each
// calls this before touching them.
void requireArgs(const QString &method, const std::vector<Variant> &args, size_t count) {
  if (args.size() != count)
    throw EInvalidRequest(QStringLiteral("El método %1 recibe %2 argumentos y se enviaron %3")
                              .arg(method)
                              .arg(count)
                              .arg(args.size()));
}

// A byte array is one binary value, not a list of elements, so it is refused wherever a list of
// values is expected.
bool isArray(const Variant &v) {
  return v.IsArray() && !v.IsByteArray();
}

// The index counts from 0 whatever the array's own lower bound: with LowBound() 1, index 0 reads
// At(1). The caller keeps the index below Count().
Variant element(const Variant &array, int index) {
  return array.At(array.LowBound() + index);
}

// The value converted to the parameter's declared type; EInvalidRequest when it cannot be.
void assignTyped(TParam &p, const Variant &value) {
  // Null and empty both leave the parameter null, whatever its type. Whether a missing value is
  // acceptable is decided afterwards by applyRule.
  if (value.IsNull() || value.IsEmpty()) {
    p.Clear();
    return;
  }
  try {
    switch (p.DataType()) {
    case TFieldType::ftSmallint: {
      const int32_t v = value.AsInteger();
      // The value is read as 32 bits and checked before it is narrowed: 32767 passes, while 40000
      // is refused with a message that names the parameter.
      if (v < INT16_MIN || v > INT16_MAX)
        throw EInvalidRequest(
            QStringLiteral("El parámetro %1 está fuera del rango de 16 bits").arg(p.Name()));
      p.SetAsSmallInt(v);
      return;
    }
    case TFieldType::ftInteger:
      p.SetAsInteger(value.AsInteger());
      return;
    case TFieldType::ftFloat:
      p.SetAsFloat(value.AsDouble());
      return;
    case TFieldType::ftDateTime:
      p.SetAsDateTime(value.AsDate());
      return;
    case TFieldType::ftString:
      // An array has no text form to bind, so it leaves the switch and reaches the throw at the
      // end of the function.
      if (value.IsArray())
        break;
      p.SetAsString(value.AsString());
      return;
    default:
      p.SetValue(value);
      return;
    }
  } catch (const EInvalidRequest &) {
    // Passed on unchanged so that the 16-bit message above is not wrapped a second time by the
    // general handler below.
    throw;
  } catch (const Exception &e) {
    throw EInvalidRequest(QStringLiteral("El parámetro %1 no tiene un valor válido (%2): %3")
                              .arg(p.Name(), FieldTypeName(p.DataType()), e.Message()));
  }
  throw EInvalidRequest(QStringLiteral("El parámetro %1 no tiene un valor válido (%2)")
                            .arg(p.Name(), FieldTypeName(p.DataType())));
}

// Applies the rule of a parameter against the login; EAccessDenied when the value names what
// the login does not own.
void applyRule(TParam &p, TParamRule rule, const TLoginContext &login,
               const TSessionStore &sessions) {
  // Runs after assignTyped, so the parameter already has its declared type, or is null when no
  // value came. A rule either accepts the value, replaces it with one from the login, or throws;
  // the statement must not be executed before every rule has passed.
  switch (rule) {
  case TParamRule::None:
    return;
  case TParamRule::CompanyOrZero:
    // With a login in company 5, a null or 0 becomes 5. Any other value falls through to the
    // Company rule, where 5 passes and 7 is denied.
    if (p.IsNull() || p.AsInteger() == 0) {
      p.SetAsSmallInt(login.company);
      return;
    }
    [[fallthrough]];
  case TParamRule::Company:
    if (p.IsNull() || p.AsInteger() != login.company)
      throw EAccessDenied(
          QStringLiteral("No ha iniciado sesión en la empresa %1")
              .arg(p.IsNull() ? QStringLiteral("(sin valor)") : QString::number(p.AsInteger())));
    return;
  case TParamRule::Session:
    // The session must belong to both the user and the company of the login, so another session of
    // the same user in a different company is denied too.
    if (p.IsNull() || !sessions.BelongsTo(p.AsInteger(), login.user, login.company))
      throw EAccessDenied(
          QStringLiteral("La sesión %1 no pertenece al usuario %2 en la empresa %3")
              .arg(p.IsNull() ? QStringLiteral("(sin valor)") : QString::number(p.AsInteger()))
              .arg(login.user)
              .arg(login.company));
    return;
  case TParamRule::User:
    // Unlike Company and Session, a null is accepted here and stays null; only a value naming
    // another user is denied.
    if (!p.IsNull() && !SameUser(p.AsString(), login.user))
      throw EAccessDenied(QStringLiteral("El usuario %1 no es el usuario de la sesión")
                              .arg(p.AsString().trimmed()));
    return;
  case TParamRule::LoginUser:
  case TParamRule::LoginCompany:
    // These values come from the login alone. A client that sends one is refused rather than
    // silently overridden, even if its value happens to be the right one.
    if (!p.IsNull())
      throw EInvalidRequest(
          QStringLiteral("El parámetro %1 lo fija el servidor; no se puede enviar").arg(p.Name()));
    if (rule == TParamRule::LoginUser)
      p.SetAsString(login.user);
    else
      p.SetAsSmallInt(login.company);
    return;
  }
}

// Every declared parameter exists from the start, typed and null. assignTyped relies on the type,
// and applyRule relies on the null to tell that nothing was given.
TParams statementParams(const TStatementDef &stmt) {
  TParams params;
  for (const TParamDef &d : stmt.params)
    params.CreateParam(d.type, d.name).Clear();
  return params;
}

// Field type of a result column: the provider's hint, else what the driver reports.
TFieldDef columnDef(const QSqlField &field, const TFieldDefs &hints) {
  // A hint decides type, size and the required flag, but the column keeps the name the query
  // returned. Without a hint only name and type are set, and the other attributes stay at their
  // defaults.
  const int hint = hints.IndexOf(field.name());
  if (hint >= 0) {
    TFieldDef def = hints[hint];
    def.Name = field.name();
    return def;
  }
  TFieldDef def;
  def.Name = field.name();
  switch (field.metaType().id()) {
  case QMetaType::Bool:
    def.DataType = TFieldType::ftBoolean;
    break;
  case QMetaType::Short:
    def.DataType = TFieldType::ftSmallint;
    break;
  case QMetaType::Int:
  case QMetaType::UInt:
    def.DataType = TFieldType::ftInteger;
    break;
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    def.DataType = TFieldType::ftLargeint;
    break;
  case QMetaType::Double:
  case QMetaType::Float:
    def.DataType = TFieldType::ftFloat;
    break;
  case QMetaType::QDate:
  case QMetaType::QDateTime:
    def.DataType = TFieldType::ftDateTime;
    break;
  case QMetaType::QByteArray:
    def.DataType = TFieldType::ftBlob;
    break;
  // Types not listed above, QTime for one, travel as text.
  default:
    def.DataType = TFieldType::ftString;
    break;
  }
  return def;
}

// Sends a provider's packets from a thread of its own, so the server reads the next rows from the
// database while the last ones are serialised and written. At most two packets wait; the first
// carries the field definitions. Send and Finish are called from one thread, the one reading.
class PacketWriter {
public:
  // The definitions and both callbacks are kept as references, so the caller must keep them alive
  // until the destructor has joined the thread.
  PacketWriter(const TFieldDefs &defs, const std::function<bool(rpc::RecordPacket &)> &write,
               const std::function<bool()> &cancelled)
      : defs_(defs), write_(write), cancelled_(cancelled), thread_([this] { run(); }) {}
  PacketWriter(const PacketWriter &) = delete;
  PacketWriter &operator=(const PacketWriter &) = delete;
  // Sets stopped_ as well as closed_, so packets still waiting are dropped. This is the path taken
  // when reading throws; a normal end calls Finish first, which lets the queue drain. A write
  // already under way is waited for by the join.
  ~PacketWriter() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      stopped_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // False once the client is gone, the call was cancelled or a write failed: read no further.
  bool Send(TRowStore &&rows) {
    std::unique_lock lock(mutex_);
    // Blocks the reader while two packets wait, which bounds memory when the client is slower than
    // the database. stopped_ is part of the condition because a writer that has ended would never
    // make room.
    changed_.wait(lock, [this] { return queue_.size() < 2 || stopped_; });
    if (stopped_)
      return false;
    queue_.push_back(std::move(rows));
    changed_.notify_all();
    return true;
  }

  // Waits until every packet is written; raises what the writing raised.
  void Finish() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    // An empty queue is not enough: the last packet leaves the queue before it is written, and
    // busy_ covers that interval. After a stop the queue may still hold packets that nobody will
    // write, so stopped_ ends the wait too.
    changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopped_; });
    if (error_)
      std::rethrow_exception(std::exchange(error_, nullptr));
  }

private:
  void run() {
    bool first = true;
    for (;;) {
      TRowStore rows;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || closed_ || stopped_; });
        // Closing alone does not end the loop while packets remain; they are written first.
        // Stopping ends it at once.
        if (stopped_ || queue_.empty())
          return;
        rows = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // The packet has left the queue, so a Send waiting for room can go on while this one is
        // serialised outside the lock. Reader and writer share one condition variable, hence
        // notify_all.
        changed_.notify_all();
      }
      bool ok = false;
      try {
        rpc::RecordPacket packet;
        if (first)
          ToWire(defs_, *packet.mutable_fields());
        first = false;
        ToWire(rows, packet);
        // Cancellation is looked at before each write, and an empty callback means the call cannot
        // be cancelled. Either a cancellation or a failed write leaves ok false, which stops the
        // writer below.
        ok = !(cancelled_ && cancelled_()) && write_(packet);
      } catch (...) {
        // An exception must not leave the thread function, as that would end the process. It is
        // kept for Finish to raise on the reading thread; ok is still false, so the loop stops as
        // well.
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      busy_ = false;
      if (!ok)
        stopped_ = true;
      changed_.notify_all();
    }
  }

  const TFieldDefs &defs_;
  const std::function<bool(rpc::RecordPacket &)> &write_;
  const std::function<bool()> &cancelled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TRowStore> queue_;
  // True from the moment a packet is taken off the queue until its write has ended.
  bool busy_ = false;
  bool closed_ = false;  // nothing more will be sent
  bool stopped_ = false; // the writing stopped: the client is gone or a write failed
  std::exception_ptr error_;
  std::thread thread_; // last: starts once the rest is ready
};

} // namespace

// A client may give the class id, the prog id or both. An empty one is ignored, but one that is
// given must match: the right class id with a wrong prog id is refused, and so is a request with
// neither.
bool NamesServedClass(const QString &classId, const QString &progId, const QString &servedClassId,
                      const QString &servedProgId) {
  if (classId.isEmpty() && progId.isEmpty())
    return false;
  return (classId.isEmpty() || classId.compare(servedClassId, Qt::CaseInsensitive) == 0) &&
         (progId.isEmpty() || progId.compare(servedProgId, Qt::CaseInsensitive) == 0);
}

// idleLimit() is called while instances_ is being built and reads settings_, and instances_ also
// takes sessions_. Both must therefore be declared before instances_ in the class, since
// declaration order decides the order of initialisation.
TServerObjects::TServerObjects(SDatabase &db, const TGenericOperations &operations,
                               const TServerSettings &settings, TServerIdentity identity)
    : db_(db), operations_(operations), settings_(settings), identity_(std::move(identity)),
      sessions_(db), login_(db, settings.loginDelayMs, settings.loginDelayMaxMs),
      instances_(db, sessions_, {idleLimit(), settings.maxInstancesPerUser}) {}

rpc::Instance TServerObjects::CreateInstance(const QString &classId, const QString &progId) {
  if (!NamesServedClass(classId, progId, identity_.classId, identity_.progId))
    throw ENotServed(QStringLiteral("Este servidor no sirve la clase %1 (%2); sirve %3 (%4)")
                         .arg(classId, progId, identity_.classId, identity_.progId));
  instances_.DropExpired();
  const QString token = instances_.Create();
  rpc::Instance reply;
  reply.set_token(token.toStdString());
  reply.set_class_id(identity_.classId.toStdString());
  reply.set_prog_id(identity_.progId.toStdString());
  reply.set_public_key_token(identity_.publicKeyToken.toStdString());
  return reply;
}

void TServerObjects::ReleaseInstance(const QString &token) {
  instances_.Release(token);
}

int TServerObjects::InstanceCount() {
  return instances_.Count();
}

// A positive instanceIdleMs takes precedence over the minutes: 1500 ms with 30 minutes set gives a
// limit of 1.5 seconds. At zero or below the minutes apply.
std::chrono::milliseconds TServerObjects::idleLimit() const {
  if (settings_.instanceIdleMs > 0)
    return std::chrono::milliseconds(settings_.instanceIdleMs);
  return std::chrono::minutes(settings_.instanceIdleMinutes);
}

// The revocation is checked first so that the client learns why its login ended, instead of being
// told only that it must log in. The context is returned by value, so the call goes on with its
// own copy.
TLoginContext TServerObjects::requireLogin(const TInstanceUse &use, const QString &method) {
  if (!use.revoked.isEmpty())
    throw EUnauthenticated(use.revoked);
  if (!use.login)
    throw ENotLoggedIn(
        QStringLiteral("Debe iniciar sesión (ProgramLogin) antes de llamar a %1").arg(method));
  return *use.login;
}

Variant TServerObjects::Invoke(const QString &token, const QString &method,
                               std::vector<Variant> &args, const std::function<bool()> &cancelled,
                               const QString &peer, const TOnDatabase &onDatabase) {
  // Other methods run whole inside one OnDatabase. A login only checks its token there, then
  // passes onDatabase along so that the credential check and the session creation each enter it on
  // their own.
  if (sameName(method, "ProgramLogin")) {
    OnDatabase(onDatabase, [&] {
      instances_.Use(token);
      ThrowIfCancelled(cancelled);
    });
    return programLogin(token, args, cancelled, peer, onDatabase);
  }
  Variant result;
  OnDatabase(onDatabase, [&] { result = invokeHere(token, method, args, cancelled); });
  return result;
}

Variant TServerObjects::invokeHere(const QString &token, const QString &method,
                                   std::vector<Variant> &args,
                                   const std::function<bool()> &cancelled) {
  const TInstanceUse current = instances_.Use(token);
  // A call that waited past its deadline for a thread is answered by nobody: do none of it.
  ThrowIfCancelled(cancelled);
  if (sameName(method, "BuscarFechaServidor")) {
    requireArgs(QStringLiteral("BuscarFechaServidor"), args, 0);
    return Variant::FromDate(Now());
  }
  if (sameName(method, "Set_Appserver")) {
    // Only the bridge forwards; the server itself has nowhere to go.
    requireArgs(QStringLiteral("Set_Appserver"), args, 2);
    return Variant(int32_t(0));
  }
  // Unknown names are rejected before the login is required, so they give the same error with or
  // without one. The last return below takes whatever is left as DiviPol: a name added here needs
  // its own branch too.
  const bool known =
      sameName(method, "Generic") || sameName(method, "EjecutarSQL") || sameName(method, "DiviPol");
  if (!known)
    throw ENotServed(QStringLiteral("Método desconocido: %1").arg(method));
  const TLoginContext login = requireLogin(current, method.trimmed());
  if (sameName(method, "Generic"))
    return generic(login, args, cancelled);
  if (sameName(method, "EjecutarSQL"))
    return ejecutarSql(login, args);
  return diviPol(args);
}

// args[0] carries the request, args[1] receives the reply and args[2] the message. A refused login
// is a normal return with a non-zero code and an empty array in args[1]; malformed arguments throw
// instead.
Variant TServerObjects::programLogin(const QString &token, std::vector<Variant> &args,
                                     const std::function<bool()> &cancelled, const QString &peer,
                                     const TOnDatabase &onDatabase) {
  requireArgs(QStringLiteral("ProgramLogin"), args, 3);
  const LoginData data = ReadRequest<LoginData>(args[0]);
  auto refuse = [&](int32_t code, const QString &message) {
    args[1] = VarArrayOf(TVariantList{});
    args[2] = Variant(message);
    return Variant(code);
  };
  TLoginCheck check = login_.Check(data, peer, cancelled, onDatabase);
  if (check.code != 0)
    return refuse(check.code, check.message);
  TLoginContext &login = check.login;
  try {
    OnDatabase(onDatabase, [&] {
      // Room is checked before the session is created, so a user already at the instance limit
      // leaves no session behind. The session id is stored in the login before SetLogin, because
      // later calls work from the login kept with the instance.
      instances_.RequireRoom(token, login.user);
      login.sessionId = sessions_.Create(login.user, login.company);
      instances_.SetLogin(token, login);
    });
  } catch (const EInstanceLimit &e) {
    qCWarning(lcServer) << "login of" << login.user << "refused: instance limit reached";
    return refuse(3, e.Message());
  }
  // Reported only once the instance holds the login; a login refused for lack of room does not
  // count as a success.
  login_.Succeeded(data, peer);
  qCInfo(lcServer) << "user" << login.user << "logged in, company" << login.company << "session"
                   << login.sessionId;
  args[1] = LoginReply{login.sessionId, login.userType, login.userName, login.company}.ToVariant();
  args[2] = Variant(QString());
  return Variant(int32_t(0));
}

// args[0] is an array with the statement text in element 0 and its values after it. A malformed
// array throws, whereas a statement that is refused or fails returns 1 with the reason in args[2].
// args[1] is left as it came.
Variant TServerObjects::ejecutarSql(const TLoginContext &login, std::vector<Variant> &args) {
  requireArgs(QStringLiteral("EjecutarSQL"), args, 3);
  const Variant &data = args[0];
  if (!isArray(data) || data.Count() < 1 || !element(data, 0).IsStr())
    throw EInvalidRequest(QStringLiteral("EjecutarSQL: los datos deben ser un arreglo con la "
                                         "instrucción en el elemento 0"));
  auto fail = [&](const QString &message) {
    args[2] = Variant(message);
    return Variant(int32_t(1));
  };
  // The text sent is used only to find a registered definition. What runs later is that
  // definition's RunText(), never the client's string.
  const TStatementDef *stmt = MatchStatement(ExecutableStatements(), element(data, 0).AsString());
  if (!stmt) {
    qCWarning(lcServer) << "EjecutarSQL refused an unregistered statement from" << login.user;
    return fail(QStringLiteral("La instrucción enviada no está registrada en el servidor; no se "
                               "ejecutó nada"));
  }
  // Element 0 is the statement, so an array of 4 elements brings 3 values. Values are matched to
  // parameters by position, which is why the count must be equal; an unused value has to be sent
  // as null.
  const int values = data.Count() - 1;
  if (values != static_cast<int>(stmt->params.size()))
    return fail(QStringLiteral("La instrucción espera %1 valores y se enviaron %2; no se ejecutó "
                               "nada")
                    .arg(stmt->params.size())
                    .arg(values));
  TParams params = statementParams(*stmt);
  try {
    // Every value is converted and checked before ExecSQL, so a refusal on the last parameter
    // still means that nothing was executed.
    for (int i = 0; i < values; ++i) {
      TParam &p = params.ParamByName(stmt->params[static_cast<size_t>(i)].name);
      assignTyped(p, element(data, i + 1));
      applyRule(p, stmt->params[static_cast<size_t>(i)].rule, login, sessions_);
    }
    db_.ExecSQL(stmt->RunText(), params);
  } catch (const ESqlError &e) {
    // The database's own text goes to the log, cut by LogExcerpt, while the client receives what
    // ClientMessage makes of the error.
    qCWarning(lcServer) << "EjecutarSQL failed in the database:" << LogExcerpt(e.Message(), 1000);
    return fail(ClientMessage(e));
  } catch (const Exception &e) {
    return fail(e.Message());
  }
  args[2] = Variant(QString());
  return Variant(int32_t(0));
}

// Returns one name for each code sent: three codes give country, department and municipality. The
// login has already been required by invokeHere. Bad codes return 1 with a message and leave
// args[1] untouched.
Variant TServerObjects::diviPol(std::vector<Variant> &args) {
  requireArgs(QStringLiteral("DiviPol"), args, 3);
  const Variant &codes = args[0];
  auto fail = [&](const QString &message) {
    args[2] = Variant(message);
    return Variant(int32_t(1));
  };
  if (!isArray(codes) || codes.Count() < 1 || codes.Count() > 4)
    return fail(QStringLiteral("DiviPol: los códigos deben ser un arreglo de 1 a 4 elementos "
                               "(país, departamento, municipio, localidad)"));
  int32_t code[4] = {0, 0, 0, 0};
  for (int i = 0; i < codes.Count(); ++i) {
    const Variant v = element(codes, i);
    try {
      // A code without a value counts as 0, which for the locality means that there is none.
      code[i] = VarIsClear(v) ? 0 : v.AsInteger();
    } catch (const Exception &) {
      return fail(QStringLiteral("DiviPol: el código %1 no es un número").arg(i));
    }
    // The tables keep 16-bit codes: a wider one would be cut and name another place.
    if (code[i] < INT16_MIN || code[i] > INT16_MAX)
      return fail(QStringLiteral("DiviPol: el código %1 (%2) está fuera del rango de 16 bits")
                      .arg(i)
                      .arg(code[i]));
  }
  // Query i uses exactly the placeholders P0 to Pi, matching the loop that binds them. Departments
  // and municipalities live in the same table as localities, so the zero in the next code column
  // selects the row of the higher level itself.
  static const char *const sql[4] = {
      "SELECT NOM_PAIS FROM GN_PAISE WHERE COD_PAIS = :P0",
      "SELECT NOM_MPIO FROM GN_DIVIP WHERE COD_PAIS = :P0 AND COD_DPTO = :P1 AND COD_MPIO = 0",
      "SELECT NOM_MPIO FROM GN_DIVIP WHERE COD_PAIS = :P0 AND COD_DPTO = :P1 AND COD_MPIO = :P2 "
      "AND COD_LOCA = 0",
      "SELECT NOM_MPIO FROM GN_DIVIP WHERE COD_PAIS = :P0 AND COD_DPTO = :P1 AND COD_MPIO = :P2 "
      "AND COD_LOCA = :P3"};
  TVariantList names;
  try {
    for (int i = 0; i < codes.Count(); ++i) {
      if (i == 3 && code[3] == 0) {
        names.push_back(Variant(QString())); // no locality
        continue;
      }
      TParams params;
      // For i = 2 this binds P0, P1 and P2, so each level is looked up under the codes of the
      // levels above it.
      for (int k = 0; k <= i; ++k)
        params.CreateParam(TFieldType::ftSmallint, QStringLiteral("P%1").arg(k))
            .SetAsSmallInt(code[k]);
      QSqlQuery q = db_.Execute(QString::fromLatin1(sql[i]), params);
      // A code with no row does not fail the call: its position gets NO EXISTE, so the names stay
      // aligned with the codes.
      names.push_back(q.next() ? Variant(q.value(0).toString().trimmed())
                               : Variant(QStringLiteral("NO EXISTE")));
    }
  } catch (const Exception &e) {
    return fail(e.Message());
  }
  args[1] = VarArrayOf(names);
  args[2] = Variant(QString());
  return Variant(int32_t(0));
}

Variant TServerObjects::generic(const TLoginContext &login, std::vector<Variant> &args,
                                const std::function<bool()> &cancelled) {
  requireArgs(QStringLiteral("Generic"), args, 2);
  // Starts as an empty array so that args[1] is an array even if the operation writes nothing. It
  // is assigned only after Dispatch returns, so an exception leaves args[1] as it was.
  Variant reply = VarArrayOf(TVariantList{});
  TGenericCall call(login, db_, sessions_, cancelled, args[0], reply);
  const int32_t result = operations_.Dispatch(call);
  args[1] = reply;
  return Variant(result);
}

void TServerObjects::GetRecords(const QString &token, const QString &providerName,
                                const QString &commandText, const TParams &clientParams,
                                const std::function<bool(rpc::RecordPacket &)> &write,
                                const std::function<bool()> &cancelled) {
  const TInstanceUse current = instances_.Use(token);
  const TProviderDef *provider = FindProvider(providerName);
  if (!provider)
    throw ENotServed(QStringLiteral("Proveedor desconocido: %1").arg(providerName));
  const TLoginContext login =
      requireLogin(current, QStringLiteral("el proveedor ") + provider->name);
  // Each open stream holds a stream thread; one instance, or one user with many instances, may
  // not take them all (in this process: the threads are this process's).
  const QString userKey = login.user.toUpper();
  {
    // Both limits are tested and both counters raised under one lock, so two streams opening
    // together cannot both take the last place.
    std::lock_guard lock(mutex_);
    int &open = openStreams_[token];
    int &ofUser = userStreams_[userKey];
    QString refusal;
    if (open >= settings_.maxStreamsPerInstance)
      refusal = QStringLiteral("Esta instancia ya tiene abiertas todas las consultas que admite a "
                               "la vez (%1); espere a que terminen")
                    .arg(settings_.maxStreamsPerInstance);
    else if (ofUser >= settings_.maxStreamsPerUser)
      refusal = QStringLiteral("El usuario %1 ya tiene abiertas todas las consultas que admite a "
                               "la vez entre todas sus instancias (%2, [Server] "
                               "MaxStreamsPerUser); espere a que terminen")
                    .arg(login.user)
                    .arg(settings_.maxStreamsPerUser);
    // Indexing the maps above created entries at 0 for a new token or user. They are erased on
    // refusal, or the maps would keep an entry for streams that never opened.
    if (!refusal.isEmpty()) {
      if (open == 0)
        openStreams_.erase(token);
      if (ofUser == 0)
        userStreams_.erase(userKey);
      throw ETooBusy(refusal);
    }
    ++open;
    ++ofUser;
  }
  // Set up right after counting, so every later exit, including the throws below, gives the place
  // back. It is declared before the writer and so destroyed after it: the place is freed only once
  // the writer's thread has been joined.
  const auto closeStream = qScopeGuard([this, &token, &userKey] {
    std::lock_guard lock(mutex_);
    if (--openStreams_[token] <= 0)
      openStreams_.erase(token);
    if (--userStreams_[userKey] <= 0)
      userStreams_.erase(userKey);
  });
  if (provider->needsCompany && login.company == 0)
    throw ENotLoggedIn(
        QStringLiteral("Debe iniciar sesión en una empresa para usar el proveedor %1")
            .arg(provider->name));
  // Blank text selects the provider's first statement, so a provider must have at least one. Other
  // text must match one of its own statements.
  const TStatementDef *stmt = commandText.trimmed().isEmpty()
                                  ? &provider->statements.front()
                                  : MatchStatement(provider->statements, commandText);
  if (!stmt) {
    qCWarning(lcServer) << "provider" << provider->name << "refused an unregistered statement from"
                        << login.user;
    throw EInvalidRequest(QStringLiteral("El proveedor %1 no admite la instrucción enviada; no se "
                                         "ejecutó nada")
                              .arg(provider->name));
  }
  TParams params = statementParams(*stmt);
  // Matched by name, unlike EjecutarSQL, so order is free and parameters may be left out. If a
  // name comes twice, the later value replaces the earlier one.
  for (int i = 0; i < clientParams.Count(); ++i) {
    const TParam &given = clientParams[i];
    TParam *p = params.FindParam(given.Name());
    if (!p)
      throw EInvalidRequest(QStringLiteral("El parámetro %1 no pertenece a la instrucción del "
                                           "proveedor %2")
                                .arg(given.Name(), provider->name));
    assignTyped(*p, given.Value());
  }
  // A separate pass over the declared parameters, not the ones sent, so that omitted ones are
  // checked as well: a missing Company value is denied, and a missing LoginUser is filled in.
  for (const TParamDef &d : stmt->params)
    applyRule(params.ParamByName(d.name), d.rule, login, sessions_);

  QSqlQuery q = db_.Execute(stmt->RunText(), params, true);
  const QSqlRecord record = q.record();
  TFieldDefs defs;
  for (int i = 0; i < record.count(); ++i) {
    const TFieldDef def = columnDef(record.field(i), provider->fields);
    defs.Add(def.Name, def.DataType, def.Size, def.Required);
  }
  const int columns = record.count();
  const int packetRows = settings_.packetRows;
  // Packets stay well below any message limit whatever the rows hold.
  constexpr size_t kPacketBytes = size_t{1024} * 1024;
  // Each value goes once from the database into its column (the data layer's conversion); the
  // columns go to the wire as they are, on the writer's thread while the next rows are read.
  PacketWriter writer(defs, write, cancelled);
  TRowStore rows(defs);
  bool sentAny = false;
  int inPacket = 0;
  while (q.next()) {
    for (int c = 0; c < columns; ++c)
      rows.Column(c).AppendSql(q.value(c));
    ++inPacket;
    // The size is measured only every 256 rows to keep the loop cheap. With packetRows at 1000 and
    // about 5 KiB of heap per row, the packet goes out at row 256, near 1.25 MiB, instead of at
    // row 1000.
    if (inPacket >= packetRows || (inPacket % 256 == 0 && rows.HeapBytes() >= kPacketBytes)) {
      // The full store moves to the writer and an empty one with the same columns takes its place.
      // When Send gives false, Finish raises the writer's error if there was one; otherwise the
      // method ends quietly, as the client is gone or has cancelled.
      if (!writer.Send(std::exchange(rows, TRowStore(defs))))
        return writer.Finish();
      sentAny = true;
      inPacket = 0;
    }
  }
  // A read that fails half-way is an error, not a short result.
  if (q.lastError().isValid())
    throw EDatabaseError(q.lastError().text());
  // An empty result still sends one packet, because the first packet carries the field
  // definitions. With packetRows at 1000, 2000 small rows give two packets and no empty third.
  if (inPacket > 0 || !sentAny)
    writer.Send(std::move(rows));
  // Needed before returning: the destructor would drop waiting packets, and a write error from the
  // other thread would be lost.
  writer.Finish();
}

} // namespace nm
