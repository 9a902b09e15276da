#include "show/StartUp.h"

#include <mutex>

#include "compositor/StartUp.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/package/kvInflate.h"
#include "show/package/qxPackMethod.h"
#include "show/package/qxTempManager.h"
#include "show/pipeline/KyvVideoObject.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/text/qxGlyphCache.h"
#include "show/text/qxTextImage.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/ColorGradeGenerator.h"
#include "show/visuals/KyvBox.h"
#include "show/visuals/KyvButton.h"
#include "show/visuals/KyvImage.h"
#include "show/visuals/KyvSlideEffect.h"
#include "show/visuals/KyvText.h"
#include "show/visuals/KyvViewPort.h"
#include "text/StartUp.h"

namespace kyv {

void StartShowUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartCompositorUnits();
    StartTextUnits();
    // The colour tables a show package carries, tried before the general colour transforms.
    qxKyvLoader2Initialization();
    // The pack and unpack methods, in the order "Store", "ReStore", "Inflate".
    qxPackMethodInitialization();
    kvInflateInitialization();
    qxTempManagerInitialization();
    // The slide host hands each opened show's identity to the glyph cache.
    qxGlyphCacheInitialization();
    // Text pictures for the slide host's "Text: " keys.
    qxTextImageInitialization();
    // Picture objects for the image type codes.
    KyvImageInitialization();
    // Text objects for the text type code, and the pointer states of texts.
    KyvTextInitialization();
    // Grade tables for objects with colour filters and profile tables for slide backgrounds.
    ColorGradeGeneratorInitialization();
    // Box objects for the frame, box and splitter types.
    KyvBoxInitialization();
    // Button skins for the slide host's "Button: " keys, and each host's button producers.
    ButtonGenerator2Initialization();
    // Button objects for the button type code, their pointer states and their captions.
    KyvButtonInitialization();
    // Custom transitions played as effect slides.
    KyvSlideEffectInitialization();
    // Effect slides of custom transitions laid out by the show's slide producer.
    qxKyvSlideUtils3Initialization();
    // Viewport, stencil and content objects for the mask type codes.
    KyvViewPortInitialization();
    // Video clip objects for the video type code, and their answers to the picture look-ups.
    KyvVideoObjectInitialization();
  });
}

}  // namespace kyv
