/*
 * Checks how a button style written as JSON becomes margins, rendered faces and finally a
 * stretched skin. The first tests drive a TButtonGenerator directly: SetStyle fills one style per
 * state, and GetMargins and RenderState then work from those styles. The later ones go through a
 * slide host, where a key holding the style text is dispatched to an image. The last test joins
 * both ways by building a button producer from a style and comparing the dispatched skin with the
 * producer's own face.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/ButtonGenerator2.h"
#include "show/visuals/qxBtnWizzard.h"

namespace kyv {
namespace {

// Compares alpha and the three colours byte by byte, so a difference in one channel cannot carry
// into the next. A difference equal to the tolerance still passes.
bool Near(TColorARGB a, TColorARGB b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

struct TMargins {
  std::int32_t L, T, R, B;
  friend bool operator==(const TMargins&, const TMargins&) = default;
};

// R and B are positions, not widths: an inset of 25 on the 1200 x 400 shape reads as 1175 and 375.
TMargins MarginsOf(TButtonGenerator& generator, std::int32_t state) {
  TMargins m{};
  generator.GetMargins(m.L, m.T, m.R, m.B, state);
  return m;
}

// Both arguments are bare JSON members without braces, so an empty one yields an empty object. All
// three states get the same face, and each char is widened by itself, which suits ASCII text only.
std::u16string Face(const std::string& border, const std::string& fill) {
  const std::string face = "{\"Border\":{" + border + "},\"FillColor\":{" + fill + "}}";
  const std::string text = "{\"None\":" + face + ",\"Hot\":" + face + ",\"Pressed\":" + face + "}";
  return std::u16string(text.begin(), text.end());
}

// The digits are alpha, blue, green, red, while the result is ARGB: 80FF0000 is half-transparent
// blue, 0x800000FF. Short text counts from the right, so FF is red with alpha 0. Nine digits or a
// letter outside hex fail.
TEST(ButtonWizardTest, StyleColoursReadAlphaBlueGreenRed) {
  const struct {
    std::u16string Text;
    bool Read;
    TColorARGB Argb;
  } cases[] = {{u"FF0000FF", true, 0xFFFF0000u},   {u"80FF0000", true, 0x800000FFu},
               {u"ff00ff00", true, 0xFF00FF00u},   {u"FF", true, 0x00FF0000u},
               {u"123456789", false, 0x11111111u}, {u"FF00GG00", false, 0x11111111u},
               {u"", false, 0x11111111u}};
  for (const auto& c : cases) {
    // The preset value shows that a failed read leaves the caller's colour untouched.
    TColorARGB color = 0x11111111u;
    EXPECT_EQ(ReadStyleColor(c.Text, color), c.Read);
    EXPECT_EQ(color, c.Argb);
  }
}

TEST(ButtonWizardTest, MarginsFollowRadiusAndBorder) {
  auto generator = MakeRef<TButtonGenerator>();
  // Radius 0.1 and width 0.05 from the constructor: 400 x 0.05 / 4 + 400 x 0.1 / 2 = 25.
  EXPECT_EQ(MarginsOf(*generator, 0), (TMargins{25, 25, 1175, 375}));
  const struct {
    const char* Border;
    TMargins Margins;
  } cases[] = {{"\"Radius\":0.5,\"Width\":0", {100, 100, 1100, 300}},
               {"\"Radius\":0,\"Width\":1", {100, 100, 1100, 300}},
               {"\"Radius\":0.25,\"Width\":0.1", {60, 60, 1140, 340}},
               // 12.5 rounds to the even neighbour.
               {"\"Width\":0.125", {12, 12, 1188, 388}},
               {"", {0, 0, 1200, 400}}};
  for (const auto& c : cases) {
    // The inset is 400 x Width / 4 + 400 x Radius / 2. Radius 0.25 with width 0.1 gives 10 + 50 =
    // 60, hence 60, 60, 1140 and 340.
    generator->SetStyle(Face(c.Border, ""));
    // The states 7 and -1 have no style of their own and must still yield these margins.
    for (int state : {0, 1, 2, 7, -1}) EXPECT_EQ(MarginsOf(*generator, state), c.Margins);
  }
}

TEST(ButtonWizardTest, EmptyStyleGivesSquareGreyFaces) {
  auto generator = MakeRef<TButtonGenerator>();
  generator->SetStyle(u"{}");
  for (int state = 0; state < 3; ++state) {
    const TButtonStateStyle& s = generator->States[state];
    EXPECT_EQ(s.Radius, 0);
    EXPECT_EQ(s.Width, 0);
    EXPECT_EQ(s.BorderColor, 0u);
    EXPECT_EQ(s.FillType, 0);
    EXPECT_EQ(s.Color1, 0xFF808080u);
    EXPECT_EQ(s.Color3, 0xFF808080u);
  }
  TRef<TImage> face = generator->RenderState(1);
  ASSERT_TRUE(face);
  // The picture is two pixels larger each way than the 1200 x 400 shape.
  EXPECT_EQ(face->Params.Size.cx, 1202);
  EXPECT_EQ(face->Params.Size.cy, 402);
  for (auto [x, y] : {std::pair{0, 0}, {600, 200}, {1199, 399}})
    EXPECT_TRUE(Near(face->GetPixel(x, y), 0xFF808080u)) << x << "," << y;
  // Beyond the 1200 x 400 shape area the face is transparent.
  EXPECT_EQ(face->GetPixel(1201, 200) >> 24, 0u);
  EXPECT_EQ(face->GetPixel(600, 401) >> 24, 0u);
}

TEST(ButtonWizardTest, FacesOfBordersCornersAndGradients) {
  auto generator = MakeRef<TButtonGenerator>();
  // Gradient probes sit a pixel or so inside the edge. Over the 200 rows from red to white one row
  // changes a channel by about 1.3, which stays within the tolerance of Near.
  struct TProbe {
    int X, Y;
    TColorARGB Argb;  // alpha 0 means "transparent, whatever the colour"
  };
  const struct {
    std::string Border, Fill;
    std::vector<TProbe> Probes;
  } cases[] = {
      // Red, white in the middle, red: a white band across the middle of a vertical gradient.
      {"",
       "\"FillType\":2,\"Color1\":\"FF0000FF\",\"Color3\":\"FFFFFFFF\",\"Color2\":\"FF0000FF\"",
       {{600, 1, 0xFFFF0000u},
        {600, 200, 0xFFFFFFFFu},
        {600, 398, 0xFFFF0000u},
        {600, 100, 0xFFFF7F7Fu}}},
      // Horizontal two colours: blue on the left, green on the right.
      {"",
       "\"FillType\":3,\"Color1\":\"FFFF0000\",\"Color2\":\"FF00FF00\"",
       {{1, 200, 0xFF0000FFu}, {1198, 200, 0xFF00FF00u}, {600, 10, 0xFF007F7Fu}}},
      // A square face with a 40-pixel green border around the grey fill.
      {"\"Width\":0.4,\"Color\":\"FF00FF00\"",
       "",
       {{20, 200, 0xFF00FF00u}, {600, 20, 0xFF00FF00u}, {600, 200, 0xFF808080u}}},
      // Fully rounded ends without a border: the corners stay clear.
      {"\"Radius\":1", "", {{3, 3, 0}, {1196, 396, 0}, {600, 200, 0xFF808080u}}},
  };
  // Expected colours follow from the position: row 100 is halfway from red to white, hence FF7F7F,
  // and width 0.4 makes a border of 400 x 0.4 / 4 = 40 pixels, so x = 20 is inside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Border + " / " + c.Fill);
    generator->SetStyle(Face(c.Border, c.Fill));
    TRef<TImage> face = generator->RenderState(0);
    ASSERT_TRUE(face);
    for (const TProbe& p : c.Probes) {
      const TColorARGB got = face->GetPixel(p.X, p.Y);
      if (p.Argb >> 24 == 0)
        EXPECT_EQ(got >> 24, 0u) << p.X << "," << p.Y;
      else
        EXPECT_TRUE(Near(got, p.Argb)) << p.X << "," << p.Y << ": " << std::hex << got;
    }
  }
}

TEST(ButtonWizardTest, StylesPerStateAndTextThatIsNoJson) {
  auto generator = MakeRef<TButtonGenerator>();
  generator->SetStyle(u"{\"Hot\":{\"Border\":{\"Radius\":0.5},\"FillColor\":{\"FillType\":4}}}");
  // States the text leaves out read every value's default, not the constructor's.
  EXPECT_EQ(generator->States[0].Radius, 0);
  EXPECT_EQ(generator->States[1].Radius, 0.5);
  EXPECT_EQ(generator->States[1].FillType, 4);
  EXPECT_EQ(generator->States[2].Color2, 0xFF808080u);
  // Text that does not parse leaves the earlier styles standing, so Hot keeps its 0.5. An empty
  // object, by contrast, is valid and resets every state.
  for (const char16_t* bad : {u"not json", u"{\"None\":", u""}) {
    generator->SetStyle(bad);
    EXPECT_EQ(generator->States[1].Radius, 0.5);
  }
}

// Faces reached through the slide host, as a custom button asks for them.
class NoFiles : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { return nullptr; }
};

class CustomButtonHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles = MakeRef<NoFiles>();
    FHost = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(FFiles.Get()).Get(), false, u"/skins/",
        [] {
          return TSize{64, 64};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
  }
  // Takes the same static entry for every key, with the fixture's host and its empty file source,
  // so a face can only be generated.
  TRef<TImage> Dispatch(const std::u16string& key) {
    return TKyvSlideHost::DispatchKey(FHost.Get(), FFiles.Get(), key);
  }
  TRef<NoFiles> FFiles;
  TRef<TKyvSlideHost> FHost;
};

TEST_F(CustomButtonHostTest, StatesOutsideTheStylesStillGiveAFace) {
  // The first key combines a state without a style with text that is not valid JSON, and a face of
  // the usual size must still come back.
  for (const char16_t* key : {u"CustomBtn:7:{", u"CustomBtn:-2:{}", u"CustomBtn:0:{}"}) {
    TRef<TImage> face = Dispatch(key);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->Params.Size.cx, 1202);
  }
}

TEST_F(CustomButtonHostTest, CustomThemeCutsFacesAtTheMargins) {
  // The horizontal gradient gives distant columns different colours, so a skin cut or repeated at
  // the wrong column shows up in the comparison below.
  const std::u16string style =
      Face("\"Radius\":0.5,\"Width\":0",
           "\"FillType\":3,\"Color1\":\"FFFF0000\",\"Color2\":\"FF00FF00\"");
  const std::u16string theme = std::u16string(CustomButtonPrefix) + style;
  TRef<TButtonProducer> producer = GetButtonPreset(FHost.Get(), theme);
  ASSERT_TRUE(producer);
  producer->BuildCustom(style, FHost->Accessor.Get());
  ASSERT_TRUE(producer->Loaded);
  EXPECT_EQ(producer->Name, theme);
  EXPECT_EQ(producer->NaturalWidth, 1202);
  EXPECT_EQ(producer->NaturalHeight, 402);
  // Radius 0.5 without a border gives an inset of 400 x 0.5 / 2 = 100. The minimum width equals it
  // and the offset is half of it.
  EXPECT_FLOAT_EQ(producer->BtnOffset, 50.f);
  EXPECT_FLOAT_EQ(producer->BtnMinWidth, 100.f);
  EXPECT_EQ(producer->Filtering, 2);
  // The right cell starts at the right margin, 1100, and runs to the full picture width of 1202,
  // not just to the shape's 1200. Vertically it lies between the margins 100 and 300.
  const TBtnIniString& right = producer->Cell(1, bcRight);
  EXPECT_EQ(right.FileName, u"preset_hover");
  EXPECT_EQ((std::vector<int>{right.Left, right.Top, right.Right, right.Bottom}),
            (std::vector<int>{1100, 100, 1202, 300}));

  TRef<TImage> skin = Dispatch(MakeButtonKey(theme, 0, 2000, 0, 0, 0));
  ASSERT_TRUE(skin);
  ASSERT_EQ(skin->Params.Size.cx, 2000);
  ASSERT_EQ(skin->Params.Size.cy, 402);
  // A borrowed pointer: the producer must outlive the comparisons.
  TImage* face = producer->StatePictures[0].Get();
  ASSERT_TRUE(face);
  // Middle columns repeat the face's column 100; the right side moves to the right edge.
  for (int y : {0, 50, 200, 350, 401}) {
    // Column 1000 lies in the stretched middle, between the left 100 columns and the right part,
    // which is 102 wide and starts at 1898.
    EXPECT_EQ(skin->GetPixel(1000, y), face->GetPixel(100, y)) << y;
    EXPECT_EQ(skin->GetPixel(50, y), face->GetPixel(50, y)) << y;
    EXPECT_EQ(skin->GetPixel(2000 - 1, y), face->GetPixel(1201, y)) << y;
    // Counted from the right edge, column 1940 of the skin matches column 1142 of the face, so the
    // right part is moved and not scaled.
    EXPECT_EQ(skin->GetPixel(2000 - 60, y), face->GetPixel(1202 - 60, y)) << y;
  }
}

}  // namespace
}  // namespace kyv
