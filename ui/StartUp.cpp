#include "ui/StartUp.h"

#include <mutex>

#include "ui/app/winApplication.h"
#include "ui/app/winHooks.h"

namespace kyv {

void StartUIUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    winHooks::winHooksInitialization();
    winApplicationInitialization();
  });
}

}  // namespace kyv
