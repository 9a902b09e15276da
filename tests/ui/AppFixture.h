// A fixture with the framework started and a fresh application object, finalised and released
// after each test.
#pragma once

#include <gtest/gtest.h>

#include "ui/StartUp.h"
#include "ui/app/winApplication.h"

namespace kyvtest {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kyv::StartUIUnits();
    kyv::CreateApplicationHook();
    ASSERT_NE(kyv::WinApp, nullptr);
    App = kyv::WinApp;
  }
  void TearDown() override {
    BeforeFinalize();
    if (!App->Finalized()) App->Finalize();
    App->Free();
    EXPECT_EQ(kyv::Application, nullptr);
  }
  // Releases what must go before the application does.
  virtual void BeforeFinalize() {}
  kyv::TWinApplication* App = nullptr;
};

}  // namespace kyvtest
