/*
 * Turns a transition's parameters into a filter that plays a slide of its own. SlideEffectHook
 * asks the installed maker for that slide, hands it to the filter together with its producer, and
 * falls back to a cross-fade when there is none. SetProgress moves the slide along its time span
 * and keeps the progress, which DrawSlides then uses as the mix of the two backgrounds, so
 * progress has to be set before the slides are drawn. AttachTargets lends the two slide renderings
 * to pictures of the effect slide through their tag lists, and DetachTargets must follow to take
 * them back.
 */
#include "show/visuals/KyvSlideEffect.h"

#include <typeinfo>

#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "image/store/qxImage.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

namespace {

std::int32_t ReadEffectInt(TIniList* list, std::u16string_view name, std::int32_t def) {
  return TIniItem::ReadInteger(TIniList::FindItem(list, name), def);
}

// Effect slides are numbered as they are made.
std::atomic<std::int32_t> EffectSlideSerial{0};

// Clears producer because the plain slide is made without one. The counter is raised before use,
// so the first serial is 1.
TRef<TKyvSlide> MakeForOwner(TKyvSlide* owner, TIniList* params, TRef<TRefObject>& producer) {
  producer.Reset();
  return MakePlainEffectSlide(owner->Host.Get(), params, ++EffectSlideSerial);
}

// Depth first, the object before its children.
template <class Visit>
void VisitObjects(TKyvObject* object, Visit& visit) {
  if (!object) return;
  visit(object);
  for (auto& child : object->Children) VisitObjects(child.Get(), visit);
}

TKyvSlide* AsShowSlide(TDrawItem* item, const char* what) {
  auto* slide = dynamic_cast<TKyvSlide*>(item);
  KYV_ASSERT(slide, what);
  return slide;
}

}  // namespace

std::atomic<TEffectSlideMaker> EffectSlideMakerHook{&MakeForOwner};

TRef<TKyvSlide> MakePlainEffectSlide(TKyvSlideHost* host, TIniList* params, std::int32_t serial) {
  if (!host || !params) return {};
  auto side = [&](std::u16string_view key, std::int32_t def) {
    // A side below 1 counts as absent: a stored width of 0 gives 1920.
    const std::int32_t v = ReadEffectInt(params, key, def);
    return static_cast<float>(v < 1 ? def : v);
  };
  TRef<TKyvSlide> slide = MakeRef<TKyvSlide>(host, serial, nullptr);
  slide->Size = {side(u"opt_scr_width", 1920), side(u"opt_scr_height", 1080)};
  // The times are set before loading, because the last argument of LoadFromShow tells it to keep
  // them.
  slide->Start = 0;
  slide->End = ReadEffectInt(params, u"CustomEffTime", 2000);
  slide->LoadFromShow(nullptr, params, nullptr, -1, 0, 0, true);
  return slide;
}

// --- the filter

TRealSlideFilter::TRealSlideFilter(TIniList* params) {
  CaptureMode = TIniList::ReadBool(params, u"TransparentBg", false) ? 1 : 0;
  CustomEffBg = ReadEffectInt(params, u"CustomEffBg", EffectBgOwn);
}

// The slide is let go before the producer that made it, and the base cleans up last.
void TRealSlideFilter::Dispose() {
  EffectItem.Reset();
  EffectProducer.Reset();
  TSlideEffFilter::Dispose();
}

TKyvSlide* TRealSlideFilter::EffectSlide() const {
  return dynamic_cast<TKyvSlide*>(EffectItem.Get());
}

void TRealSlideFilter::SetEffectSlide(TKyvSlide* slide) {
  if (slide) slide->IsEffectSlide = true;
  EffectItem = TRef<TDrawItem>(slide);
}

void TRealSlideFilter::Render(TEffController*) {}

void TRealSlideFilter::Stop() {
  if (EffectItem) EffectItem->StopPlayback();
}

void TRealSlideFilter::AttachTargets(TCustomD3DEffecter* effecter) {
  if (!effecter) return;
  auto attach = [effecter](TKyvObject* object) {
    // Exact type on purpose: a text object also derives from TKyvImage but must not carry a
    // rendering.
    if (typeid(*object) != typeid(TKyvImage)) return;
    auto* image = static_cast<TKyvImage*>(object);
    if (image->EffectBuffer != EffectBufferOutgoing && image->EffectBuffer != EffectBufferIncoming)
      return;
    // The stand-in picture holds no pixels of its own: it must be there to carry the target.
    if (!image->Picture) image->LoadContent();
    if (!image->Picture) return;
    TRenderTargetTexture* target =
        effecter->GetSlideTarget(image->EffectBuffer == EffectBufferOutgoing ? 0 : 1);
    if (!target) return;
    SafeAddRef(target);  // the tag list owns its entries
    image->Picture->GetTagList()->Add(static_cast<TRefObject*>(target));
  };
  VisitObjects(EffectSlide(), attach);
}

