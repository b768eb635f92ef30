// "Procesar" and "Progreso" as the worker and the screen call them: over a real connection to a
// real application server holding the demo data set.

#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Exception.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

const QString kRun = QStringLiteral("{9B2D6C1A-0F3E-4A5B-8C7D-112233445566}");

class GenerationOverTheWire : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    test::TestServerOptions options;
    options.companies = {1, 2};
    server_ = new test::TestServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->Configure(cnx_);
    Variant login = server_->LoginData(1), reply;
    QString message;
    ASSERT_EQ(cnx_.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    session_ = LoginReply::FromVariant(reply).sessionId;
    // The demo documents fall in the month the server was filled in.
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    first_ = EncodeDate(y, m, 1);
    last_ = EncodeDate(y, m, DaysInAMonth(y, m));
  }

  ProcesarRequest Procesar(const QString &document, const QString &sql,
                           const QString &runId = kRun) const {
    return {session_, runId, sql, first_, last_, document};
  }

  static test::TestServer *server_;
  SDCOMConnection cnx_;
  int32_t session_ = 0;
  TDateTime first_ = 0, last_ = 0;
};

test::TestServer *GenerationOverTheWire::server_ = nullptr;

TEST_F(GenerationOverTheWire, ARunDeliversTheFileAndProgresoItsCounters) {
  Variant request = Procesar(QStringLiteral("1001"), test::ClientPreviewText()).ToVariant(), reply;
  ASSERT_EQ(cnx_.AppServer().Generic(request, reply).AsInteger(), 0);
  const ProcesarReply r = ProcesarReply::FromVariant(reply);
  EXPECT_EQ(r.warnings, 0);
  EXPECT_TRUE(r.fileName.startsWith(QStringLiteral("InterfazContable_1001_")));
  const QByteArray &bytes = r.bytes;
  EXPECT_EQ(bytes.size(), 146 * 130);
  EXPECT_TRUE(bytes.startsWith("0100001000000900123456Compa\xF1\xED"
                               "a Andina"));

  Variant progress = ProgresoRequest{1, session_, QStringLiteral("QNmIcEnt"), server_->User(), kRun}
                         .ToVariant(),
          counters;
  cnx_.AppServer().Generic(progress, counters);
  const ProgresoReply p = ProgresoReply::FromVariant(counters);
  EXPECT_EQ(p.detailsWritten, 144);
  EXPECT_EQ(p.movementsRead, 168);
}

TEST_F(GenerationOverTheWire, FaultsAndForeignStatementsEndWithoutAFile) {
  const QString other = QStringLiteral("{9B2D6C1A-0F3E-4A5B-8C7D-112233445567}");
  const QString third = QStringLiteral("{9B2D6C1A-0F3E-4A5B-8C7D-112233445568}");
  for (const auto &[document, sql, runId] :
       {std::tuple{QStringLiteral("1003"), test::ClientPreviewText(), other},
        std::tuple{QStringLiteral("1001"), test::ClientPreviewText() + QStringLiteral(" OR 1=1"),
                   third}}) {
    SCOPED_TRACE(document.toStdString());
    Variant request = Procesar(document, sql, runId).ToVariant(), reply;
    EXPECT_EQ(cnx_.AppServer().Generic(request, reply).AsInteger(), 1);
    EXPECT_TRUE(ProcesarReply::FromVariant(reply).bytes.isEmpty());
  }
  // Another user's session, or none, is refused before anything runs.
  ProcesarRequest foreign = Procesar(QStringLiteral("1001"), test::ClientPreviewText());
  foreign.sessionId = session_ + 1;
  Variant request = foreign.ToVariant(), reply;
  EXPECT_THROW(cnx_.AppServer().Generic(request, reply), ERemoteError);
}

} // namespace
} // namespace nm
