#include "show/StartUp.h"

#include <mutex>

#include "compositor/StartUp.h"
#include "text/StartUp.h"

namespace kyv {

void StartShowUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartCompositorUnits();
    StartTextUnits();
  });
}

}  // namespace kyv
