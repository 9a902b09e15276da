#include "ui/styles/qxFrameControlStyles.h"

#include <gtest/gtest.h>

#include <string>

#include "core/streams/qxStream.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/frames/qxDrawFrames.h"
#include "ui/frames/qxFrameControls.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {
namespace {

// Answers its calls with nothing or with default values; what counts for the test is the pixels
// per inch handed to the base.
class Device : public TFrameDevice {
 public:
  Device(float x, float y) : TFrameDevice(x, y) {}
  void SetUpdateTimer(bool) override {}
  TPoint ScreenOrigin(TDrawFrame*) override { return {}; }
  void InvalidateRect(const TRect&) override {}
  TRef<TImageTextElement> DrawText(const std::u16string&, std::int32_t, std::int32_t,
                                   const TFontParams&, std::int32_t) override {
    return nullptr;
  }
  void GetTextMetrics(TFontMetrics& metrics, const TFontParams&) override { metrics = {}; }
};

class Root : public TFrameControl {
 public:
  Root(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  // Not counted, so the styles must outlive the control. In the test they do: styles is declared
  // before root and is therefore destroyed after it.
  TControlStyles* Styles;
};

// set picks the scheme by its index: the tests use 0 for the light colours and 1 for the dark
// ones.
TRef<TStylesStore> LoadFrameStyles(std::string_view text, std::int32_t set) {
  auto stream = MakeRef<TStringStream>(std::string(text));
  return TStylesStore::Create(stream.Get(), StyleSchemeName(set));
}

TEST(FrameControlStyles, ScaleFollowsTheDevice) {
  // The scale is the pixels per inch over 96, for example 120 / 96 = 1.25. All four quotients are
  // exact in binary, so they can be compared for equality.
  struct Case {
    float Ppi;
    double Scale;
    std::int32_t Scaled85;
  } const cases[] = {
      {96, 1.0, 85},
      {144, 1.5, 128},   // 127.5 to even
      {120, 1.25, 106},  // 106.25
      {192, 2.0, 170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ppi);
    TRef<TStylesStore> store = LoadFrameStyles(BuiltInStyleSheet(), 0);
    // Declared before device, styles and root, so it is destroyed after them and the scope is
    // still open while they go.
    TFrameUpdateScope bracket;
    auto device = MakeRef<Device>(c.Ppi, c.Ppi);
    auto styles = MakeRef<TControlStyles>(store.Get(), *device);
    EXPECT_EQ(styles->ScaleX, c.Scale);
    EXPECT_EQ(styles->ScaleY, c.Scale);
    auto root = TRef<Root>::Adopt(new Root(CreateRootFrame(device.Get()), styles.Get()));
    EXPECT_EQ(root->ScaleX(85), c.Scaled85);
    EXPECT_EQ(root->ScaleY(85), c.Scaled85);
    // The states read unscaled were bound to the screen's scale, not made again.
    EXPECT_EQ(store->StateCount(), 5);
    EXPECT_EQ(styles->DefState->Scale, static_cast<float>(c.Scale));
    EXPECT_NE(styles->DefState->Generator, nullptr);
    // Looking the state up with scale 0 must lead to the very object that DefState points to,
    // although it now carries the screen's scale.
    EXPECT_EQ(styles->DefState, store->FindState(u"default", u"def", 0.0f));
  }
}

// Expected colours: min + round((max - min) * x) per channel by hand, and the 96/256 lerps.
TEST(FrameControlStyles, PaletteOfTheBuiltInSchemes) {
  TRef<TStylesStore> light = LoadFrameStyles(BuiltInStyleSheet(), 0);
  auto l = MakeRef<TColorStyles>(light.Get(), 1.0f);
  EXPECT_EQ(l->DefFill, 0xFFF0F0F0u);
  EXPECT_EQ(l->DialogFill, 0xFFFBFBFBu);
  EXPECT_EQ(l->DefColor, 0xFF101010u);
  EXPECT_EQ(l->TextFill, 0xFFFFFFFFu);   // -0.1: 240 + 22.4 clamps
  EXPECT_EQ(l->TextColor, 0xFF3D3D3Du);  // framecolor 0.8
  EXPECT_EQ(l->SelFill, 0xFF1080C0u);
  EXPECT_EQ(l->SelColor, 0xFFF0F0F0u);
  EXPECT_EQ(l->InfoFill, 0xFFFFFFE0u);
  EXPECT_EQ(l->Light3D, 0xFF3D3D3Du);
  EXPECT_EQ(l->HiLight3D, 0xFF535353u);   // 240 - round(156.8)
  // The light range runs downwards, from 240 to 16, so a larger fraction gives a darker grey. Here
  // 0.4 * 224 = 89.6 rounds to 90, and 240 - 90 = 150 = 0x96.
  EXPECT_EQ(l->Shadow3D, 0xFF969696u);    // 240 - round(89.6)
  EXPECT_EQ(l->DkShadow3D, 0xFFADADADu);  // 240 - round(67.2)
  EXPECT_EQ(l->ShadeColor, 0xFFC3C3C3u);  // 240 - round(44.8)
  // 0x10 + (0xF0 - 0x10) * 96 / 256 = 100; 0x80 + 112 * 96 / 256 = 170; 0xC0 + 48 * 96 / 256 = 210.
  EXPECT_EQ(l->HighlightColor, 0xFF64AAD2u);
  // From the selection fill 96/256 towards the default colour: 0x10 + 0, 0x80 - 42, 0xC0 - 66.
  EXPECT_EQ(l->AccentFont.TextColor, FColor(0x10, 0x56, 0x7E));
  // The text colour equals that of AccentFont; the background is the dialog fill.
  EXPECT_EQ(l->AccentDialogFont.TextColor, FColor(0x10, 0x56, 0x7E));
  EXPECT_EQ(l->AccentDialogFont.BackColor, FColor(0xFB, 0xFB, 0xFB));
  EXPECT_EQ(l->DefaultFont.TextColor, FColor(0x10, 0x10, 0x10));
  EXPECT_EQ(l->SelectionFont.TextColor, FColor(0xF0, 0xF0, 0xF0));

  TRef<TStylesStore> dark = LoadFrameStyles(BuiltInStyleSheet(), 1);
  auto d = MakeRef<TColorStyles>(dark.Get(), 1.0f);
  EXPECT_EQ(d->DefFill, 0xFF383838u);
  // The product puts one grey level into all three channels: 19 = 0x13 gives 0xFF131313.
  EXPECT_EQ(d->ShadeColor, 0xFF000000u | 0x00010101u * 19);  // 56 - round(36.8) = 19
  EXPECT_EQ(d->HighlightColor, 0xFF949494u);                 // 56 + 92 = 148

  // Without the 3D names the default colour stands in.
  TRef<TStylesStore> bare = LoadFrameStyles("[lightcolors]\nmin=#F0F0F0\nmax=#101010\n", 0);
  auto b = MakeRef<TColorStyles>(bare.Get(), 1.0f);
  EXPECT_EQ(b->DefColor, 0xFF101010u);
  EXPECT_EQ(b->Light3D, 0xFF101010u);
  EXPECT_EQ(b->DkShadow3D, 0xFF101010u);
}

}  // namespace
}  // namespace kyv
