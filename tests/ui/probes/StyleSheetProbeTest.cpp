// Probes of the control style sheet, its palettes and the box renderings, from the outside.
// Expected colours are hand computed: min + round((max - min) * x) per channel, ties to even,
// light scheme min #F0F0F0 and max #101010, dark scheme min #383838 and max #F0F0F0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvprobe {
namespace {

using namespace kyv;

TRef<TStylesStore> Sheet(std::string_view text, std::int32_t set) {
  auto stream = MakeRef<TStringStream>(std::string(text));
  return TStylesStore::Create(stream.Get(), StyleSchemeName(set));
}

TEST(StyleSheetProbe, ColourGrammarInBothSchemes) {
  struct Case {
    std::int32_t Set;
    const char* Text;
    TColorARGB Want;
  } const cases[] = {
      {0, "0", 0xFFF0F0F0},
      {0, "1", 0xFF101010},
      {0, "0.5", 0xFF808080},
      {0, "-0.05", 0xFFFBFBFB},
      {0, "0.2", 0xFFC3C3C3},           // 240 - round(44.8)
      {0, "0.8 trailing", 0xFF3D3D3D},  // only the number prefix counts
      {0, "1.", 0xFF101010},
      {0, "5", 0xFF000000},     // extrapolated, clamped
      {0, "-0.1", 0xFFFFFFFF},  // 240 + 22 clamps at 255
      {0, "selfone", 0xFF1080C0},
      {0, "SelColor", 0xFFF0F0F0},   // names ignore case
      {0, "ScrollDef", 0xFFC8C8C8},  // "0.18": 240 - round(40.32)
      {0, "#FFFFE0", 0xFFFFFFE0},
      {0, "", 0x01020304},
      {0, "nosuchname", 0x01020304},
      {0, "+0.5", 0x01020304},  // neither sign "-" nor digit: a name the scheme lacks
      {1, "0", 0xFF383838},
      {1, "1", 0xFFF0F0F0},
      {1, "0.5", 0xFF949494},    // 56 + 92
      {1, "-0.05", 0xFF2F2F2F},  // 56 + round(-9.2)
      {1, "selfone", 0xFF0078D7},
      {1, "ScrollDef", 0xFF6F6F6F},  // "0.3": 56 + round(55.2)
  };
  TRef<TStylesStore> stores[] = {Sheet(BuiltInStyleSheet(), 0), Sheet(BuiltInStyleSheet(), 1)};
  ASSERT_TRUE(stores[0] && stores[1]);
  for (const Case& c : cases)
    EXPECT_EQ(stores[c.Set]->ParseColorValue(TByteString(c.Text), 0x01020304), c.Want)
        << c.Set << " '" << c.Text << "'";
  EXPECT_FALSE(stores[0]->IsDark);
  EXPECT_TRUE(stores[1]->IsDark);
  // A scheme key is read through the scheme; a literal key is read as a value.
  EXPECT_EQ(stores[0]->ReadColor(TByteString("3DLight"), 0), 0xFF3D3D3Du);
  EXPECT_EQ(stores[0]->ReadColor(TByteString("#00FF00"), 0), 0xFF00FF00u);
  EXPECT_EQ(stores[0]->ReadColor(TByteString(""), 7), 7u);
  for (int i : {0, 51, 128, 255})
    EXPECT_EQ(stores[0]->Ramp[i], stores[0]->MixColor(i / 255.0f)) << i;
}

TEST(StyleSheetProbe, SectionsAliasesAndTheDefaultSection) {
  TRef<TStylesStore> light = Sheet(BuiltInStyleSheet(), 0);
  TRef<TStylesStore> dark = Sheet(BuiltInStyleSheet(), 1);
  ASSERT_TRUE(light && dark);
  auto* lightBtn = light->FindStyleSection(u"light_btn");
  ASSERT_NE(lightBtn, nullptr);
  EXPECT_EQ(light->FindStyleSection(u"btn"), lightBtn);
  EXPECT_EQ(light->FindStyleSection(u"spdbtn"), light->FindStyleSection(u"light_spdbtn"));
  EXPECT_NE(dark->FindStyleSection(u"btn"), dark->FindStyleSection(u"light_btn"));
  EXPECT_EQ(light->FindStyleSection(u"no such item"),
            static_cast<TIniList*>(light->DefaultSection));

  TStyleItem* item = light->FindItem(u"btn");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(light->FindItem(u"btn"), item);
  EXPECT_EQ(item->Section, lightBtn);
  EXPECT_EQ(item->GetState(u"hot", 1.0f), light->FindState(u"btn", u"hot", 1.0f));
  TStyleState* btnDef = light->FindState(u"btn", u"def", 1.0f);
  ASSERT_NE(btnDef, nullptr);
  EXPECT_EQ(btnDef->Fone, 0xFFE1E1E1u);
  EXPECT_EQ(btnDef->FrameColor, 0xFFADADADu);
  // In the light scheme the speed button's states are aliases of the button's objects.
  EXPECT_EQ(light->FindState(u"spdbtn", u"hot", 1.0f),
            light->FindState(u"light_btn", u"hot", 1.0f));
  // The radio button's "press" is an alias; the object after "end;" is still its own.
  EXPECT_EQ(light->FindState(u"radiobtn", u"press", 1.0f),
            light->FindState(u"radiobtn", u"hot", 1.0f));
  TStyleState* radioDown = light->FindState(u"radiobtn", u"down", 1.0f);
  ASSERT_NE(radioDown, nullptr);
  EXPECT_EQ(radioDown->Fone, 0xFFC3C3C3u);  // "0.2"

  // Dark: "btn" has no states, so its "hot" is the default section's.
  TStyleState* darkHot = dark->FindState(u"btn", u"hot", 1.0f);
  ASSERT_NE(darkHot, nullptr);
  EXPECT_EQ(darkHot, dark->FindState(u"default", u"hot", 1.0f));
  EXPECT_EQ(darkHot->Fone, 0xFF5D5D5Du);  // 56 + round(36.8)
  EXPECT_EQ(darkHot->FrameColor, 0xFF0078D7u);
  // An item without the state falls to default; an unknown state to default.def.
  EXPECT_EQ(light->FindState(u"edit", u"def", 1.0f), light->FindState(u"default", u"def", 1.0f));
  EXPECT_EQ(light->FindState(u"btn", u"no such state", 1.0f)->Node, light->DefaultDef);

  // Scale 0 then 1.5: one state object, now bound to 1.5 with its generator.
  TStyleState* early = light->FindState(u"txt", u"sel", 0.0f);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->Scale, 0.0f);
  TStyleState* bound = light->FindState(u"txt", u"sel", 1.5f);
  EXPECT_EQ(bound, early);
  EXPECT_EQ(bound->Scale, 1.5f);
  EXPECT_TRUE(bound->Generator);
  EXPECT_NE(light->FindState(u"txt", u"sel", 1.0f), bound);
  EXPECT_EQ(light->FindState(u"txt", u"sel", 1.5f), bound);
}

