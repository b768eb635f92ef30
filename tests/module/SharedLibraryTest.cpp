// libCNmIcEnt.so as a host sees it: loaded with dlopen, called through its C entry points with
// BSTRs, wide pointers and counted strings made by the host's own copy of the text layer.

#include "module/CNmIcEnt.h"

#include "platform/WinText.h"
#include "tests/module/ModuleServer.h"
#include "tests/support/ModalAnswerer.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace nm {
namespace {

// The twelve entry points, looked up once.
struct Entry {
  decltype(&::QOpLoadDll) load;
  decltype(&::QOpLoadDllW) loadW;
  decltype(&::QOpUnLoadDll) unload;
  decltype(&::getServerGuidNet) guidNet;
  decltype(&::getServerNameNet) nameNet;
  decltype(&::getServerPublicT) publicT;
  decltype(&::getServerGuidNetW) guidNetW;
  decltype(&::getServerNameNetW) nameNetW;
  decltype(&::getServerPublicTW) publicTW;
  decltype(&::CambiarAltura) altura;
  decltype(&::CambiarTamano) tamano;
  decltype(&::CambiarTamanoW) tamanoW;
};

class SharedLibrary : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new test::ModuleServer;
    ASSERT_TRUE(server_->Started()) << server_->Output().toStdString();
    handle_ = dlopen(NM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto find = [](const char *name) {
      void *symbol = dlsym(handle_, name);
      EXPECT_NE(symbol, nullptr) << name;
      return symbol;
    };
    e_.load = reinterpret_cast<decltype(e_.load)>(find("QOpLoadDll"));
    e_.loadW = reinterpret_cast<decltype(e_.loadW)>(find("QOpLoadDllW"));
    e_.unload = reinterpret_cast<decltype(e_.unload)>(find("QOpUnLoadDll"));
    e_.guidNet = reinterpret_cast<decltype(e_.guidNet)>(find("getServerGuidNet"));
    e_.nameNet = reinterpret_cast<decltype(e_.nameNet)>(find("getServerNameNet"));
    e_.publicT = reinterpret_cast<decltype(e_.publicT)>(find("getServerPublicT"));
    e_.guidNetW = reinterpret_cast<decltype(e_.guidNetW)>(find("getServerGuidNetW"));
    e_.nameNetW = reinterpret_cast<decltype(e_.nameNetW)>(find("getServerNameNetW"));
    e_.publicTW = reinterpret_cast<decltype(e_.publicTW)>(find("getServerPublicTW"));
    e_.altura = reinterpret_cast<decltype(e_.altura)>(find("CambiarAltura"));
    e_.tamano = reinterpret_cast<decltype(e_.tamano)>(find("CambiarTamano"));
    e_.tamanoW = reinterpret_cast<decltype(e_.tamanoW)>(find("CambiarTamanoW"));
  }
  static void TearDownTestSuite() {
    if (handle_)
      dlclose(handle_);
    handle_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  // Loads with wide pointers; the screen's widget, found through its native handle.
  QWidget *load(uint32_t &handle) {
    const std::u16string user = server_->User().toStdU16String();
    const std::u16string password = server_->Password().toStdU16String();
    handle = e_.loadW(1, u"DCOM", u"NOMINA", u"127.0.0.1", user.c_str(), password.c_str(), u"1",
                      u"", u"7.1;2024");
    return handle ? QWidget::find(handle) : nullptr;
  }

  void TearDown() override {
    // Whatever a test left loaded (also after a failed load) goes before the library may close.
    e_.unload();
    EXPECT_EQ(answerer.boxes().size(), expectedBoxes)
        << "boxes shown: " << answerer.texts().join(" | ").toStdString();
  }

  // Answers every box, so a failing load never waits for a user; a test says how many it expects.
  test::ModalAnswerer answerer;
  size_t expectedBoxes = 0;

  static inline void *handle_ = nullptr;
  static inline test::ModuleServer *server_ = nullptr;
  static inline Entry e_{};
};

TEST_F(SharedLibrary, ExportsTheTwelveEntryPointsAndNothingElseOfOurs) {
  QProcess nm;
  nm.start(QStringLiteral(NM_NM_TOOL),
           {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("--demangle"),
            QStringLiteral(NM_MODULE_PATH)});
  ASSERT_TRUE(nm.waitForFinished(30000)) << nm.errorString().toStdString();
  QStringList ours;
  for (const QString &line : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n')) {
    // "<address> <type> <name>"; the name may hold blanks once demangled.
    const QString name = line.section(u' ', 2).section(u'@', 0, 0);
    if (name.isEmpty())
      continue;
    // The standard library's own one-per-process symbols (typeinfo and tags of its templates)
    // stay global whatever the version script says; they are not the module's.
    static const QRegularExpression standard(
        QStringLiteral("^(typeinfo for |typeinfo name for |guard variable for )?std::"));
    if (!standard.match(name).hasMatch())
      ours << name;
  }
  ours.sort();
  QStringList expected{"QOpLoadDll",        "QOpLoadDllW",       "QOpUnLoadDll",
                       "getServerGuidNet",  "getServerNameNet",  "getServerPublicT",
                       "getServerGuidNetW", "getServerNameNetW", "getServerPublicTW",
                       "CambiarAltura",     "CambiarTamano",     "CambiarTamanoW"};
  expected.sort();
  EXPECT_EQ(ours, expected) << "exported: " << ours.join(' ').toStdString();
}

TEST_F(SharedLibrary, IdentityQueriesReturnTheBridgeServersConstants) {
  struct Case {
    void (*bstr)(NmBSTR *);
    void (*wide)(const NmWideChar **);
    const char *value;
  };
  const Case cases[] = {
      {e_.guidNet, e_.guidNetW, "{5C683EE4-3015-4673-AB74-873AB64E9A48}"},
      {e_.nameNet, e_.nameNetW, "QNmIcEntBD.QNmIcEnt"},
      {e_.publicT, e_.publicTW, "9c04f1e7d2b83a65"},
  };
  for (const Case &c : cases) {
    // The result variable holds a BSTR already: the module releases it before storing.
    BSTR result = ToBSTR(QStringLiteral("valor anterior"));
    c.bstr(&result);
    EXPECT_EQ(FromBSTR(result), QString::fromUtf8(c.value));
    EXPECT_EQ(SysStringLen(result), static_cast<uint32_t>(strlen(c.value)));
    SysFreeString(result); // the caller's to free
    BSTR fresh = nullptr;
    c.bstr(&fresh);
    EXPECT_EQ(FromBSTR(fresh), QString::fromUtf8(c.value));
    SysFreeString(fresh);

    const NmWideChar *constant = nullptr;
    c.wide(&constant);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(FromWide(constant), QString::fromUtf8(c.value));
    const NmWideChar *again = nullptr;
    c.wide(&again);
    EXPECT_EQ(again, constant) << "one constant of the module, not a copy";
  }
}

TEST_F(SharedLibrary, LoadReturnsTheScreensWindowWhichTheSizeRequestsReach) {
  uint32_t handle = 0;
  QWidget *screen = load(handle);
  ASSERT_NE(handle, 0u);
  ASSERT_NE(screen, nullptr) << "the handle names a window of this process";
  e_.tamano(800, 600);
  EXPECT_EQ(screen->size(), QSize(800, 600));
  e_.altura(450);
  EXPECT_EQ(screen->size(), QSize(800, 450));

  WideChar *width = AllocCountedString(QStringLiteral("640"));
  WideChar *height = AllocCountedString(QStringLiteral("480"));
  WideChar *bad = AllocCountedString(QStringLiteral("ancho"));
  e_.tamanoW(width, height);
  EXPECT_EQ(screen->size(), QSize(640, 480));
  {
    expectedBoxes = 1;
    e_.tamanoW(bad, height);
    EXPECT_EQ(screen->size(), QSize(640, 480)) << "a text that is no number resizes nothing";
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_TRUE(answerer.boxes()[0].text.contains(QStringLiteral("ancho")))
        << answerer.boxes()[0].text.toStdString();
  }
  FreeCountedString(width);
  FreeCountedString(height);
  FreeCountedString(bad);
  e_.unload();
}

TEST_F(SharedLibrary, UnloadFreesTheScreenTheLibraryAndTheDataModuleInThatOrder) {
  uint32_t handle = 0;
  QWidget *screen = load(handle);
  ASSERT_NE(screen, nullptr);
  // The module's application object and its data modules are reached through Qt alone.
  QObject *application = nullptr;
  for (QObject *child : QCoreApplication::instance()->children())
    if (child->objectName() == QStringLiteral("Application"))
      application = child;
  ASSERT_NE(application, nullptr);
  QStringList freed;
  auto record = [&freed](QObject *gone) { freed << gone->objectName(); };
  QObject::connect(screen, &QObject::destroyed, record);
  for (QObject *module : application->children())
    QObject::connect(module, &QObject::destroyed, record);
  screen->setObjectName(QStringLiteral("screen"));
  e_.unload();
  EXPECT_EQ(freed, (QStringList{"screen", "DtmGnLibre", "DtmNmIcEnt"}));
  EXPECT_EQ(QWidget::find(handle), nullptr);
  e_.unload(); // nothing left to free
}

} // namespace
} // namespace nm
