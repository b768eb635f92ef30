// The entry points compiled into the test: what a load writes into the session globals, the
// parameter parser, the version split, the size requests and the unload order.

#include "module/CNmIcEnt.h"

#include "framework/ui/Session.h"
#include "framework/ui/UGnProce.h"
#include "module/Modulo.h"
#include "monitor/UEstProc.h"
#include "platform/WinText.h"
#include "tests/module/ModuleServer.h"
#include "tests/support/ModalAnswerer.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

// A BSTR that frees itself.
struct Bstr {
  BSTR value;
  explicit Bstr(const QString &text) : value(ToBSTR(text)) {}
  ~Bstr() { SysFreeString(value); }
  // A copy would hold the same pointer, and the two destructors would free it twice.
  Bstr(const Bstr &) = delete;
  Bstr &operator=(const Bstr &) = delete;
};

// Each test loads the module into this process, where the session lives in globals. The fixture
// therefore resets them before and after the test, and unloads the module even if the test stopped
// half way.
class Module : public ::testing::Test {
protected:
  // One server serves the whole suite, since its start may take many seconds; tests must not end
  // it or rely on a fresh one.
  static void SetUpTestSuite() { server_ = new test::ModuleServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test tries to log in to a
    // server that is not there.
    ASSERT_TRUE(server_->Started()) << server_->Output().toStdString();
    ResetSessionGlobals();
  }
  void TearDown() override {
    // Unloading again after a test that already did so is harmless. The boxes are counted after
    // this call, so one shown while unloading counts as well.
    QOpUnLoadDll();
    ResetSessionGlobals();
    EXPECT_EQ(answerer.boxes().size(), expectedBoxes)
        << "boxes shown: " << answerer.texts().join(" | ").toStdString();
  }

  // Answers every box, so a failing load never waits for a user; a test says how many it expects.
  test::ModalAnswerer answerer;
  // With the default of 0, a box that a test did not announce makes it fail.
  size_t expectedBoxes = 0;

  // The default password is evaluated at each call, so it is read from the running server and not
  // when the class is defined.
  uint32_t loadW(const QString &parameters,
                 const QString &version = QStringLiteral("7.1;01/02/2024"),
                 const QString &password = server_->Password()) {
    // The call receives pointers into these strings, so they must be named locals that live until
    // it returns.
    const std::u16string params = parameters.toStdU16String();
    const std::u16string ver = version.toStdU16String();
    const std::u16string user = server_->User().toStdU16String();
    const std::u16string secret = password.toStdU16String();
    return QOpLoadDllW(11, u"DCOM", u"NOMINA", u"127.0.0.1", user.c_str(), secret.c_str(), u"2",
                       params.c_str(), ver.c_str());
  }

  static inline test::ModuleServer *server_ = nullptr;

  // A missing list and an empty one look the same here; tests that care about the difference check
  // gSlParams itself.
  static QStringList params() { return gSlParams ? gSlParams->ToQStringList() : QStringList(); }
};

