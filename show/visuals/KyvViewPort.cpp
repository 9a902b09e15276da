/*
 * Builds viewport, stencil and content objects from slide properties and hands the two groups to
 * the compositor as one drawing. Installation puts a factory in front of the existing one, and
 * objects it makes then read their properties. Each draw looks up the two groups among the
 * children, draws them if the viewport is visible, and commits state.
 */
#include "show/visuals/KyvViewPort.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/text/qxByteStringLists.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/resources/qxKyvSlideHost.h"

namespace kyv {

namespace {

std::atomic<TKyvObjectFactory> NextViewPortFactory{nullptr};

TRef<TKyvObject> MakeViewPortObject(TKyvObjectType type, TKyvObject* parent,
                                    TKyvObjectProps* props) {
  switch (type) {
    case kot_MaskRoot:
      return NewKyvObject<TKyvViewPort>(parent, props);
    case kot_MaskStencil:
      return NewKyvObject<TKyvMaskStencil>(parent, props);
    case kot_MaskContent:
      return NewKyvObject<TKyvMaskContent>(parent, props);
    default:
      break;
  }
  // With no earlier factory, an unhandled code yields an empty reference.
  const TKyvObjectFactory next = NextViewPortFactory.load(std::memory_order_acquire);
  return next ? next(type, parent, props) : TRef<TKyvObject>();
}

// What stencil and content read: the common keys, the parent's size, and clicks passing
// through by default.
void ReadGroupParams(TKyvObject* group, TKyvObjectProps* props) {
  // The qualified call bypasses virtual dispatch; a plain call would re-enter the group's
  // override, which calls this function, and recurse without end.
  group->TKyvObject::ReadParams(props);
  // Copied once, so the parent's Size must be set before its groups are read.
  if (group->Parent) group->Size = group->Parent->Size;
  group->TranspForClick = TIniItem::ReadBool(props->FindItem(u"TranspForClick"), true);
}

}  // namespace

void TKyvViewPort::ReadParams(TKyvObjectProps* props) {
  MaskMode = TIniItem::ReadInteger(props->FindItem(u"MaskMode"), 0);
  DispStrength = TIniItem::ReadFloat(props->FindItem(u"DispStrength"), 100);
  const TCommaList size = TIniItem::ReadCommaList(props->FindItem(u"Size"));
  const std::int32_t w = size.GetInt(0, 0), h = size.GetInt(1, 0);
  TKyvSlideHost* host = GetHost();
  TKyvSlideBase* slide = GetSlide();
  // A viewport as large as the show follows its slide, also when the slide is scaled.
  if (host && slide && w == host->ScreenSize.cx && h == host->ScreenSize.cy)
    Size = slide->Size;
  else
    Size = {static_cast<float>(w), static_cast<float>(h)};
  TKyvObject::ReadParams(props);
}

// At slide height 1080 and DispStrength 100 this gives 1080 x 100 x 0.001 = 108; without a slide
// it gives 0.
double TKyvViewPort::Displacement() {
  TKyvSlideBase* slide = GetSlide();
  const double height = slide ? slide->Size.y : 0.0;
  return height * DispStrength * 0.001;
}

void TKyvViewPort::Draw(T3DDrawer* drawer) {
  Stencil = nullptr;
  Content = nullptr;
  for (auto& child : Children) {
    if (auto* stencil = dynamic_cast<TKyvMaskStencil*>(child.Get())) Stencil = stencil;
    if (auto* content = dynamic_cast<TKyvMaskContent*>(child.Get())) Content = content;
  }
  // Uncommitted, so that the viewport reports itself changed again next frame.
  if (!Stencil || !Content) return;
  if (Visible && IsVisibleSide() && !Hidden) {
    try {
      DrawContent(drawer);
    } catch (const std::exception& e) {
      LogWrite(u"Show object draw failed: " + ByteStrToUnicode(TByteString(e.what())));
    } catch (...) {
      LogWrite(u"Show object draw failed");
    }
    // Also reached after a caught exception, so a failed draw is still committed. Only the hidden
    // branch commits recursively.
    CommitState(false);
  } else {
    CommitState(true);
  }
}

void TKyvViewPort::DrawContent(T3DDrawer* drawer) {
  if (!Stencil || !Content) return;
  const auto d = static_cast<float>(Displacement());
  drawer->DrawViewport(Stencil, Content, nullptr, GetOpacity(), MaskMode, {d, d});
}

void TKyvMaskStencil::ReadParams(TKyvObjectProps* props) {
  ReadGroupParams(this, props);
}

void TKyvMaskContent::ReadParams(TKyvObjectProps* props) {
  ReadGroupParams(this, props);
}

void KyvViewPortInitialization() {
  // A second exchange would fetch MakeViewPortObject itself as the next factory, and unhandled
  // codes would then recurse endlessly.
  static std::once_flag once;
  std::call_once(once, [] {
    NextViewPortFactory.store(KyvObjectFactoryHook.exchange(&MakeViewPortObject),
                              std::memory_order_release);
  });
}

}  // namespace kyv
