/*
 * Holds the non-template part of list growth: its assertion failure.
 */
#include "core/containers/qxListUtils.h"

namespace kyv {

void ListReserveFailed() {
  AssertFailed("", __FILE__, 45);
}

}  // namespace kyv