TEST_F(Module, EveryArgumentReachesItsGlobalThroughBothEntryPoints) {
  struct Expected {
    const char *name;
    const QString *global;
    QString value;
  };
  // The table holds the addresses of the globals, so one table serves both loads and each
  // comparison reads the current value. The GUIDs, the server names and the key token match no
  // argument passed in. gStParHpv is empty because "uno dos" has no AND clause.
  const Expected expected[] = {
      {"gStProtocolo", &gStProtocolo, "DCOM"},
      {"gStAliasCnx", &gStAliasCnx, "NOMINA"},
      {"gStParSrv", &gStParSrv, "127.0.0.1"},
      {"gStParUsu", &gStParUsu, server_->User()},
      {"gStParPas", &gStParPas, server_->Password()},
      {"gStParEmp", &gStParEmp, "2"},
      {"gStParHpv", &gStParHpv, ""},
      {"gStVersionCliente", &gStVersionCliente, "7.1"},
      {"gStFechaCliente", &gStFechaCliente, "01/02/2024"},
      {"gStServerGUID", &gStServerGUID, "{CA57A568-E356-4074-B9F3-6773DE263E7A}"},
      {"gStServerName", &gStServerName, "QNmIcEnt.QNmIcEntDmr"},
      {"gStServerGUIDNet", &gStServerGUIDNet, "{5C683EE4-3015-4673-AB74-873AB64E9A48}"},
      {"gStServerNameNet", &gStServerNameNet, "QNmIcEntBD.QNmIcEnt"},
      {"gStPublicKeyToken", &gStPublicKeyToken, "9c04f1e7d2b83a65"},
  };
  for (const bool wide : {false, true}) {
    // Clearing the globals makes the second entry point write them itself; otherwise values left
    // by the first could pass the checks.
    ResetSessionGlobals();
    uint32_t handle = 0;
    if (wide) {
      handle = loadW(QStringLiteral("uno dos"));
    } else {
      // These strings are freed at the end of this branch, before the globals are compared, so the
      // module must have made its own copies.
      Bstr protocol(QStringLiteral("DCOM")), alias(QStringLiteral("NOMINA")),
          server(QStringLiteral("127.0.0.1")), user(server_->User()), password(server_->Password()),
          company(QStringLiteral("2")), parameters(QStringLiteral("uno dos")),
          version(QStringLiteral("7.1;01/02/2024"));
      handle = QOpLoadDll(11, protocol.value, alias.value, server.value, user.value, password.value,
                          company.value, parameters.value, version.value);
    }
    const char *entry = wide ? "QOpLoadDllW" : "QOpLoadDll";
    ASSERT_NE(handle, 0u) << entry;
    EXPECT_EQ(gHandleTareas, 11) << entry;
    for (const Expected &e : expected)
      EXPECT_EQ(*e.global, e.value) << entry << " " << e.name;
    EXPECT_EQ(params(), (QStringList{"uno", "dos"})) << entry;
    // The screen is created last: its creation already sees the session (the base form logged
    // in with the user, the password and the company handed over).
    EXPECT_EQ(gStCodiUsua, server_->User()) << entry;
    EXPECT_EQ(gStCodiEmpr, QStringLiteral("2")) << entry;
    EXPECT_GT(gInSessionID, 0) << entry;
    ASSERT_TRUE(gFrmNmIcEnt) << entry;
    // The handle returned to the host is the screen's window id cut to 32 bits, hence the cast
    // before comparing.
    EXPECT_EQ(static_cast<uint32_t>(gFrmNmIcEnt->winId()), handle) << entry;
    QOpUnLoadDll();
  }
}

TEST_F(Module, NullTextsAreEmptyAndTheIdentitiesAreFixedWhateverTheHostPasses) {
  Bstr server(QStringLiteral("127.0.0.1")), user(server_->User()), password(server_->Password());
  // The server, user and password are still given because creating the screen logs in, and a
  // failed login would return 0. The other texts are null.
  ASSERT_NE(QOpLoadDll(0, nullptr, nullptr, server.value, user.value, password.value, nullptr,
                       nullptr, nullptr),
            0u);
  EXPECT_TRUE(gStProtocolo.isEmpty());
  EXPECT_TRUE(gStAliasCnx.isEmpty());
  EXPECT_TRUE(gStParEmp.isEmpty());
  EXPECT_TRUE(gStVersionCliente.isEmpty());
  EXPECT_TRUE(gStFechaCliente.isEmpty());
  EXPECT_FALSE(gSlParams) << "a blank parameter string creates no list";
  EXPECT_EQ(gStServerGUID, QStringLiteral("{CA57A568-E356-4074-B9F3-6773DE263E7A}"));
}