TEST(StyleSheetProbe, PaletteAndScaleOfAForm) {
  struct Case {
    std::int32_t Set;
    TColorARGB DefFill, DialogFill, Light3D, Shadow3D, DefColor, Shade, Highlight, SelFill;
  } const cases[] = {
      // Highlight (light) = SelFill + (DefFill - SelFill) * 96 div 256 per byte:
      // 10 80 C0 towards F0 F0 F0 gives 64 AA D2.
      {0, 0xFFF0F0F0, 0xFFFBFBFB, 0xFF3D3D3D, 0xFF969696, 0xFF101010, 0xFFC3C3C3, 0xFF64AAD2,
       0xFF1080C0},
      // Dark: Shade = mix(-0.2) = 56 - 37, Highlight = mix(0.5).
      {1, 0xFF383838, 0xFF2F2F2F, 0xFFCBCBCB, 0xFF828282, 0xFFF0F0F0, 0xFF131313, 0xFF949494,
       0xFF0078D7},
  };
  for (const Case& c : cases) {
    TRef<TStylesStore> store = Sheet(BuiltInStyleSheet(), c.Set);
    ASSERT_TRUE(store);
    auto device = MakeRef<BareDevice>(144);
    auto styles = MakeRef<TControlStyles>(store.Get(), *device);
    SCOPED_TRACE(c.Set);
    EXPECT_EQ(styles->DefFill, c.DefFill);
    EXPECT_EQ(styles->DialogFill, c.DialogFill);
    EXPECT_EQ(styles->Light3D, c.Light3D);
    EXPECT_EQ(styles->Shadow3D, c.Shadow3D);
    EXPECT_EQ(styles->DefColor, c.DefColor);
    EXPECT_EQ(styles->ShadeColor, c.Shade);
    EXPECT_EQ(styles->HighlightColor, c.Highlight);
    EXPECT_EQ(styles->SelFill, c.SelFill);
    EXPECT_EQ(styles->ScaleX, 1.5);
    EXPECT_EQ(styles->ScaleY, 1.5);
    // The states read at scale 0 were bound to the device's scale.
    ASSERT_NE(styles->DefState, nullptr);
    EXPECT_EQ(styles->DefState->Scale, 1.5f);
    EXPECT_TRUE(styles->DefState->Generator);
  }

  // A control asks its root's styles; products round to even.
  TRef<TStylesStore> store = Sheet(BuiltInStyleSheet(), 0);
  struct Scale {
    float Ppi;
    double V;
    std::int32_t Want;
  } const scales[] = {{144, 85, 128}, {144, 3, 4},  {144, 5, 8},  {144, 1, 2},
                      {144, 0.5, 1},  {96, 85, 85}, {96, 2.5, 2}, {192, 85, 170}};
  for (const Scale& s : scales) {
    BareTree tree(s.Ppi);
    auto styles = MakeRef<TControlStyles>(store.Get(), *tree.Device);
    tree.Root->Styles = styles.Get();
    Rec* child = tree.Add(tree.Root.Get(), "c", {0, 0, 10, 10});
    EXPECT_EQ(child->ScaleX(s.V), s.Want) << s.Ppi << " " << s.V;
    EXPECT_EQ(child->ScaleY(s.V), s.Want) << s.Ppi << " " << s.V;
    tree.Root->FreeChildren();
    tree.Root->Styles = nullptr;
  }
}

