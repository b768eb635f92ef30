// The worker against a real application server and a real bridge: the session globals as the
// base form leaves them, the worker's own connection through the class registry.

#include "framework/remote/ServerIdentity.h"
#include "framework/ui/Session.h"
#include "tests/support/TestServer.h"
#include "worker/ThGenerador.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>

#include <memory>

namespace nm {
namespace {

const QString kPrefijo = QStringLiteral("Error en la ejecución del hilo de Generación: ");

class ThGeneradorServidor : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    test::TestServerOptions opciones;
    opciones.bridge = true;
    // A Generic operation of the test's own: answers with what it was asked and who asked.
    opciones.operations = [](TGenericOperations &ops) {
      ops.Register(QStringLiteral("EcoHilo"), [](TGenericCall &call) {
        call.reply = VarArrayOf({call.request.At(0), Variant(call.login.user),
                                 Variant(int32_t(call.login.company)), call.request.At(1)});
        return int32_t(4);
      });
    };
    servidor_ = new test::TestServer(opciones);
    servidor_->ExportRegistry();
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }

  void SetUp() override {
    ResetSessionGlobals();
    gStAliasCnx = QStringLiteral("NOMINA");
    gStCodiUsua = servidor_->User();
    gStPassUsua = servidor_->Password();
    gStTipoUsuario = QStringLiteral("U");
    gStCodiEmpr = QStringLiteral("1");
    gStNombProg = QStringLiteral("QNmIcEnt");
    gStDirIP = QStringLiteral("127.0.0.1");
    gStProtocolo = QStringLiteral("DCOM");
    gStParSrv = QStringLiteral("127.0.0.1");
    gStServerGUID = kServerClassId;
    gStServerName = kServerProgId;
    gStServerGUIDNet = kBridgeClassId;
    gStServerNameNet = kBridgeProgId;
    gStPublicKeyToken = QStringLiteral("9c04f1e7d2b83a65");
  }
  void TearDown() override { ResetSessionGlobals(); }

  // One run as the screen makes it: created suspended, one step above normal, request, start,
  // wait for the finished flag.
  static std::unique_ptr<TThGenerador> Correr() {
    auto hilo = std::make_unique<TThGenerador>(true);
    hilo->SetPriority(TThreadPriority::tpHigher);
    hilo->SetDataIn(VarArrayOf({QStringLiteral("EcoHilo"), QStringLiteral("hola")}));
    hilo->Start();
    EXPECT_TRUE(hilo->wait(QDeadlineTimer(60000))) << "the worker did not finish";
    return hilo;
  }

  static test::TestServer *servidor_;
};

test::TestServer *ThGeneradorServidor::servidor_ = nullptr;

TEST_F(ThGeneradorServidor, RunsGenericDirectlyOrThroughTheBridge) {
  // "DCOM" goes straight to the server; "TCP" through the bridge, which only forwards once
  // Set_Appserver has told it where to.
  for (const QString &protocolo : {QStringLiteral("DCOM"), QStringLiteral("TCP")}) {
    SCOPED_TRACE(protocolo.toStdString());
    gStProtocolo = protocolo;
    auto hilo = Correr();
    EXPECT_EQ(hilo->Error(), QString());
    EXPECT_EQ(hilo->Resultado(), 4);
    ASSERT_TRUE(hilo->DataOut().IsArray());
    EXPECT_EQ(hilo->DataOut().At(0).AsString(), QStringLiteral("EcoHilo"));
    EXPECT_EQ(hilo->DataOut().At(1).AsString().toLower(), servidor_->User().toLower());
    EXPECT_EQ(hilo->DataOut().At(2).AsInteger(), 1);
    EXPECT_EQ(hilo->DataOut().At(3).AsString(), QStringLiteral("hola"));
  }
}

TEST_F(ThGeneradorServidor, LowerCaseDcomGoesToTheBridgeUnchanged) {
  // Only the exact text selects the direct server: the bridge is told "dcom" as it stands and
  // refuses to forward with it.
  gStProtocolo = QStringLiteral("dcom");
  auto hilo = Correr();
  EXPECT_EQ(hilo->Error(),
            kPrefijo + QStringLiteral("Protocolo no admitido por el puente: dcom (use TCP o TLS)"));
  EXPECT_EQ(hilo->Resultado(), 0);
  EXPECT_TRUE(hilo->DataOut().IsEmpty());
}

TEST_F(ThGeneradorServidor, FailuresBecomeTheErrorText) {
  struct Caso {
    const char *nombre;
    std::function<void()> preparar;
    QString error;
  };
  const std::vector<Caso> casos = {
      {"refused login over DCOM", [] { gStPassUsua = QStringLiteral("no-es-la-clave"); },
       kPrefijo + QStringLiteral("Error al iniciar sesión: Usuario o contraseña incorrectos")},
      {"refused login through the bridge",
       [] {
         gStProtocolo = QStringLiteral("TCP");
         gStPassUsua = QStringLiteral("no-es-la-clave");
       },
       kPrefijo + QStringLiteral("Error al iniciar sesión: Usuario o contraseña incorrectos")},
      {"company the user may not enter", [] { gStCodiEmpr = QStringLiteral("2"); },
       kPrefijo + QStringLiteral("Error al iniciar sesión: El usuario %1 no tiene acceso a la "
                                 "empresa 2")
                      .arg(servidor_->User())},
      {"company code that is not a number", [] { gStCodiEmpr = QStringLiteral("uno"); },
       kPrefijo + QStringLiteral("'uno' no es un valor entero válido")},
  };
  for (const Caso &caso : casos) {
    SCOPED_TRACE(caso.nombre);
    SetUp();
    caso.preparar();
    auto hilo = Correr();
    EXPECT_EQ(hilo->Error(), caso.error);
    EXPECT_EQ(hilo->Resultado(), 0);
    EXPECT_TRUE(hilo->DataOut().IsEmpty());
  }
}

TEST_F(ThGeneradorServidor, UnreachableServer) {
  // A registry whose server port nobody listens on any more.
  QTcpServer libre;
  ASSERT_TRUE(libre.listen(QHostAddress::LocalHost));
  const int puerto = libre.serverPort();
  libre.close();
  test::TempDir dir;
  const QString registro = dir.file(QStringLiteral("Clases.ini"));
  {
    QFile f(registro);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n")
                .arg(kServerClassId, kServerProgId)
                .arg(puerto)
                .toUtf8());
  }
  const QByteArray anterior = qgetenv("NIVARA_CLASS_REGISTRY");
  qputenv("NIVARA_CLASS_REGISTRY", registro.toUtf8());
  qputenv("NIVARA_CALL_TIMEOUT_MS", "3000");
  auto hilo = Correr();
  qputenv("NIVARA_CLASS_REGISTRY", anterior);
  qunsetenv("NIVARA_CALL_TIMEOUT_MS");

  const QString esperado =
      kPrefijo + QStringLiteral("No se pudo comunicar con el servidor local: el servidor de "
                                "aplicaciones no está en marcha");
  EXPECT_TRUE(hilo->Error().startsWith(esperado))
      << "error: " << hilo->Error().toStdString()
      << "\nexpected to start with: " << esperado.toStdString();
  // The transport's own text stays out of the clerk's sentence.
  EXPECT_FALSE(hilo->Error().contains(QStringLiteral("127.0.0.1"))) << hilo->Error().toStdString();
  EXPECT_EQ(hilo->Resultado(), 0);
  EXPECT_TRUE(hilo->DataOut().IsEmpty());
}

} // namespace
} // namespace nm