TEST_F(Module, ObjectsAreCreatedDataModuleLibraryScreenAndFreedTheOtherWay) {
  ASSERT_NE(loadW(QString()), 0u);
  ASSERT_TRUE(gDtmNmIcEnt && gDtmGnLibre && gFrmNmIcEnt);
  EXPECT_EQ(Application()->Components(),
            (std::vector<QObject *>{gDtmNmIcEnt.data(), gDtmGnLibre.data(), gFrmNmIcEnt.data()}));
  // The lambdas below write to this list while the module unloads, so it must outlive the three
  // objects.
  QStringList freed;
  for (QObject *object : Application()->Components())
    QObject::connect(object, &QObject::destroyed,
                     [&freed](QObject *gone) { freed << gone->objectName(); });
  // The name is read when the object is destroyed, so setting it after connecting is soon enough.
  gFrmNmIcEnt->setObjectName(QStringLiteral("FrmNmIcEnt"));
  InicEstado(nullptr, 3, nullptr, nullptr, nullptr, nullptr, true); // a run's monitor
  ASSERT_TRUE(gEstTimer);
  QOpUnLoadDll();
  EXPECT_FALSE(gEstTimer) << "the monitor goes with the module";
  // Destruction runs in the reverse of creation, so the screen goes before the data modules that
  // were there when it was created.
  EXPECT_EQ(freed, (QStringList{"FrmNmIcEnt", "DtmGnLibre", "DtmNmIcEnt"}));
  EXPECT_FALSE(gFrmNmIcEnt || gDtmGnLibre || gDtmNmIcEnt);
  QOpUnLoadDll();        // a second unload finds nothing to free
  CambiarTamano(10, 10); // nor is there anything to resize
}

TEST_F(Module, AFailedLoadIsShownReturnsNoWindowAndKeepsTheSession) {
  // The box is announced first because TearDown compares this number with the boxes that were
  // shown.
  expectedBoxes = 1;
  // Only the password is wrong. "hoy" is no date, yet it must be stored as it is, since the
  // version text is split and not checked.
  EXPECT_EQ(loadW(QStringLiteral("a b"), QStringLiteral("7.1;hoy"), QStringLiteral("mala")), 0u);
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].text,
            QStringLiteral("Error al iniciar sesión: Usuario o contraseña incorrectos"));
  EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(gStParUsu, server_->User()) << "what the load wrote stays";
  EXPECT_EQ(gStFechaCliente, QStringLiteral("hoy"));
  EXPECT_EQ(params(), (QStringList{"a", "b"}));
  EXPECT_FALSE(gFrmNmIcEnt) << "the screen whose creation failed is gone";
  EXPECT_TRUE(gDtmNmIcEnt && gDtmGnLibre) << "the data modules created before it stay";
  // The host got no window, but an unload is still needed to free the two data modules that
  // stayed.
  QOpUnLoadDll();
  EXPECT_FALSE(gDtmNmIcEnt || gDtmGnLibre);
}

TEST_F(Module, ParameterStringsAreSplitIntoWordsAndTheAndClause) {
  struct Case {
    const char *text;
    QStringList list;
    const char *hpv;
  };
  // Blanks separate words and quotes hold one together, but a tab does not separate. The first
  // piece that begins with "and", in upper or lower case, becomes the clause and later ones are
  // dropped: "and1 medio AnD2" leaves "medio" and the clause "and1". Only the beginning counts, so
  // "Andes" is taken too. A leading blank adds an empty entry, while a double or trailing one does
  // not. An unclosed quote gives an empty entry and then the rest.
  const Case cases[] = {
      {"uno dos tres", {"uno", "dos", "tres"}, ""},
      {"x \"AND COD_CCOS = 5\" y", {"x", "y"}, "AND COD_CCOS = 5"},
      {"and1 medio AnD2", {"medio"}, "and1"},
      {"Andes x", {"x"}, "Andes"},
      {"\"a b\"c", {"a b", "c"}, ""},
      {"\"\"", {""}, ""},
      {"\"abc", {"", "abc"}, ""},
      {" a b", {"", "a", "b"}, ""},
      {"a\tb c", {"a\tb", "c"}, ""},
      {"uno  dos", {"uno", "dos"}, ""},
      {"solo", {"solo"}, ""},
      {"x \"and y\" \"AND z\"", {"x"}, "and y"},
      {"a a", {"a", "a"}, ""},
      {"\"dentro del texto\" fin ", {"dentro del texto", "fin"}, ""},
  };
  for (const Case &c : cases) {
    QString text = QString::fromUtf8(c.text);
    // The argument works both ways: the whole parameter string goes in, and only the AND clause,
    // or an empty text, comes out. The list is filled afresh on each call, so words from one case
    // do not reach the next.
    LeerParametros(text);
    ASSERT_TRUE(gSlParams) << c.text;
    EXPECT_EQ(params(), c.list) << "input [" << c.text << "] got ["
                                << params().join('|').toStdString() << "]";
    EXPECT_EQ(text, QString::fromUtf8(c.hpv)) << "input [" << c.text << "]";
  }
}