// Every pixel of the button box: fill inside, frame bands of t pixels.
void ExpectButtonBox(TStageView* view, std::int32_t w, std::int32_t h, std::int32_t t) {
  ASSERT_NE(view, nullptr);
  TImage* image = view->GetImage();
  ASSERT_NE(image, nullptr);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool band = x < t || y < t || x >= w - t || y >= h - t;
      TColorARGB want = band ? 0xFFADADAD : 0xFFE1E1E1;
      if (image->GetPixel(x, y) != want && ++wrong < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << image->GetPixel(x, y);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(TStageView::HitTest(view, 0, 0));
  EXPECT_TRUE(TStageView::HitTest(view, w - 1, h - 1));
  EXPECT_FALSE(TStageView::HitTest(view, w, 0));
  EXPECT_FALSE(TStageView::HitTest(view, -1, 0));
}

TEST(StyleSheetProbe, ButtonBoxIsExactAtBothScales) {
  TRef<TStylesStore> light = Sheet(BuiltInStyleSheet(), 0);
  ASSERT_TRUE(light);
  // Frame 1 at scale 1.5 is round(1.5) = 2 pixels wide; 85 x 28 scaled is 128 x 42.
  TRef<TStageView> one = light->FindState(u"btn", u"def", 1.0f)->GetView(85, 28);
  ExpectButtonBox(one.Get(), 85, 28, 1);
  TRef<TStageView> big = light->FindState(u"btn", u"def", 1.5f)->GetView(128, 42);
  ExpectButtonBox(big.Get(), 128, 42, 2);
}

TEST(StyleSheetProbe, RadioCircleAndSharedViews) {
  TRef<TStylesStore> light = Sheet(BuiltInStyleSheet(), 0);
  TStyleState* radio = light->FindState(u"radiobtn", u"def", 1.0f);
  ASSERT_NE(radio, nullptr);
  // Radius min(100, (13 - 1.2) / 2) = 5.9 round (6.5, 6.5); the stroke reaches 6.5 from it.
  TRef<TStageView> view = radio->GetView(13, 13);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->HitByRect);
  struct Point {
    int X, Y;
    bool Hit;
  } const points[] = {{0, 0, false},   {12, 0, false}, {0, 12, false},
                      {12, 12, false}, {1, 1, false},  {11, 11, false},  // corners
                      {6, 6, true},    {6, 0, true},   {0, 6, true},
                      {12, 6, true},   {6, 12, true},  {3, 3, true}};
  for (const Point& p : points)
    EXPECT_EQ(TStageView::HitTest(view.Get(), p.X, p.Y), p.Hit) << p.X << "," << p.Y;
  ASSERT_NE(view->GetImage(), nullptr);
  EXPECT_EQ(view->GetImage()->GetPixel(6, 6), 0xFFF0F0F0u);  // "0" fill in the middle
  EXPECT_EQ(view->GetImage()->GetPixel(0, 0) >> 24, 0u);

  // Equal sizes share one view and one image; a swapped size is another view.
  TRef<TStageView> again = radio->GetView(13, 13);
  EXPECT_EQ(again.Get(), view.Get());
  EXPECT_EQ(again->GetImage(), view->GetImage());
  TStyleState* box = light->FindState(u"btn", u"def", 1.0f);
  TRef<TStageView> a = box->GetView(30, 20), b = box->GetView(20, 30), c = box->GetView(30, 20);
  EXPECT_EQ(a.Get(), c.Get());
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_TRUE(a->HitByRect);
  // UpdateView: the same size keeps the held view, another size swaps it.
  TRef<TStageView> held = box->GetView(30, 20);
  EXPECT_FALSE(TStyleState::UpdateView(box, held, 30, 20));
  EXPECT_EQ(held.Get(), a.Get());
  EXPECT_TRUE(TStyleState::UpdateView(box, held, 20, 30));
  EXPECT_EQ(held.Get(), b.Get());
  EXPECT_TRUE(TStyleState::UpdateView(nullptr, held, 1, 1));
  EXPECT_FALSE(held);

  // Fully transparent fill and frame: nothing to see, nothing to hit.
  auto clear = MakeRef<TBoxGenerator>(1.0f, 0x00FFFFFFu, 0x00000000u, 1.0f, 0.0f);
  TRef<TStageView> none = clear->GetView(10, 10);
  EXPECT_EQ(none->GetImage(), nullptr);
  // A square box with a fractional frame is drawn with an anti-aliased edge.
  TStyleState* check = light->FindState(u"checkbox", u"def", 1.0f);
  TRef<TStageView> cv = check->GetView(13, 13);
  ASSERT_NE(cv->GetImage(), nullptr);
  EXPECT_EQ(cv->GetImage()->GetPixel(0, 6), 0xFF101010u);
  EXPECT_EQ(cv->GetImage()->GetPixel(6, 6), 0xFFF0F0F0u);
  int mid = static_cast<int>(cv->GetImage()->GetPixel(1, 6) & 0xFF);
  EXPECT_GT(mid, 0x50);  // half frame, half fill
  EXPECT_LT(mid, 0xB0);
}

