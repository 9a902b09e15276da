// Self-check of the parts of KYV Player that exist so far: makes and frees objects through the
// foundation library and reports what it found.
#include <cstdio>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "image/StartUp.h"

int main() {
  using namespace kyv;
  StartImageUnits();
  std::size_t before = LiveObjectCount();
  {
    auto obj = MakeRef<TRefObject>();
    TRef<TRefObject> copy = obj;
    std::printf("KYV Player foundation: object of class %s, %d references\n",
                obj->ClassName().c_str(), obj->RefCount());
  }
  bool ok = LiveObjectCount() == before;
  std::printf("KYV Player foundation: %s\n", ok ? "OK" : "objects left alive");
  return ok ? 0 : 1;
}
