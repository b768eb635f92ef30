// The worker's steps against a connection that records what it is asked: which identity it is
// given, which calls it receives, and that it is closed and freed on every path.

#include "framework/remote/RunMessages.h"
#include "platform/Exception.h"
#include "tests/support/SameElements.h"
#include "worker/ThGenerador.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace nm {
namespace {

// The defaults script a run in which each step succeeds and Generic returns 0.
struct Guion {
  // Where the scripted connection fails, if anywhere: "Open", "Generic".
  QString fallaEn;
  // Not zero means a refused login, after which Generic is not expected. With 0 the run goes on,
  // even if mensajeLogin has text.
  int32_t resultadoLogin = 0;
  QString mensajeLogin;
  int32_t resultadoGeneric = 0;
};

// Kept apart from the connection because the worker destroys its connection before the test looks
// at the results.
struct Registro {
  QStringList llamadas;
  TConnectionTarget destino;
  Variant datosLogin;
  Variant peticion;
  // Set only by the connection's destructor, so it proves that the object was freed and not merely
  // closed.
  bool liberada = false;
};

// Each call is noted before it may throw, so a step that fails still shows in llamadas, and the
// list gives the exact order up to and after the failure.
class ConexionGrabada final : public TWorkerConnection {
public:
  ConexionGrabada(const Guion &guion, Registro &registro) : guion_(guion), reg_(registro) {}
  ~ConexionGrabada() override { reg_.liberada = true; }