std::uint32_t Rgb(const TFColor& c) {
  return (std::uint32_t(c.R) << 16) | (std::uint32_t(c.G) << 8) | c.B;
}

TEST(StyleSheetProbe, AccentFontsIconsAndAliasForms) {
  TRef<TStylesStore> light = Sheet(BuiltInStyleSheet(), 0);
  auto device = MakeRef<BareDevice>(96);
  auto styles = MakeRef<TControlStyles>(light.Get(), *device);
  // 96/256 of the way from SelFill 10 80 C0 to DefColor 10 10 10: 10 56 7E.
  EXPECT_EQ(Rgb(styles->AccentFont.TextColor), 0x10567Eu);
  EXPECT_EQ(Rgb(styles->AccentDialogFont.TextColor), 0x10567Eu);
  EXPECT_EQ(Rgb(styles->AccentDialogFont.BackColor), 0xFBFBFBu);
  EXPECT_EQ(Rgb(styles->DefaultFont.TextColor), 0x101010u);
  EXPECT_EQ(Rgb(styles->DefaultFont.BackColor), 0xF0F0F0u);
  EXPECT_TRUE(styles->DefaultFont.TransparentBack);
  EXPECT_EQ(Rgb(styles->SelectionFont.TextColor), 0xF0F0F0u);  // "selcolor"
  EXPECT_EQ(Rgb(styles->SelectionFont.BackColor), 0x1080C0u);

  // Icons: present ones render at the asked size, absent ones give nothing.
  TRef<TImage> check = light->ReadIcon(u"Check", 13, 13, 0, 0);
  ASSERT_TRUE(check);
  ASSERT_NE(check->GetBitmap(), nullptr);
  EXPECT_EQ(check->GetBitmap()->Width, 13);
  EXPECT_EQ(check->GetBitmap()->Height, 13);
  TRef<TImage> arrow = light->ReadIcon(u"Arrow", 9, 5, 1, 0);  // a quarter turn
  ASSERT_TRUE(arrow);
  EXPECT_FALSE(light->ReadIcon(u"NoSuchIcon", 13, 13, 0, 0));

  // An alias without a dot names an object of the default section; one naming a value, or
  // nothing, falls back to the default section's lookups.
  TRef<TStylesStore> sheet = Sheet(
      "[default]\r\nobject def\r\nfone=#010101\r\nend\r\nobject down\r\nfone=#0A0B0C\r\nend\r\n"
      "plain=#123456\r\n[item]\r\nhot=down\r\npress=default.plain\r\nfocused=item.inner.deep\r\n"
      "object inner\r\nobject deep\r\nfone=#0D0E0F\r\nend\r\nend\r\n",
      0);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->FindState(u"item", u"hot", 1.0f)->Fone, 0xFF0A0B0Cu);
  EXPECT_EQ(sheet->FindState(u"item", u"hot", 1.0f), sheet->FindState(u"default", u"down", 1.0f));
  EXPECT_EQ(sheet->FindState(u"item", u"press", 1.0f)->Fone, 0xFF010101u);    // a value: def
  EXPECT_EQ(sheet->FindState(u"item", u"focused", 1.0f)->Fone, 0xFF0D0E0Fu);  // nested path
}

