#include "compositor/StartUp.h"

#include <mutex>

namespace kyv {

void StartCompositorUnits() {
  static std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace kyv
