// The main of every test executable: the start-up of the library under test (given by the
// build as KYV_TEST_STARTUP from KYV_TEST_STARTUP_HEADER), then the tests.
#include <gtest/gtest.h>

#include "tests/support/TestStartUp.h"

#ifdef KYV_TEST_STARTUP_HEADER
#include KYV_TEST_STARTUP_HEADER
#endif

int main(int argc, char** argv) {
#ifdef KYV_TEST_STARTUP
  if (!KyvTestStartsItself || !KyvTestStartsItself()) KYV_TEST_STARTUP();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