TEST(StyleSheetProbe, ViewsLeaveTheirBucketFromAnyPlace) {
  // 30 + 20, 20 + 30 and 40 + 74 share bucket 50 of 64.
  auto gen = MakeRef<TBoxGenerator>(1.0f, 0xFF808080u, 0xFF000000u, 1.0f, 0.0f);
  TRef<TStageView> a = gen->GetView(30, 20);
  TRef<TStageView> b = gen->GetView(20, 30);
  TRef<TStageView> c = gen->GetView(40, 74);
  TStageView* middle = b.Get();
  b.Reset();  // the middle of the chain goes
  EXPECT_EQ(gen->GetView(30, 20).Get(), a.Get());
  EXPECT_EQ(gen->GetView(40, 74).Get(), c.Get());
  TRef<TStageView> again = gen->GetView(20, 30);
  EXPECT_EQ(again->Size, (TSize{20, 30}));
  a.Reset();
  c.Reset();
  EXPECT_EQ(gen->GetView(20, 30).Get(), again.Get());
  (void)middle;
  // A transparent fill with an opaque frame: frame pixels only; a square view still hits
  // anywhere inside its rectangle.
  auto ring = MakeRef<TBoxGenerator>(1.0f, 0x00000000u, 0xFF102030u, 1.0f, 0.0f);
  TRef<TStageView> v = ring->GetView(6, 6);
  ASSERT_NE(v->GetImage(), nullptr);
  EXPECT_EQ(v->GetImage()->GetPixel(0, 3), 0xFF102030u);
  EXPECT_EQ(v->GetImage()->GetPixel(3, 3) >> 24, 0u);
  EXPECT_TRUE(TStageView::HitTest(v.Get(), 3, 3));
}

