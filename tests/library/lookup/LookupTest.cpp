// The library's lookups against a real application server on a real SQLite file, and the grid
// and dataset helpers.

#include "appserver/service/ServerHost.h"
#include "framework/data/DataSource.h"
#include "framework/ui/Forms.h"
#include "library/UGnLibre.h"
#include "platform/Exception.h"
#include "tests/support/TestServer.h"

#include "framework/remote/ServerIdentity.h"
#include "proto/appserver.grpc.pb.h"

#include <gtest/gtest.h>

#include <QIdentityProxyModel>
#include <QSortFilterProxyModel>

#include <QFile>
#include <QTableView>

namespace nm::test {
namespace {

// Exercises the lookup helpers of TDtmGnLibre in three settings: over a logged-in connection to a
// real TestServer, against a gRPC service that keeps the last request and gives a chosen reply,
// and on in-memory datasets and grids with no server. The fixtures set up server and connection
// before each test body, so tests share neither. LocalQuerys keeps the rows it has read inside the
// module, which makes the order of calls within a test matter, whereas DiviPol asks the server and
// writes the names into a dataset's current row.
class LookupTest : public ::testing::Test {
protected:
  // Static because it runs in the initializer of server, while the fixture is still being
  // constructed.
  static TestServerOptions options() {
    TestServerOptions o;
    o.demo = false; // company 1 and the demo geography
    return o;
  }
  void SetUp() override {
    // Configure does not log in: a connection left at this stage gets ERemoteError from
    // LocalQuerys, as a test below shows. A login result other than 0 fails the setup, and gtest
    // then skips the test body.
    server.Configure(cnx);
    Variant login = server.LoginData(1), reply, message = Variant(QString());
    ASSERT_EQ(cnx.AppServer()
                  .Invoke(QStringLiteral("ProgramLogin"), {&login, &reply, &message})
                  .AsInteger(),
              0);
  }

  // The "?" start value is neither a table name, "NO EXISTE" nor empty, so an output that
  // LocalQuerys leaves unwritten shows up as a mismatch.
  struct Names {
    QString pais = QStringLiteral("?"), dpto = QStringLiteral("?"), mpio = QStringLiteral("?"),
            loca = QStringLiteral("?");
  };
  // Uses the fixture's one module, so later calls in a test search the rows that its first call
  // read.
  Names lookup(const Variant &pais, const Variant &dpto, const Variant &mpio, const Variant &loca) {
    Names n;
    lib.LocalQuerys(&cnx, pais, dpto, mpio, loca, n.pais, n.dpto, n.mpio, n.loca);
    return n;
  }