// Accepts kinds derived from TKyvImage too and removes one target per object, just as attaching
// adds one. Two objects sharing a picture therefore take out both of its entries. Attaching twice
// without a detach between would leave a target behind.
void TRealSlideFilter::DetachTargets() {
  auto detach = [](TKyvObject* object) {
    auto* image = dynamic_cast<TKyvImage*>(object);
    if (!image || !image->Picture || !image->Picture->Tags) return;
    TList* tags = image->Picture->Tags.Get();
    for (std::int32_t i = 0; i < tags->Count(); ++i) {
      if (!dynamic_cast<TRenderTargetTexture*>(tags->GetObject(i))) continue;
      // Extract takes the entry off the list and Free gives up the count taken when it was
      // attached. Returning at once ends the loop before the shortened list is indexed again; the
      // tree walk goes on.
      static_cast<TRefObject*>(tags->Extract(i))->Free();
      return;
    }
  };
  VisitObjects(EffectSlide(), detach);
}

void TRealSlideFilter::Preload() {
  if (TKyvSlide* slide = EffectSlide()) slide->UpdateTransform(true);
}

void TRealSlideFilter::PreloadFor(T3DDrawer* drawer) {
  if (TKyvSlide* slide = EffectSlide()) slide->Preload(drawer);
}

void TRealSlideFilter::SetProgress(float progress) {
  auto* slide = dynamic_cast<TKyvSlideBase*>(EffectItem.Get());
  KYV_ASSERT(slide, "TRealSlideFilter.SetProgress: the effect item is not a slide");
  // With times 0 to 2000, progress 0.25 sets the slide to 500.
  slide->SetTime(slide->Start + progress * (slide->End - slide->Start), true);
  CurrentProgress = progress;
}

void TRealSlideFilter::DrawSlides(TDrawItem* from, TDrawItem* to) {
  TKyvSlide* effect = AsShowSlide(EffectItem.Get(), "TRealSlideFilter: no effect slide");
  TKyvSlide* a = AsShowSlide(from, "TRealSlideFilter: the outgoing item is not a slide");
  TKyvSlide* b = AsShowSlide(to, "TRealSlideFilter: the incoming item is not a slide");
  // Lends the stored colours, not the display copies, which belong to the slide that derived them.
  auto lend = [effect](const TSlideBackground& bg) {
    effect->SetBackgroundFile(bg.FileName);
    effect->SetBackgroundSize(bg.Size);
    effect->SetBackgroundColor1(bg.Color1);
    effect->SetBackgroundColor2(bg.Color2);
    effect->SetBackgroundMode(bg.Mode);
  };
  switch (CustomEffBg) {
    case EffectBgOutgoing:
      lend(a->Background);
      effect->SetEffectSources(a, nullptr);
      break;
    case EffectBgIncoming:
      lend(b->Background);
      effect->SetEffectSources(b, nullptr);
      break;
    // The outgoing background is the base and the incoming one is mixed over it: at progress 0
    // just the outgoing one shows.
    case EffectBgCrossFade: {
      lend(a->Background);
      const TSlideBackground& second = b->Background;
      effect->SetSecondBackground(CurrentProgress, second.Mode, second.Color1, second.Color2,
                                  second.FileName, second.Size);
      effect->SetEffectSources(a, b);
      break;
    }
    default:
      break;
  }
}

// --- the factory's maker

TRef<TDrawFilter> SlideEffectHook(TRefObject* slide, TRefObject* effectParams) {
  auto* owner = dynamic_cast<TKyvSlide*>(slide);
  KYV_ASSERT(owner, "SlideEffectHook: the transition's owner is not a slide");
  auto* params = dynamic_cast<TIniList*>(effectParams);
  if (!params) return MakeRef<TAlphaFilter>();
  const TEffectSlideMaker make = EffectSlideMakerHook.load(std::memory_order_acquire);
  TRef<TRefObject> producer;
  TRef<TKyvSlide> effectSlide = make ? make(owner, params, producer) : nullptr;
  if (!effectSlide) {
    LogWrite(u"Slide effect without an effect slide: cross-fade");
    return MakeRef<TAlphaFilter>();
  }
  auto filter = MakeRef<TRealSlideFilter>(params);
  filter->SetEffectSlide(effectSlide.Get());
  // The filter holds the producer for as long as it holds the slide; the local references end with
  // this function.
  filter->EffectProducer = std::move(producer);
  return filter;
}

void KyvSlideEffectInitialization() {
  CustomTransitionHook = &SlideEffectHook;
}

}  // namespace kyv
