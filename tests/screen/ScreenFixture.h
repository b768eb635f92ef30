#pragma once

// The screen's fixture shared by the run and history tests: a real application server in this
// process on a real SQLite file with the demo documents of companies 1 and 2, the screen's data
// module, the library data module and the screen, created as the module creates them.

#include "framework/ui/Forms.h"
#include "framework/ui/Session.h"
#include "library/UGnLibre.h"
#include "screen/DNmIcEnt.h"
#include "screen/UNmIcEnt.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace nm::test {

class ScreenFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestServerOptions options;
    options.companies = {1, 2};
    servidor_ = new TestServer(options);
    servidor_->ExportRegistry();
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }

  void SetUp() override {
    SetHostSessionGlobals(*servidor_);
    datos_ = std::make_unique<TDtmNmIcEnt>();
    lib_ = std::make_unique<TDtmGnLibre>();
    frm_.reset(Application()->CreateForm<TFrmNmIcEnt>(nullptr, datos_.get()));
  }
  void TearDown() override {
    frm_.reset();
    lib_.reset();
    datos_.reset();
    ResetSessionGlobals();
  }

  static inline TestServer *servidor_ = nullptr;
  std::unique_ptr<TDtmNmIcEnt> datos_;
  std::unique_ptr<TDtmGnLibre> lib_;
  std::unique_ptr<TFrmNmIcEnt> frm_;
};

} // namespace nm::test