  // Destruction runs in reverse order: the module and the connection go before the server they
  // talk to.
  TestServer server{options()};
  SDCOMConnection cnx;
  TDtmGnLibre lib;
};

// A missing level takes the levels below it along: with department 0, municipality 1 has no match
// either and both give "NO EXISTE". The locality differs: null or 0 without a row gives an empty
// name, and only a non-zero code without a row, such as 7 under municipality 88, gives "NO
// EXISTE".
TEST_F(LookupTest, LocalQuerysNamesEachLevelOrSaysItIsMissing) {
  const Variant co(int16_t(169)), ant(int16_t(5)), med(int16_t(1));
  struct Case {
    const char *why;
    Variant pais, dpto, mpio, loca;
    QString nomPais, nomDpto, nomMpio, nomLoca;
  };
  const QString no = QStringLiteral("NO EXISTE");
  const Case cases[] = {
      {"three levels, no locality", co, ant, med, Variant::Null(), "COLOMBIA", "ANTIOQUIA",
       "MEDELLIN", ""},
      {"locality 0 and no such row", co, ant, med, Variant(int32_t(0)), "COLOMBIA", "ANTIOQUIA",
       "MEDELLIN", ""},
      {"an existing locality", co, ant, med, Variant(int32_t(7)), "COLOMBIA", "ANTIOQUIA",
       "MEDELLIN", "SAN ANTONIO DE PRADO"},
      {"a locality that does not exist", co, ant, Variant(int16_t(88)), Variant(int32_t(7)),
       "COLOMBIA", "ANTIOQUIA", "BELLO", no},
      {"department 0 is filtered out", co, Variant(int16_t(0)), med, Variant::Null(), "COLOMBIA",
       no, no, ""},
      {"country 0 is filtered out", Variant(int16_t(0)), ant, med, Variant::Null(), no, no, no, ""},
      {"codes given as 32-bit integers", Variant(int32_t(169)), Variant(int32_t(11)),
       Variant(int32_t(1)), Variant::Null(), "COLOMBIA", "BOGOTA D.C.", "BOGOTA", ""},
  };
  for (const Case &c : cases) {
    const Names n = lookup(c.pais, c.dpto, c.mpio, c.loca);
    EXPECT_EQ(n.pais, c.nomPais) << c.why;
    EXPECT_EQ(n.dpto, c.nomDpto) << c.why;
    EXPECT_EQ(n.mpio, c.nomMpio) << c.why;
    EXPECT_EQ(n.loca, c.nomLoca) << c.why;
  }
  // Checked after the lookups on the same module: cod_pais is a 16-bit field even though the last
  // case searched it with a 32-bit code.
  EXPECT_EQ(lib.QryPais->FieldByName(QStringLiteral("cod_pais")).DataType(),
            TFieldType::ftSmallint);
  EXPECT_EQ(lib.QryPais->FieldByName(QStringLiteral("nom_pais")).DisplayLabel(),
            QStringLiteral("Nombre Pais"));
}

// The first lookup makes the module read its rows. Country 604 is inserted straight into the
// database afterwards, so a second read would answer PERU; "NO EXISTE" proves that the search ran
// over the rows already held.
TEST_F(LookupTest, ASecondCallSearchesTheRowsReadByTheFirst) {
  EXPECT_EQ(lookup(Variant(int16_t(218)), Variant(), Variant(), Variant::Null()).pais,
            QStringLiteral("ECUADOR"));
  server.Database().ExecSQL(
      QStringLiteral("INSERT INTO GN_PAISE (COD_PAIS, NOM_PAIS) VALUES (604, 'PERU')"));
  // Another connection later has no effect either: nothing is read again.
  SDCOMConnection unused;
  Names n;
  // Called directly because lookup() passes cnx, and the point here is a different connection.
  lib.LocalQuerys(&unused, Variant(int16_t(604)), Variant(), Variant(), Variant::Null(), n.pais,
                  n.dpto, n.mpio, n.loca);
  EXPECT_EQ(n.pais, QStringLiteral("NO EXISTE"));
  // LocalQuerys opens the connection only when it has to read, so this one stays closed.
  EXPECT_FALSE(unused.Connected());
}

TEST_F(LookupTest, LocalQuerysPassesOnAFailureToRead) {
  SDCOMConnection notLoggedIn;
  // The connection knows the server but ProgramLogin is not called on it. The module is new and
  // holds no rows, so LocalQuerys has to read, and the server's refusal reaches the caller as
  // ERemoteError.
  server.Configure(notLoggedIn);
  QString pais = QStringLiteral("antes"), dpto = QStringLiteral("antes"), mpio, loca;
  EXPECT_THROW(lib.LocalQuerys(&notLoggedIn, Variant(int16_t(169)), Variant(), Variant(),
                               Variant::Null(), pais, dpto, mpio, loca),
               ERemoteError);
  // The output still holds its old value, so nothing was assigned before the read failed.
  EXPECT_EQ(pais, QStringLiteral("antes"));
}

// Codes and field names pair up by position: 169 fills NOM_PAIS, 5 fills NOM_DPTO and 1 fills
// NOM_MPIO.
TEST_F(LookupTest, DiviPolWritesTheServersNamesIntoTheFields) {
  SClientDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("NOM_PAIS"), TFieldType::ftString, 40);
  ds.FieldDefs().Add(QStringLiteral("NOM_DPTO"), TFieldType::ftString, 30);
  ds.FieldDefs().Add(QStringLiteral("NOM_MPIO"), TFieldType::ftString, 30);
  ds.CreateDataSet();
  // DiviPol writes into the current row, so one must be open for editing; the values are read back
  // from it without a Post.
  ds.Append();
  lib.DiviPol(&cnx, &ds, {Variant(int32_t(169)), Variant(int32_t(5)), Variant(int32_t(1))},
              {QStringLiteral("NOM_PAIS"), QStringLiteral("NOM_DPTO"), QStringLiteral("NOM_MPIO")});
  EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_PAIS")).AsString(), QStringLiteral("COLOMBIA"));
  EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_DPTO")).AsString(), QStringLiteral("ANTIOQUIA"));
  EXPECT_EQ(ds.FieldByName(QStringLiteral("NOM_MPIO")).AsString(), QStringLiteral("MEDELLIN"));
  // A field that is not there is an error.
  EXPECT_THROW(lib.DiviPol(&cnx, &ds, {Variant(int32_t(169))}, {QStringLiteral("NO_HAY")}),
               EDatabaseError);
  // So is fields to fill without a dataset to hold them.
  try {
    lib.DiviPol(&cnx, nullptr, {Variant(int32_t(169))}, {QStringLiteral("NOM_PAIS")});
    // Reached only when DiviPol returns normally; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no dataset accepted";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("DiviPol: no se indicó el conjunto de datos"));
  }
}

// Records what DiviPol receives and answers with a message of its own.
class RecordingServer final : public rpc::AppServer::Service {
public:
  rpc::InvokeRequest last;
  // Set by a test before the call: 0 answers success with an empty message, anything else comes
  // with an error text.
  int result = 0;
  grpc::Status CreateInstance(grpc::ServerContext *, const rpc::CreateInstanceRequest *,
                              rpc::Instance *reply) override {
    reply->set_token("t");
    reply->set_class_id(kServerClassId.toStdString());
    reply->set_prog_id(kServerProgId.toStdString());
    return grpc::Status::OK;
  }
  grpc::Status Invoke(grpc::ServerContext *, const rpc::InvokeRequest *request,
                      rpc::InvokeReply *reply) override {
    // Copied because the request belongs to gRPC and does not outlive the call, while the tests
    // inspect it afterwards.
    last = *request;
    reply->mutable_result()->set_i4(result);
    *reply->add_args() = request->args(0);
    // The reply has three arguments: the codes as received, the names and the message. The null
    // second name lets a test see how DiviPol stores a null. Every method gets this same reply,
    // and a call must carry at least one argument because the first is echoed.
    rpc::Variant names;
    names.mutable_array()->add_items()->set_str("UNO");
    names.mutable_array()->add_items()->set_null(true);
    *reply->add_args() = names;
    reply->add_args()->set_str(result == 0 ? "" : "Código de país no válido");
    return grpc::Status::OK;
  }
  grpc::Status ReleaseInstance(grpc::ServerContext *, const rpc::Instance *,
                               rpc::Released *) override {
    return grpc::Status::OK;
  }
};

// A connection to a RecordingServer on loopback.
class Recorded : public ::testing::Test {
protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. The number is known only once the host exists, so
    // the registry file is written after it.
    listen.tcp = QStringLiteral("127.0.0.1:0");
    host = std::make_unique<TServerHost>(fake, listen);
    QFile reg(dir.file(QStringLiteral("Clases.ini")));
    ASSERT_TRUE(reg.open(QIODevice::WriteOnly));
    reg.write(QStringLiteral("[%1]\nProgID=%2\nPort=%3\n")
                  .arg(kServerClassId, kServerProgId)
                  .arg(host->Port())
                  .toUtf8());
    // Closing flushes the text to disk before the connection is pointed at the file.
    reg.close();
    cnx.SetRegistryFile(reg.fileName());
    cnx.SetServerGUID(kServerClassId);
    cnx.SetServerName(kServerProgId);
  }

