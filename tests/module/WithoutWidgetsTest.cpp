// A host without a QApplication (a console program) gets no window and no crash from a load, and
// may close the library and open it again.

#include "module/CNmIcEnt.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(WithoutWidgets, ALoadReturnsNoWindow) {
  void *library = dlopen(NM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto load = reinterpret_cast<decltype(&::QOpLoadDllW)>(dlsym(library, "QOpLoadDllW"));
  auto unload = reinterpret_cast<decltype(&::QOpUnLoadDll)>(dlsym(library, "QOpUnLoadDll"));
  ASSERT_NE(load, nullptr);
  ASSERT_NE(unload, nullptr);
  EXPECT_EQ(load(1, u"DCOM", u"", u"127.0.0.1", u"ana", u"x", u"1", u"", u"1;2"), 0u);
  unload();
  dlclose(library);
}

TEST(WithoutWidgets, AHostThatClosesTheLibraryAndOpensItAgainFindsTheSameImage) {
  // Opening it a second time after a real unmapping would register its message descriptors
  // twice, which aborts the process.
  for (int vez = 1; vez <= 2; ++vez) {
    SCOPED_TRACE(vez);
    void *library = dlopen(NM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto load = reinterpret_cast<decltype(&::QOpLoadDllW)>(dlsym(library, "QOpLoadDllW"));
    auto unload = reinterpret_cast<decltype(&::QOpUnLoadDll)>(dlsym(library, "QOpUnLoadDll"));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(unload, nullptr);
    EXPECT_EQ(load(1, u"DCOM", u"", u"127.0.0.1", u"ana", u"x", u"1", u"", u"1;2"), 0u);
    unload();
    dlclose(library);
    void *still = dlopen(NM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(still, nullptr) << "the library was unmapped by dlclose";
    dlclose(still);
  }
}

} // namespace