TEST(StyleSheetProbe, ScaleKeysAndAdoption) {
  TRef<TStylesStore> light = Sheet(BuiltInStyleSheet(), 0);
  // One state per key: "%idx" for exactly 1.0, else "%idx" + round(scale * 100).
  TStyleState* at15 = light->FindState(u"scroll", u"hot", 1.5f);
  EXPECT_EQ(light->FindState(u"scroll", u"hot", 1.504f), at15);
  TStyleState* at1 = light->FindState(u"scroll", u"hot", 1.0f);
  TStyleState* near1 = light->FindState(u"scroll", u"hot", 1.004f);
  EXPECT_NE(at1, at15);
  EXPECT_NE(near1, at1);
  EXPECT_EQ(at1->Scale, 1.0f);
  // Adoption happens once: a state made at scale 0 goes to the first real scale only.
  TStyleState* early = light->FindState(u"scroll", u"down", 0.0f);
  TStyleState* bound = light->FindState(u"scroll", u"down", 1.5f);
  TStyleState* other = light->FindState(u"scroll", u"down", 2.0f);
  EXPECT_EQ(bound, early);
  EXPECT_NE(other, bound);
  EXPECT_EQ(other->Scale, 2.0f);
  EXPECT_EQ(bound->Scale, 1.5f);
  // A state made new at a real scale is also filed under scale 0.
  EXPECT_EQ(light->FindState(u"scroll", u"down", 0.0f), other);

  // Separate horizontal and vertical densities.
  BareTree tree(144);
  tree.Device->PixelsPerInchY = 192;
  auto styles = MakeRef<TControlStyles>(light.Get(), *tree.Device);
  EXPECT_EQ(styles->ScaleX, 1.5);
  EXPECT_EQ(styles->ScaleY, 2.0);
  EXPECT_EQ(styles->DefState->Scale, 1.5f);
  tree.Root->Styles = styles.Get();
  EXPECT_EQ(tree.Root->ScaleX(85), 128);
  EXPECT_EQ(tree.Root->ScaleY(85), 170);
  tree.Root->Styles = nullptr;
}

// Sizes and frames a control should never ask for still give a bounded answer.
TEST(StyleSheetProbe, OddSizesAndFramesStayBounded) {
  auto box = MakeRef<TBoxGenerator>(1.0f, 0xFF808080u, 0xFF102030u, 1.0f, 0.0f);
  struct Size {
    std::int32_t W, H;
  } const sizes[] = {
      {0, 0},           {-5, 2}, {2, -70}, {-2147483647 - 1, -1}, {2147483647, 2147483647},
      {100000, 100000}, {1, 1}};
  for (const Size& z : sizes) {
    TRef<TStageView> v = box->GetView(z.W, z.H);
    ASSERT_TRUE(v) << z.W << " " << z.H;
    if (z.W <= 0 || z.H <= 0 || z.W > 65536) {
      EXPECT_EQ(v->GetImage(), nullptr) << z.W << " " << z.H;
    }
    TStageView::HitTest(v.Get(), 0, 0);
    EXPECT_EQ(box->GetView(z.W, z.H).Get(), v.Get());
  }
  // A frame wider than the box covers all of it.
  struct Frame {
    float Width, Round;
  } const frames[] = {{50, 0}, {50.5f, 0}, {50, 3}, {1, 1000}, {0.5f, 0.5f}};
  for (const Frame& f : frames) {
    auto gen = MakeRef<TBoxGenerator>(1.0f, 0xFF808080u, 0xFF102030u, f.Width, f.Round);
    TRef<TStageView> v = gen->GetView(10, 10);
    TImage* image = v->GetImage();
    ASSERT_NE(image, nullptr) << f.Width << " " << f.Round;
    if (f.Width == 50 && f.Round == 0) {
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(image->GetPixel(x, y), 0xFF102030u);
    }
    TStageView::HitTest(v.Get(), 5, 5);
  }
}

