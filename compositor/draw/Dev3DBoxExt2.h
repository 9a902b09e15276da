// Antialiased and colour-graded boxes. Placeholder until the box drawing unit arrives.
#pragma once

#include "core/base/SysObj.h"

namespace kyv {

class TBoxAntialiaser : public TRefObject {};

}  // namespace kyv
