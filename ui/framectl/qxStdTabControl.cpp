#include "ui/framectl/qxStdTabControl.h"

namespace kyv {

bool TFramePage::ContainsPoint(std::int32_t /*x*/, std::int32_t /*y*/) {
  return false;
}

}  // namespace kyv