  // The order matters at teardown: the connection goes first, then the directory with the registry
  // file, then the host, and last the service that the host calls into.
  RecordingServer fake;
  TListenSettings listen;
  std::unique_ptr<TServerHost> host;
  TempDir dir;
  SDCOMConnection cnx;
};

TEST_F(Recorded, DiviPolSendsNullsAsZeroAndRaisesTheServersMessage) {
  SClientDataSet ds;
  ds.FieldDefs().Add(QStringLiteral("A"), TFieldType::ftString, 10);
  ds.FieldDefs().Add(QStringLiteral("B"), TFieldType::ftString, 10);
  ds.CreateDataSet();
  ds.Append();
  // A value is put in B first, so finding it empty later shows that the null name overwrote it
  // instead of being skipped.
  ds.FieldByName(QStringLiteral("B")).SetAsString(QStringLiteral("antes"));
  TDtmGnLibre lib;
  lib.DiviPol(&cnx, &ds, {Variant(int32_t(5)), Variant::Null()},
              {QStringLiteral("A"), QStringLiteral("B")});
  ASSERT_EQ(fake.last.method(), "DiviPol");
  ASSERT_EQ(fake.last.args_size(), 3);
  const rpc::VariantArray &sent = fake.last.args(0).array();
  ASSERT_EQ(sent.items_size(), 2);
  EXPECT_EQ(sent.items(0).i4(), 5);
  // The kind is checked as well as the value because i4() also returns 0 when another kind is set;
  // the number alone would not tell a sent zero from a sent null.
  EXPECT_EQ(sent.items(1).value_case(), rpc::Variant::kI4);
  EXPECT_EQ(sent.items(1).i4(), 0);
  EXPECT_EQ(ds.FieldByName(QStringLiteral("A")).AsString(), QStringLiteral("UNO"));
  EXPECT_EQ(ds.FieldByName(QStringLiteral("B")).AsString(), QString()); // null gives ''

  // A non-zero result turns the server's message into an exception. The reply still carries "UNO",
  // so A keeping "igual" shows that no field is written on failure.
  fake.result = 3;
  ds.FieldByName(QStringLiteral("A")).SetAsString(QStringLiteral("igual"));
  try {
    lib.DiviPol(&cnx, &ds, {Variant(int32_t(5))}, {QStringLiteral("A")});
    ADD_FAILURE() << "no error raised";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Código de país no válido"));
  }
  EXPECT_EQ(ds.FieldByName(QStringLiteral("A")).AsString(), QStringLiteral("igual"));
}

