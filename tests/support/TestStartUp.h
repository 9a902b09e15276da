// For the rare test file that must change the process before any unit starts (a real display
// chosen through the environment): KYV_TEST_STARTS_ITSELF() at namespace scope keeps the shared
// test main from running the start-up in the processes that run this file's tests, and the tests
// call it themselves once the process is set.
#pragma once

namespace kyvtest {
// Notes the file (__FILE__) as one whose tests start the libraries themselves.
bool TestStartsItself(const char* file);
}  // namespace kyvtest

// The flag's name is made unique (__COUNTER__), as files compiled together in one unity batch
// may each note themselves.
#define KYV_TEST_STARTS_ITSELF() KYV_TEST_STARTS_ITSELF_AS(__COUNTER__)
#define KYV_TEST_STARTS_ITSELF_AS(id) KYV_TEST_STARTS_ITSELF_NAMED(id)
#define KYV_TEST_STARTS_ITSELF_NAMED(id)                       \
  [[maybe_unused]] static const bool KyvTestStartsItself##id = \
      ::kyvtest::TestStartsItself(__FILE__);
