// GoogleTest main with one Qt application object for the whole program, created after the
// environment is pinned: offscreen widgets, a private runtime folder, dd/mm/yyyy dates. Qt's
// pooled threads are gone before the program's exit checks run.

#include "platform/PooledThreads.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef NM_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("NIVARA_SHORTDATE", "dd/mm/yyyy", 0);
  setenv("NIVARA_DATESEP", "/", 0);
  setenv("NIVARA_DECIMALSEP", ".", 0);
  setenv("NIVARA_THOUSANDSEP", ",", 0);
  // Qt wants a runtime folder only its user can open; local sockets of the tests live there too.
  QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/nmicent-rt-XXXXXX"));
  QFile::setPermissions(runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  TestApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  nm::EndPooledThreads();
  return result;
}