TEST_F(Module, TheLoadParsesOnlyAParameterStringThatIsNotBlank) {
  ASSERT_NE(loadW(QStringLiteral("x \"AND COD_CCOS = 5\" y")), 0u);
  EXPECT_EQ(gStParHpv, QStringLiteral("AND COD_CCOS = 5"));
  EXPECT_EQ(params(), (QStringList{"x", "y"}));
  // The address is kept to show later that the very same list survives both the unload and the
  // next load, not an equal copy.
  const TStringList *before = gSlParams.get();
  QOpUnLoadDll();

  // The control character \x01 is included because it counts as blank here, just like spaces, tabs
  // and line ends.
  const QString blank = QStringLiteral(" \t\r\n\x01 ");
  ASSERT_NE(loadW(blank), 0u);
  EXPECT_EQ(gSlParams.get(), before) << "the list of the earlier load stays as it was";
  EXPECT_EQ(params(), (QStringList{"x", "y"}));
  EXPECT_EQ(gStParHpv, blank) << "the blank text is kept untrimmed";
}

TEST_F(Module, TheVersionTextSplitsAtTheFirstTwoSemicolons) {
  struct Case {
    const char *text, *version, *date;
  };
  // The second semicolon ends the date, so "resto" and "mas" are dropped. Without a semicolon the
  // whole text is the version and the date is empty; a leading one leaves the version empty.
  const Case cases[] = {
      {"7.1;01/02/2024", "7.1", "01/02/2024"},
      {"7.1;01/02/2024;resto;mas", "7.1", "01/02/2024"},
      {"7.1", "7.1", ""},
      {"7.1;", "7.1", ""},
      {";01/02/2024", "", "01/02/2024"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    ASSERT_NE(loadW(QString(), QString::fromUtf8(c.text)), 0u);
    EXPECT_EQ(gStVersionCliente, QString::fromUtf8(c.version)) << "version text " << c.text;
    EXPECT_EQ(gStFechaCliente, QString::fromUtf8(c.date)) << "version text " << c.text;
    // Each load creates its own screen and data modules, so they are freed before the next case
    // loads again.
    QOpUnLoadDll();
  }
}

TEST_F(Module, SizeRequestsReachTheScreenAndABadNumberResizesNothing) {
  ASSERT_NE(loadW(QString()), 0u);
  CambiarTamano(800, 600);
  EXPECT_EQ(gFrmNmIcEnt->size(), QSize(800, 600));
  // Only the height is given, so the width of 800 from the previous request must remain.
  CambiarAltura(500);
  EXPECT_EQ(gFrmNmIcEnt->size(), QSize(800, 500));

  WideChar *width = AllocCountedString(QStringLiteral("1024"));
  WideChar *height = AllocCountedString(QStringLiteral("700"));
  WideChar *bad = AllocCountedString(QStringLiteral("70a"));
  CambiarTamanoW(width, height);
  EXPECT_EQ(gFrmNmIcEnt->size(), QSize(1024, 700));

  expectedBoxes = 1;
  // The width is valid and the height is not. The failure must appear as one box naming the bad
  // text, with the screen still at 1024 by 700.
  CambiarTamanoW(width, bad);
  EXPECT_EQ(gFrmNmIcEnt->size(), QSize(1024, 700)) << "nothing resized before both converted";
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_TRUE(answerer.boxes()[0].text.contains(QStringLiteral("70a")))
      << answerer.boxes()[0].text.toStdString();
  EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Critical);
  // The strings stay the caller's after a call, which is why width could be passed twice and is
  // freed only here.
  FreeCountedString(width);
  FreeCountedString(height);
  FreeCountedString(bad);
}

} // namespace
} // namespace nm
