/*
 * Attaches a new frame-atlas tag to its store; a null store leaves it unattached.
 */
#include "image/store/qxImageTags.h"

#include "image/store/qxImage.h"

namespace kyv {

TTilesTag::TTilesTag(TBitmapStore* store) {
  if (store) store->AddTag(this);
}

}  // namespace kyv