// The grid's column of a field, straight on the dataset's model and through the proxies a grid
// puts over it (the screen's grid hides columns with a filter proxy), with and without rows.
TEST(LookupGrid, NumeroColumnaFindsTheFirstColumnOfAField) {
  // A model without rows has no valid cell index, so a search that went through cells would fail
  // in the first round.
  for (const bool withRows : {false, true}) {
    SClientDataSet ds;
    // The second COD_CONT is skipped by the IndexOf test, which leaves COD_CONT at 0, FEC_PROC at
    // 1, COD_CUEN at 2 and VAL_TRAN at 3.
    for (const char *name : {"COD_CONT", "FEC_PROC", "COD_CUEN", "COD_CONT", "VAL_TRAN"})
      if (ds.FieldDefs().IndexOf(QString::fromLatin1(name)) < 0)
        ds.FieldDefs().Add(QString::fromLatin1(name), TFieldType::ftString, 10);
    ds.CreateDataSet();
    if (withRows) {
      ds.Append();
      ds.FieldByName(QStringLiteral("COD_CONT")).SetAsString(QStringLiteral("1"));
      ds.Post();
    }
    TDataSetModel model;
    model.SetDataSet(&ds);
    QSortFilterProxyModel sorting;
    sorting.setSourceModel(&model);
    // Hides FEC_PROC: COD_CUEN moves to column 1.
    struct OneColumnHidden : QSortFilterProxyModel {
      bool filterAcceptsColumn(int column, const QModelIndex &) const override {
        return column != 1;
      }
    } hidden;
    hidden.setSourceModel(&model);
    // A second proxy layer: the field must be found through both. The expected number is the
    // column as the grid shows it, 1, not the dataset's 2.
    QIdentityProxyModel overHidden;
    overHidden.setSourceModel(&hidden);

    const struct {
      const char *grid;
      QAbstractItemModel *model;
      int codCuen;
    } cases[] = {{"dataset model", &model, 2},
                 {"sort proxy", &sorting, 2},
                 {"column filter", &hidden, 1},
                 {"identity over column filter", &overHidden, 1}};
    TDtmGnLibre lib;
    for (const auto &c : cases) {
      QTableView grid;
      grid.setModel(c.model);
      const std::string what = std::string(c.grid) + (withRows ? ", with rows" : ", empty");
      try {
        EXPECT_EQ(lib.NumeroColumna(&grid, QStringLiteral("COD_CUEN")), c.codCuen) << what;
        EXPECT_EQ(lib.NumeroColumna(&grid, QStringLiteral("COD_CONT")), 0) << what;
      } catch (const Exception &e) {
        ADD_FAILURE() << what << ": " << e.Message().toStdString();
      }
      // Field names match by exact case here, and a name that is not found raises an error instead
      // of returning a special number.
      EXPECT_THROW(lib.NumeroColumna(&grid, QStringLiteral("cod_cuen")), EStringListError) << what;
      EXPECT_THROW(lib.NumeroColumna(&grid, QStringLiteral("NAT_TRAN")), EStringListError) << what;
    }
  }
}

