/*
 * Draws a dialog's children in list order through one view read from the screen, then commits the
 * state; without a drawer or a screen it does neither.
 */
#include "show/pipeline/qxKyvDialogs.h"

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "device3d/Dev3DApp2.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvSlideHost.h"

namespace kyv {

TKyvDialog::TKyvDialog(TKyvSlideHost* host, TRefObject* producer) : TKyvSlide(host, 0, producer) {}

void TKyvDialog::Draw(T3DDrawer* drawer) {
  if (!drawer || !drawer->Screen) return;
  T3DViewParams view;
  drawer->Screen->GetView(view);
  for (auto& child : Children) drawer->DrawItemInView(child.Get(), view);
  CommitState(false);
}

}  // namespace kyv
