// Server trouble as the clerk meets it: each transport failure in a Spanish sentence that names
// the server as the clerk knows it, the technical text kept apart (log and details); and a real
// server process stopped and started again, after which the next call connects at once.

#include "framework/remote/CallErrors.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

namespace nm {
namespace {

// Bits of transport text that must never reach the clerk's sentence.
const QStringList kTechnical = {QStringLiteral("unix:"),        QStringLiteral("tcp://"),
                                QStringLiteral("127.0.0.1"),    QStringLiteral("failed to"),
                                QStringLiteral("Connection"),   QStringLiteral("UNKNOWN"),
                                QStringLiteral("last error"),   QStringLiteral("addresses"),
                                QStringLiteral("No such file"), QStringLiteral("Deadline")};

// Matching is case-sensitive and runs through the whole list: EXPECT does not stop at the first
// hit, so one bad sentence reports each technical bit it holds, and why names the case it came
// from.
void ExpectClerkSentence(const QString &sentence, const char *why) {
  for (const QString &bit : kTechnical)
    EXPECT_FALSE(sentence.contains(bit))
        << why << ": «" << sentence.toStdString() << "» has «" << bit.toStdString() << "»";
}

// The exception type tells transport trouble from a server's refusal. The first loop wants
// ETransportError, with a clerk's sentence in Message and the raw text in Detail; the second wants
// ERemoteError with the server's words untouched. UNAUTHENTICATED and RESOURCE_EXHAUSTED run
// through both loops with different texts, so the code alone cannot settle which one is thrown.
TEST(ServerTrouble, EachTransportCodeHasASentenceThatSaysWhatToDo) {
  // This text holds six of the kTechnical bits, among them "unix:", "last error" and "Connection",
  // so a sentence that pasted it in would fail ExpectClerkSentence.
  const QString detail =
      QStringLiteral("failed to connect to all addresses; last error: UNKNOWN: unix:/tmp/x/"
                     "server.sock: Connection refused");
  struct Case {
    const char *why;
    grpc::StatusCode code;
    QString endpoint;
    QString starts;
  };
  const Case cases[] = {
      {"server down, local socket", grpc::StatusCode::UNAVAILABLE,
       QStringLiteral("unix:/tmp/x/server.sock"),
       QStringLiteral("No se pudo comunicar con el servidor local: el servidor de aplicaciones no "
                      "está en marcha")},
      {"server down on this machine's port", grpc::StatusCode::UNAVAILABLE,
       QStringLiteral("tcp://127.0.0.1:7311"),
       QStringLiteral("No se pudo comunicar con el servidor local:")},
      {"server down on another computer", grpc::StatusCode::UNAVAILABLE,
       QStringLiteral("tls://nomina.example:7311"),
       QStringLiteral("No se pudo comunicar con el servidor nomina.example:7311:")},
      {"no answer in time", grpc::StatusCode::DEADLINE_EXCEEDED,
       QStringLiteral("tls://nomina.example:7311"),
       QStringLiteral("El servidor nomina.example:7311 no respondió dentro del plazo (90 s). "
                      "Vuelva a intentarlo")},
      {"cut off", grpc::StatusCode::CANCELLED, QStringLiteral("unix:/tmp/x/server.sock"),
       QStringLiteral("La comunicación con el servidor local se interrumpió antes de terminar.")},
      {"too large", grpc::StatusCode::RESOURCE_EXHAUSTED, QStringLiteral("tcp://127.0.0.1:1"),
       QStringLiteral("El servidor local rechazó el mensaje por exceder el tamaño permitido.")},
      {"no session", grpc::StatusCode::UNAUTHENTICATED, QStringLiteral("tcp://127.0.0.1:1"),
       QStringLiteral("El servidor local no reconoció la sesión. Cierre la pantalla")},
      {"internal", grpc::StatusCode::INTERNAL, QStringLiteral("tcp://127.0.0.1:1"),
       QStringLiteral("El servidor local tuvo un fallo interno al atender la solicitud.")},
  };
  for (const Case &c : cases) {
    // A size refusal is given the wording of the transport's own limit and a missing session comes
    // without text; with a server's sentence instead, as in the second loop, the same codes must
    // give ERemoteError.
    const QString text = c.code == grpc::StatusCode::RESOURCE_EXHAUSTED
                             ? QStringLiteral("Received message larger than max (9 vs. 4)")
                         : c.code == grpc::StatusCode::UNAUTHENTICATED ? QString()
                                                                       : detail;
    // The timeout is in milliseconds and the sentence quotes seconds: 90000 has to come out as the
    // "(90 s)" in the expected start.
    const int timeout = c.code == grpc::StatusCode::DEADLINE_EXCEEDED ? 90000 : 3000;
    try {
      ThrowCallError(grpc::Status(c.code, text.toStdString()), c.endpoint, timeout, false);
    } catch (const ETransportError &e) {
      EXPECT_TRUE(e.Message().startsWith(c.starts))
          << c.why << ": «" << e.Message().toStdString() << "» expected to start with «"
          << c.starts.toStdString() << "»";
      ExpectClerkSentence(e.Message(), c.why);
      // Detail keeps what the sentence must hide: the endpoint with its scheme, and the status
      // text word for word.
      EXPECT_TRUE(e.Detail().contains(c.endpoint) && e.Detail().contains(text)) << c.why;
      continue;
    }
    // Reached only if ThrowCallError returns; a passing case has left through the continue above.
    ADD_FAILURE() << c.why << ": no transport error";
  }
  // The server's own refusals keep its message.
  for (const grpc::StatusCode code :
       {grpc::StatusCode::UNAUTHENTICATED, grpc::StatusCode::RESOURCE_EXHAUSTED,
        grpc::StatusCode::FAILED_PRECONDITION}) {
    const std::string own =
        "La instancia del servidor no existe o ha caducado; vuelva a conectarse";
    // Handlers are tried in order, so a transport error is caught and reported as a failure before
    // ERemoteError is considered.
    try {
      ThrowCallError(grpc::Status(code, own), QStringLiteral("tcp://127.0.0.1:1"), 1000, false);
    } catch (const ETransportError &) {
      ADD_FAILURE() << "code " << code << " hid the server's message";
    } catch (const ERemoteError &e) {
      EXPECT_EQ(e.Message(), QString::fromStdString(own)) << "code " << code;
    }
  }
}

// The session's login on a connection; its result code.
int LogIn(SDCOMConnection &cnx, const test::TestServer &server) {
  Variant datos = server.LoginData();
  Variant respuesta = VarArrayOf(TVariantList{});
  QString mensaje;
  // Both callers take 0 as a successful login; mensaje is dropped, so a refused login shows only
  // its code.
  return cnx.AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger();
}

// The order matters: log in while the server runs, stop it, fail three times, start another on the
// same port, then connect within a short deadline.
TEST(ServerTrouble, AfterTheServerIsBackTheNextCallConnectsAtOnce) {
  test::TestServerOptions options;
  options.process = true;
  test::TestServer server(options);
  // The screen's connection: it keeps the process's channel to the server all along.
  SDCOMConnection pantalla;
  server.Configure(pantalla);
  // Proves that the server was reachable before the stop; without it the failures below could come
  // from a bad setup.
  ASSERT_EQ(LogIn(pantalla, server), 0);

  server.Stop();
  // Capturing starts after the stop, so the endpoint looked for in the log comes from the failed
  // attempts.
  test::LogCapture log("nm.remote");
  // The clerk tries again while the server is down: every failure says it plainly.
  for (int intento = 0; intento < 3; ++intento) {
    // Each attempt opens a new connection while pantalla stays alive, as when a clerk reopens a
    // screen beside one already open.
    SDCOMConnection otra;
    server.Configure(otra);
    try {
      otra.Open();
      ADD_FAILURE() << "connected to a stopped server";
    } catch (const ETransportError &e) {
      EXPECT_TRUE(e.Message().startsWith(
          QStringLiteral("No se pudo comunicar con el servidor local: el servidor de aplicaciones "
                         "no está en marcha")))
          << e.Message().toStdString();
      ExpectClerkSentence(e.Message(), "server stopped");
      EXPECT_TRUE(e.Detail().contains(server.Endpoint())) << e.Detail().toStdString();
    }
  }
  EXPECT_TRUE(log.Lines().join(u'\n').contains(server.Endpoint()))
      << "the technical text goes to the log";

  // Back on the same port; the first call after it, bounded by a 2 s deadline, succeeds.
  const auto deVuelta = server.ServeAnother(server.Port());
  SDCOMConnection nueva;
  server.Configure(nueva);
  // gRPC lengthens its wait between reconnection attempts as failures add up. The short deadline
  // turns such a wait, left over from the three failures, into an error here.
  nueva.SetCallTimeoutMs(2000);
  EXPECT_NO_THROW({
    EXPECT_EQ(LogIn(nueva, server), 0);
    nueva.AppServer().BuscarFechaServidor();
  });
}

} // namespace
} // namespace nm