// Deep and long sheets stay bounded: nesting, long alias paths, long colour names.
TEST(StyleSheetProbe, DeepAndLongSheets) {
  std::string deep = "[btn]\r\n";
  for (int i = 0; i < 20000; ++i) deep += "object o\r\n";
  deep += "fone=#102030\r\n";
  std::string path = "[btn]\r\nhot=btn";
  for (int i = 0; i < 20000; ++i) path += ".o";
  path += "\r\n" + deep.substr(7);
  std::string name = "[lightcolors]\r\n" + std::string(100000, 'n') + "=#010203\r\n";
  for (const std::string* text : {&deep, &path, &name}) {
    TRef<TStylesStore> store = Sheet(*text, 0);
    ASSERT_TRUE(store);
    for (const char16_t* state : {u"def", u"hot", u"o"}) {
      TStyleState* s = store->FindState(u"btn", state, 1.0f);
      ASSERT_NE(s, nullptr);
      TRef<TStageView> v = s->GetView(8, 8);
      if (v) v->GetImage();
    }
    EXPECT_EQ(store->ParseColorValue(TByteString(std::string(100000, 'n').c_str()), 7),
              text == &name ? 0xFF010203u : 7u);
  }
}

// Bad sheets load; what the text fails to say comes from the defaults; nothing reads outside
// the store or makes an absurd bitmap.
TEST(StyleSheetProbe, BadSheetsLoadWithDefaults) {
  struct Case {
    const char* Name;
    const char* Text;
    TColorARGB DefFone;  // of btn.def at scale 1
    TColorARGB HotFone;  // of btn.hot
  } const cases[] = {
      {"empty", "", 0xFFFFFFFF, 0xFFFFFFFF},
      {"no end", "[default]\r\nobject def\r\nfone=#102030\r\n", 0, 0},
      {"alias to a missing section",
       "[btn]\r\nhot=nosuch.hot\r\n[default]\r\nobject hot\r\nfone=#010203\r\nend\r\n", 0xFFFFFFFF,
       0xFF010203},
      {"alias to a missing object",
       "[btn]\r\nhot=nothere\r\n[default]\r\nobject hot\r\nfone=#010203\r\nend\r\n", 0xFFFFFFFF,
       0xFF010203},
      {"self names",
       "[lightcolors]\r\nselfone=selfone\r\na=b\r\nb=a\r\n[default]\r\nobject def\r\n"
       "fone=selfone\r\ncolor=a\r\nend\r\nobject hot\r\nfone=b\r\nend\r\n",
       0xFFFFFFFF, 0xFFFFFFFF},
      {"wild cache keys",
       "[btn]\r\nobject def\r\n%idx=99999\r\n%idx150=-5\r\n%idx0=2147483647\r\nfone=#102030\r\n"
       "end\r\nobject hot\r\n%idx=0\r\n%idx150=0\r\nfone=#405060\r\nend\r\n",
       0xFF102030, 0xFF405060},
      {"huge frame",
       "[btn]\r\nobject def\r\nframe=1e300\r\nround=1e300\r\nfone=#102030\r\nend\r\n"
       "object hot\r\nframe=-1e300\r\nround=nan\r\nfone=#405060\r\nend\r\n",
       0xFF102030, 0xFF405060},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TStylesStore> store = Sheet(c.Text, 0);
    ASSERT_TRUE(store);
    for (float scale : {0.0f, 1.0f, 1.5f, 1.0f}) {
      for (const char16_t* state : {u"def", u"hot", u"down", u"press"}) {
        TStyleState* s = store->FindState(u"btn", state, scale);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(store->StateCount(), 1);
        bool known = false;
        for (int i = 0; i < store->StateCount(); ++i) known |= store->State(i) == s;
        EXPECT_TRUE(known);
        EXPECT_TRUE(std::isfinite(s->FrameWidth()));
        EXPECT_TRUE(std::isfinite(s->Round()));
        if (scale > 0) {
          TRef<TStageView> v = s->GetView(24, 12);
          if (v) {
            v->GetImage();
            TStageView::HitTest(v.Get(), 5, 5);
          }
        }
      }
    }
    if (c.DefFone) {
      EXPECT_EQ(store->FindState(u"btn", u"def", 1.0f)->Fone, c.DefFone);
    }
    if (c.HotFone) {
      EXPECT_EQ(store->FindState(u"btn", u"hot", 1.0f)->Fone, c.HotFone);
    }
    // A name leading back to itself gives the default.
    EXPECT_EQ(store->ParseColorValue(TByteString("selfone"), 0x01020304), 0x01020304u);
    EXPECT_EQ(store->ParseColorValue(TByteString("a"), 0x01020304), 0x01020304u);
  }
}

}  // namespace
}  // namespace kyvprobe