// The cleanup sends the user and the program trimmed and upper-cased as the error log writes
// them (the runtime's Trim and UpperCase: ASCII letters only), so that it finds the log's rows.
TEST_F(Recorded, LimpiarLogErroresNamesUserAndProgramAsTheLogWritesThem) {
  TDtmGnLibre lib;
  // The tab, blank and newline at the ends go, while é, ß and ö stay as they are. QString::toUpper
  // would give "JOSÉ STRASSE" instead.
  lib.LimpiarLogErrores(&cnx, 1, 7, QString::fromUtf8("\tjosé straße "),
                        QString::fromUtf8(" prög\n"));
  ASSERT_EQ(fake.last.method(), "EjecutarSQL");
  const rpc::VariantArray &sent = fake.last.args(0).array();
  ASSERT_EQ(sent.items_size(), 5);
  // The fourth and fifth values of the statement's array are the user and the program.
  EXPECT_EQ(QString::fromStdString(sent.items(3).str()), QString::fromUtf8("JOSé STRAßE"));
  EXPECT_EQ(QString::fromStdString(sent.items(4).str()), QString::fromUtf8("PRöG"));
}

// Default-constructible so that Application()->CreateForm can make it. The name set here is the
// one the owner of the copy repeats in the test below.
class DtmPrueba : public QObject {
public:
  DtmPrueba() { setObjectName(QStringLiteral("Dtm_Prueba")); }
};

TEST(LookupDataset, BuscarDatasetResolvesThroughTheOwnersName) {
  TDtmGnLibre lib;
  QObject plainOwner;
  plainOwner.setObjectName(QStringLiteral("DtmNomina"));
  auto *mine = new SClientDataSet(&plainOwner);
  mine->SetName(QStringLiteral("QryNomina"));
  // This owner was not created through Application(), and the dataset comes back as itself.
  EXPECT_EQ(lib.BuscarDataset(mine), mine);

  DtmPrueba *registered = Application()->CreateForm<DtmPrueba>();
  auto *target = new SClientDataSet(registered);
  target->SetName(QStringLiteral("QryEmpleados"));
  auto *other = new QObject(registered);
  other->setObjectName(QStringLiteral("Etiqueta"));

  QObject copyOwner;
  copyOwner.setObjectName(QStringLiteral("Dtm_Prueba"));
  auto *copy = new SClientDataSet(&copyOwner);
  copy->SetName(QStringLiteral("QryEmpleados"));
  // Owner name and dataset name both match the registered module, so the result is the module's
  // dataset and not the one passed in.
  EXPECT_EQ(lib.BuscarDataset(copy), target);
  copy->SetName(QStringLiteral("QryNoEsta"));
  // The module is found but has no child of this name; the answer is null, with no fallback to the
  // dataset passed in.
  EXPECT_EQ(lib.BuscarDataset(copy), nullptr);
  copy->SetName(QStringLiteral("Etiqueta"));
  // A child of this name exists but is a plain QObject, which is an error and not a null result.
  EXPECT_THROW(lib.BuscarDataset(copy), EDatabaseError);
  // Removes the module together with its children, so that later tests do not meet it.
  delete registered;
}

} // namespace
} // namespace nm::test
