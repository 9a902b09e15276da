// The message of the assertion failure that a call raises, or "" when it raises none.
#pragma once

#include <string>
#include <utility>

#include "core/base/kvExceptions.h"

namespace kyvtest {

template <class F>
std::string AssertionText(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const kyv::EAssertionFailed& e) {
    return e.Message();
  }
  return {};
}

}  // namespace kyvtest
