// An object that counts its disposals, to see when a queue lets go of a parameter.
#pragma once

#include <atomic>

#include "core/base/SysObj.h"

namespace kyvtest {

class TCounted : public kyv::TRefObject {
 public:
  explicit TCounted(std::atomic<int>* gone) : FGone(gone) {}

 protected:
  void Dispose() override {
    ++*FGone;
    kyv::TRefObject::Dispose();
  }

 private:
  std::atomic<int>* FGone;
};

}  // namespace kyvtest