  void Close() override { reg_.llamadas << QStringLiteral("Close"); }
  void Configure(const TConnectionTarget &destino) override {
    reg_.llamadas << QStringLiteral("Configure");
    reg_.destino = destino;
  }
  void Open() override {
    reg_.llamadas << QStringLiteral("Open");
    if (guion_.fallaEn == QStringLiteral("Open"))
      throw ERemoteError(QStringLiteral("No se pudo conectar con el servidor en srv01"));
  }
  void ReleaseServer() override { reg_.llamadas << QStringLiteral("ReleaseServer"); }
  Variant Set_Appserver(QString &protocolo, QString &servidor) override {
    // The arguments go into the noted text, so a changed protocol, even only in letter case, makes
    // the comparison fail.
    reg_.llamadas << QStringLiteral("Set_Appserver(%1,%2)").arg(protocolo, servidor);
    return Variant(int32_t{0});
  }
  int32_t ProgramLogin(Variant &datos, Variant &, QString &mensaje) override {
    reg_.llamadas << QStringLiteral("ProgramLogin");
    reg_.datosLogin = datos;
    mensaje = guion_.mensajeLogin;
    return guion_.resultadoLogin;
  }
  Variant Generic(Variant &peticion, Variant &respuesta) override {
    reg_.llamadas << QStringLiteral("Generic");
    reg_.peticion = peticion;
    if (guion_.fallaEn == QStringLiteral("Generic"))
      throw ERemoteError(QStringLiteral("El servidor no respondió a tiempo"));
    // Filled only after the scripted failure point: when Generic throws, the reply stays as the
    // worker passed it.
    respuesta = ProcesarReply{0, QStringLiteral("a.txt"), {}, 0, 0, 0}.ToVariant();
    return Variant(guion_.resultadoGeneric);
  }

private:
  Guion guion_;
  // A reference, so the Registro must outlive the connection and the thread that owns it.
  Registro &reg_;
};

// The DCOM and the Net identities have different values on purpose, so a test can tell which pair
// the worker chose.
TWorkerSession Sesion(const QString &protocolo, const QString &empresa = QStringLiteral("7")) {
  TWorkerSession s;
  s.AliasCnx = QStringLiteral("NOMINA");
  s.CodiUsua = QStringLiteral("ANA");
  s.PassUsua = QStringLiteral("clave-de-prueba");
  s.TipoUsuario = QStringLiteral("U");
  s.CodiEmpr = empresa;
  s.NombProg = QStringLiteral("QNmIcEnt");
  s.DirIP = QStringLiteral("10.0.0.5");
  s.Protocolo = protocolo;
  s.ParSrv = QStringLiteral("srv01");
  s.ServerGUID = QStringLiteral("{DCOM-GUID}");
  s.ServerName = QStringLiteral("Dcom.Name");
  s.ServerGUIDNet = QStringLiteral("{NET-GUID}");
  s.ServerNameNet = QStringLiteral("Net.Name");
  s.PublicKeyToken = QStringLiteral("token");
  return s;
}

// The order of the members matters: hilo is destroyed first, while the reg its connection writes
// to still exists.
struct Corrida {
  Registro reg;
  std::unique_ptr<TThGenerador> hilo;
};

// Runs one worker from start to end on a scripted connection and checks what must hold for each
// outcome: it finished, it is marked terminated and its connection is gone. The Corrida lives on
// the heap, so the address of reg taken here stays valid when the pointer is returned.
std::unique_ptr<Corrida> Correr(const TWorkerSession &sesion, const Guion &guion) {
  auto c = std::make_unique<Corrida>();
  Registro *reg = &c->reg;
  // Created suspended, so that priority and request are in place before Start().
  c->hilo = std::make_unique<TThGenerador>(
      true, [guion, reg] { return std::make_unique<ConexionGrabada>(guion, *reg); },
      [sesion] { return sesion; });
  c->hilo->SetPriority(TThreadPriority::tpHigher);
  c->hilo->SetDataIn(ProcesarRequest{42, QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"),
                                     QStringLiteral("SELECT 1"), EncodeDate(2027, 1, 1),
                                     EncodeDate(2027, 1, 31), QStringLiteral("1001")}
                         .ToVariant());
  c->hilo->Start();
  // The limit turns a hung worker into a reported failure. After the wait the thread has ended, so
  // the test can read reg without a lock.
  EXPECT_TRUE(c->hilo->wait(QDeadlineTimer(30000))) << "worker did not finish";
  EXPECT_TRUE(c->hilo->Finished());
  EXPECT_TRUE(c->hilo->Terminated());
  EXPECT_TRUE(c->reg.liberada) << "connection not freed";
  return c;
}

// Each error expected below starts with this text, whichever step it came from.
const QString kPrefijo = QStringLiteral("Error en la ejecución del hilo de Generación: ");

// Compares the full call list, error, result and reply of each case. Close and ReleaseServer are
// expected last every time, also when Open or Generic throws or the login is refused.
TEST(ThGeneradorPasos, OutcomesAndCleanupOnEveryPath) {
  struct Caso {
    const char *nombre;
    QString protocolo;
    QString empresa;
    Guion guion;
    QStringList llamadas;
    QString error;
    int32_t resultado;
    bool hayRespuesta;
  };
  // The first Close comes before Configure; the one in cierre is the cleanup. A DCOM run that
  // succeeds therefore shows Close twice.
  const QStringList trasLogin = {"Close", "Configure", "Open", "ProgramLogin"};
  const QStringList cierre = {"Close", "ReleaseServer"};
  // The inner braces fill Guion in order: {{}, 3, "Usuario o clave no válidos", 0} is no thrown
  // failure, login result 3, its message, and Generic result 0. Only the exact text "DCOM" skips
  // Set_Appserver. A message beside login result 0 ends up as the error, yet Generic still runs
  // and its result 1 and reply are kept. Company "7a" fails before the connection is first used,
  // so only the two cleanup calls appear.
  const std::vector<Caso> casos = {
      {"success over DCOM",
       "DCOM",
       "7",
       {{}, 0, {}, 5},
       trasLogin + QStringList{"Generic"} + cierre,
       {},
       5,
       true},
      {"lower-case protocol goes through the bridge",
       "dcom",
       "7",
       {{}, 0, {}, 0},
       QStringList{"Close", "Configure", "Open", "Set_Appserver(dcom,srv01)", "ProgramLogin",
                   "Generic"} +
           cierre,
       {},
       0,
       true},
      {"refused login",
       "DCOM",
       "7",
       {{}, 3, "Usuario o clave no válidos", 0},
       trasLogin + cierre,
       kPrefijo + "Error al iniciar sesión: Usuario o clave no válidos",
       0,
       false},
      {"login message with a successful login",
       "DCOM",
       "7",
       {{}, 0, "Su clave vence en 3 días", 1},
       trasLogin + QStringList{"Generic"} + cierre,
       kPrefijo + "Su clave vence en 3 días",
       1,
       true},
      {"unreachable server",
       "DCOM",
       "7",
       {"Open", 0, {}, 0},
       QStringList{"Close", "Configure", "Open"} + cierre,
       kPrefijo + "No se pudo conectar con el servidor en srv01",
       0,
       false},
      {"failure inside Generic",
       "TCP",
       "7",
       {"Generic", 0, {}, 0},
       QStringList{"Close", "Configure", "Open", "Set_Appserver(TCP,srv01)", "ProgramLogin",
                   "Generic"} +
           cierre,
       kPrefijo + "El servidor no respondió a tiempo",
       0,
       false},
      {"company code that is not a number",
       "DCOM",
       "7a",
       {{}, 0, {}, 0},
       cierre,
       kPrefijo + "'7a' no es un valor entero válido",
       0,
       false},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto c = Correr(Sesion(caso.protocolo, caso.empresa), caso.guion);
    EXPECT_EQ(c->reg.llamadas, caso.llamadas);
    EXPECT_EQ(c->hilo->Error(), caso.error);
    EXPECT_EQ(c->hilo->Resultado(), caso.resultado);
    EXPECT_EQ(c->hilo->DataOut().IsArray(), caso.hayRespuesta);
    // Without a reply DataOut must be empty, not an array left half filled.
    if (caso.hayRespuesta)
      EXPECT_EQ(ProcesarReply::FromVariant(c->hilo->DataOut()).fileName, QStringLiteral("a.txt"));
    else
      EXPECT_TRUE(c->hilo->DataOut().IsEmpty());
  }
}

// Runs the worker once per identity: DCOM fills the computer name and the plain server pair, while
// HTTP leaves the computer empty and gives the Net pair twice, with the key token.
TEST(ThGeneradorPasos, IdentityLoginDataAndRequest) {
  {
    auto c = Correr(Sesion(QStringLiteral("DCOM")), {});
    const TConnectionTarget &d = c->reg.destino;
    EXPECT_EQ(d.ComputerName, QStringLiteral("srv01"));
    EXPECT_EQ(d.ServerGUID, QStringLiteral("{DCOM-GUID}"));
    EXPECT_EQ(d.ServerName, QStringLiteral("Dcom.Name"));
    EXPECT_TRUE(d.OwnServerGUID.isEmpty() && d.OwnServerName.isEmpty() &&
                d.PublicKeyToken.isEmpty());

    // An ASSERT, so that a list of the wrong length stops the test before it is decoded.
    ASSERT_EQ(c->reg.datosLogin.Count(), 9);
    const LoginData login = LoginData::FromVariant(c->reg.datosLogin);
    EXPECT_EQ(login.alias, QStringLiteral("NOMINA"));
    EXPECT_EQ(login.user, QStringLiteral("ANA"));
    EXPECT_EQ(login.password, QStringLiteral("clave-de-prueba"));
    EXPECT_EQ(login.userType, QStringLiteral("U"));
    // The session holds the text "7"; the worker sends the number.
    EXPECT_EQ(login.company, 7);
    EXPECT_EQ(login.program, QStringLiteral("QNmIcEnt"));
    EXPECT_EQ(login.clientIp, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(login.protocol, QStringLiteral("DCOM"));
    // Nothing else travels, and each element has the builder's type (the company a 32-bit
    // integer, not the session's text).
    EXPECT_TRUE(test::SameElements(c->reg.datosLogin, login.ToVariant()));
    // The request travels as the screen set it.
    EXPECT_EQ(ProcesarRequest::FromVariant(c->reg.peticion).sessionId, 42);
  }
  {
    auto c = Correr(Sesion(QStringLiteral("HTTP")), {});
    const TConnectionTarget &d = c->reg.destino;
    EXPECT_TRUE(d.ComputerName.isEmpty());
    EXPECT_EQ(d.ServerGUID, QStringLiteral("{NET-GUID}"));
    EXPECT_EQ(d.ServerName, QStringLiteral("Net.Name"));
    EXPECT_EQ(d.OwnServerGUID, QStringLiteral("{NET-GUID}"));
    EXPECT_EQ(d.OwnServerName, QStringLiteral("Net.Name"));
    EXPECT_EQ(d.PublicKeyToken, QStringLiteral("token"));
  }
}

// The session callback runs on the worker's own thread, so it can read the priority that thread
// really has. tpHigher is expected to arrive as HighPriority.
TEST(ThGeneradorPasos, RunsAtTheGivenPriority) {
  // A value the check does not accept, so a callback that never ran fails the test.
  QThread::Priority vista = QThread::InheritPriority;
  Registro reg;
  TThGenerador hilo(
      true, [&reg] { return std::make_unique<ConexionGrabada>(Guion{}, reg); },
      [&] {
        vista = QThread::currentThread()->priority();
        return Sesion(QStringLiteral("DCOM"));
      });
  hilo.SetPriority(TThreadPriority::tpHigher);
  hilo.Start();
  ASSERT_TRUE(hilo.wait(QDeadlineTimer(30000)));
  EXPECT_EQ(vista, QThread::HighPriority);
}

// A connection whose Generic waits until the call is cancelled, as a long run on the server.
class ConexionLenta final : public TWorkerConnection {
public:
  explicit ConexionLenta(Registro &registro) : reg_(registro) {}
  ~ConexionLenta() override { reg_.liberada = true; }
  void Close() override { reg_.llamadas << QStringLiteral("Close"); }
  void Configure(const TConnectionTarget &) override {}
  void Open() override {}
  void ReleaseServer() override { reg_.llamadas << QStringLiteral("ReleaseServer"); }
  // Called from another thread while Generic blocks. The flag is set under the mutex, so the
  // waiting call cannot miss the wake-up.
  void Cancel() override {
    std::lock_guard lock(mutex_);
    cancelada_ = true;
    cambio_.notify_all();
  }
  Variant Set_Appserver(QString &, QString &) override { return {}; }
  int32_t ProgramLogin(Variant &, Variant &, QString &) override { return 0; }
  Variant Generic(Variant &, Variant &) override {
    std::unique_lock lock(mutex_);
    enCurso_ = true;
    cambio_.notify_all();
    // The wait gives up the mutex, which lets Cancel() in. Because the predicate is tested first,
    // a cancel that came earlier ends the wait at once.
    cambio_.wait(lock, [this] { return cancelada_; });
    throw ERemoteError(QStringLiteral("Llamada cancelada"));
  }
  // Blocks until Generic has started.
  void EsperarLlamada() {
    std::unique_lock lock(mutex_);
    cambio_.wait(lock, [this] { return enCurso_; });
  }

private:
  Registro &reg_;
  std::mutex mutex_;
  // Serves both conditions, call started and call cancelled, so each waiter tests its own flag
  // after waking.
  std::condition_variable cambio_;
  bool enCurso_ = false;
  bool cancelada_ = false;
};

// Destroys the worker in the middle of a call: the destructor has to cancel Generic, or it would
// wait for ever, and must return only once the connection is freed. reg is declared before hilo
// and so outlives it.
TEST(ThGeneradorPasos, FreedWhileRunningCancelsTheCallAndCleansUp) {
  Registro reg;
  std::atomic<ConexionLenta *> conexion{nullptr};
  auto hilo = std::make_unique<TThGenerador>(
      true,
      [&] {
        auto c = std::make_unique<ConexionLenta>(reg);
        // Moving the unique_ptr out does not move the object, and the worker cannot finish with it
        // while Generic waits, so the raw pointer is good until the reset.
        conexion = c.get();
        return c;
      },
      [] { return Sesion(QStringLiteral("DCOM")); });
  hilo->Start();
  // The factory runs on the worker's thread, so the pointer may still be null just after Start().
  while (!conexion)
    QThread::yieldCurrentThread();
  // Makes sure the cancel hits a call in progress and not a worker that is still connecting.
  conexion.load()->EsperarLlamada();
  hilo.reset();
  EXPECT_TRUE(reg.liberada);
  // One Close before connecting and one in the cleanup; this connection does not note its other
  // calls.
  EXPECT_EQ(reg.llamadas, (QStringList{"Close", "Close", "ReleaseServer"}));
}

} // namespace
} // namespace nm
