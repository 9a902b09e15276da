// For the rare test file that must change the process before any unit starts (a real display
// chosen through the environment): KYV_TEST_STARTS_ITSELF() at namespace scope keeps the shared
// test main from running the start-up, and the tests call it themselves once the process is set.
#pragma once

extern "C" [[gnu::weak]] bool KyvTestStartsItself();

#define KYV_TEST_STARTS_ITSELF()          \
  extern "C" bool KyvTestStartsItself() { \
    return true;                          \
  }
