#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/visuals/ButtonGenerator2.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

// The state picture of the fixture theme: 12 x 8, every pixel telling its own place, so that a
// skin pixel names the artwork pixel it came from. Left cells are 3 wide, right cells 4, top
// and bottom cells 2 high.
constexpr int ArtW = 12;
constexpr int ArtH = 8;
constexpr int LeftW = 3;
constexpr int RightW = 4;

TColorARGB ArtPixel(int x, int y) {
  return 0xFF000000u | TColorARGB(x * 20) << 16 | TColorARGB(y * 30) << 8 | 0x40u;
}

TRef<TImage> ArtPicture(int w, int h, const std::u16string& name) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1}, ArtPixel(x, y));
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// The fixture "btn.ini": all three states cut the same picture the same way.
std::string ThemeFile(const std::string& extra = {}, const std::string& art = "art.png") {
  std::string text;
  const struct {
    const char* Name;
    int L, T, R, B;
  } cells[] = {{"LeftTop", 0, 0, 3, 2},    {"Top", 3, 0, 8, 2},          {"RightTop", 8, 0, 12, 2},
               {"Right", 8, 2, 12, 6},     {"RightBottom", 8, 6, 12, 8}, {"Bottom", 3, 6, 8, 8},
               {"LeftBottom", 0, 6, 3, 8}, {"Left", 0, 2, 3, 6},         {"Center", 3, 2, 8, 6}};
  for (const char* section : {"NormalState", "HoverState", "ClickState"}) {
    text += std::string("[") + section + "]\r\n";
    for (const auto& c : cells)
      text += std::string(c.Name) + "=" + art + "," + std::to_string(c.L) + "," +
              std::to_string(c.T) + "," + std::to_string(c.R) + "," + std::to_string(c.B) + "\r\n";
  }
  return text + extra;
}

// What a skin of the given width must hold, worked out from the cell layout alone: side
// columns in place (the right ones moved to the right edge), every middle column a copy of the
// artwork's first middle column.
TColorARGB ExpectedSkinPixel(int x, int y, int width) {
  if (x < LeftW) return ArtPixel(x, y);
  if (x >= width - RightW) return ArtPixel(x - (width - RightW) + (ArtW - RightW), y);
  return ArtPixel(LeftW, y);
}

TColorARGB SkinPixel(TImage* skin, int x, int y) {
  auto* bitmap = static_cast<TSysBitmap*>(
      skin->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  const TFColorA p = bitmap->View32(y)[x];
  return TColorARGB(p.A) << 24 | TColorARGB(p.R) << 16 | TColorARGB(p.G) << 8 | p.B;
}

class ButtonProducerTest : public ::testing::Test {
 protected:
  // A producer of a theme name of its own: the cache of state pictures lives for the run.
  TRef<TButtonProducer> Producer(const std::u16string& theme, const std::string& ini,
                                 int artW = ArtW, int artH = ArtH) {
    auto producer = MakeRef<TButtonProducer>();
    producer->LoadPicture = [this, artW, artH](const std::u16string& key) {
      FAsked.push_back(key);
      return ArtPicture(artW, artH, key);
    };
    auto stream = MakeRef<TStringStream>(ini);
    producer->LoadFromIni(stream.Get(), theme);
    return producer;
  }
  std::vector<std::u16string> FAsked;
};

TEST_F(ButtonProducerTest, ThemeFileGivesCellsSizesAndTextParams) {
  auto producer =
      Producer(u"ReadTheme", ThemeFile("[TextParams]\r\nColor=10,20,30\r\nBtnOffset=12.5\r\n"
                                       "BtnMinWidth=150\r\nFiltering=bilinear\r\n"));
  EXPECT_TRUE(producer->Loaded);
  EXPECT_EQ(producer->NaturalWidth, ArtW);
  EXPECT_EQ(producer->NaturalHeight, ArtH);
  const TBtnIniString& center = producer->Cell(2, bcCenter);
  EXPECT_EQ(center.FileName, u"art.png");
  EXPECT_EQ((std::vector<int>{center.Left, center.Top, center.Right, center.Bottom}),
            (std::vector<int>{3, 2, 8, 6}));
  EXPECT_EQ(producer->TextColor.R, 10);
  EXPECT_EQ(producer->TextColor.G, 20);
  EXPECT_EQ(producer->TextColor.B, 30);
  EXPECT_FLOAT_EQ(producer->BtnOffset, 12.5f);
  EXPECT_FLOAT_EQ(producer->BtnMinWidth, 150.f);
  EXPECT_EQ(producer->Filtering, 1);

  // Missing values take their defaults; number fields that are no numbers read as 0.
  auto bare = Producer(u"Bare",
                       "[NormalState]\r\nRight=a.png,x,2,12,6\r\n"
                       "[TextParams]\r\nFiltering=Smooth\r\n");
  EXPECT_EQ(bare->Cell(0, bcRight).Left, 0);
  EXPECT_EQ(bare->Cell(0, bcRight).Right, 12);
  EXPECT_EQ(bare->NaturalHeight, 0);
  EXPECT_EQ(bare->Filtering, 2);
  EXPECT_EQ(bare->TextColor.R + bare->TextColor.G + bare->TextColor.B, 0);
  EXPECT_FLOAT_EQ(bare->BtnMinWidth, 0.f);
}

TEST_F(ButtonProducerTest, SkinsRepeatMiddleColumnsAndKeepSideCells) {
  auto producer = Producer(u"Widths", ThemeFile());
  // Natural width keeps the corners in place; wider skins repeat the middle column; requests
  // narrower than both side columns together grow to them (1 and 5 both give 7).
  const struct {
    int Asked;
    int Made;
  } cases[] = {{ArtW, ArtW}, {40, 40}, {LeftW + RightW, 7}, {5, 7}, {1, 7}, {-3, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    TRef<TImage> skin = producer->RenderSkin(1, c.Asked, 0, 0, 0);
    ASSERT_TRUE(skin);
    ASSERT_EQ(skin->Params.Size.cx, c.Made);
    ASSERT_EQ(skin->Params.Size.cy, ArtH);
    EXPECT_EQ(skin->Params.FileName, MakeButtonKey(u"Widths", 1, c.Asked, 0, 0, 0));
    int wrong = 0;
    for (int y = 0; y < ArtH; ++y)
      for (int x = 0; x < c.Made; ++x)
        wrong += SkinPixel(skin.Get(), x, y) != ExpectedSkinPixel(x, y, c.Made);
    EXPECT_EQ(wrong, 0);
  }
  // One state picture, fetched once by theme and file name and then kept.
  EXPECT_EQ(FAsked, (std::vector<std::u16string>{u"Widths\\art.png"}));
}

TEST_F(ButtonProducerTest, StopAnswerLeavesOneColumnPerCell) {
  auto producer = Producer(u"Stopped", ThemeFile());
  int asked = 0;
  producer->Yield = [&asked](TButtonProducer*, bool& stop) {
    ++asked;
    stop = true;
  };
  TRef<TImage> skin = producer->RenderSkin(0, ArtW, 0, 0, 0);
  ASSERT_TRUE(skin);
  EXPECT_EQ(asked, 9);
  // Every cell copied its first column: 0 for the left cells, 3 for the middle ones, 8 for
  // the right ones; everything else stays transparent.
  for (int y = 0; y < ArtH; ++y)
    for (int x = 0; x < ArtW; ++x) {
      const bool copied = x == 0 || x == LeftW || x == ArtW - RightW;
      EXPECT_EQ(SkinPixel(skin.Get(), x, y), copied ? ExpectedSkinPixel(x, y, ArtW) : 0u)
          << x << "," << y;
    }
}

TEST_F(ButtonProducerTest, HueShiftOfHalfATurn) {
  auto producer = Producer(u"Hue", ThemeFile());
  producer->LoadPicture = [](const std::u16string& key) {
    TRef<TSysBitmap> bitmap = CreateSysBitmap(ArtW, ArtH, PixelFormatA8R8G8B8);
    SysBitmapFillRect(bitmap.Get(), TRect{0, 0, ArtW, ArtH}, 0xFFFF0000u);
    return ImageFromBitmapHook(bitmap.Detach(), true, key);
  };
  TRef<TImage> skin = producer->RenderSkin(0, 20, 180, 0, 0);
  ASSERT_TRUE(skin);
  // Red turned half way round the hue circle is cyan.
  const TColorARGB p = SkinPixel(skin.Get(), 10, 4);
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_LE((p >> 16) & 0xFF, 3u);
  EXPECT_GE((p >> 8) & 0xFF, 252u);
  EXPECT_GE(p & 0xFF, 252u);
}

TEST_F(ButtonProducerTest, BadStatePicturesAndMissingCacheGiveNoSkin) {
  // A picture of another size than the theme's natural one.
  auto wrongSize = Producer(u"WrongSize", ThemeFile(), ArtW + 1, ArtH);
  // A theme whose cells point far outside the picture it names.
  auto wild = Producer(u"Wild",
                       "[NormalState]\r\nCenter=art.png,-2000000000,5,2000000000,9\r\n"
                       "Left=art.png,0,-7,1999999999,2147483647\r\n"
                       "Right=art.png,-5,0,0,0\r\nBottom=art.png,0,0,0,0\r\n");
  auto skinOf = [](TButtonProducer* p, int state) { return p->RenderSkin(state, 50, 0, 0, 0); };
  // Whatever the error picture is (it needs a font), it is no 50-pixel skin.
  TRef<TImage> error = skinOf(wrongSize.Get(), 0);
  if (error) {
    EXPECT_NE(error->Params.Size.cx, 50);
    EXPECT_EQ(SkinPixel(error.Get(), 0, 0), 0xFF0000FFu);
  }
  // The wild theme's natural size is 0 x 0: no picture matches it.
  TRef<TImage> wildSkin = skinOf(wild.Get(), 0);
  if (wildSkin) {
    EXPECT_NE(wildSkin->Params.Size.cx, 50);
  }
  // A state outside 0..2 is drawn as the normal state.
  auto producer = Producer(u"States", ThemeFile());
  TRef<TImage> odd = skinOf(producer.Get(), 7);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Params.Size.cx, 50);

  ButtonGenerator2Finalization();
  TRef<TImage> noCache = skinOf(producer.Get(), 0);
  ButtonGenerator2Initialization();
  if (noCache) {
    EXPECT_NE(noCache->Params.Size.cx, 50);
  }
  EXPECT_TRUE(skinOf(producer.Get(), 0));
}

TEST(ButtonKeysTest, ParseButtonKeys) {
  const struct {
    std::u16string Key;
    std::vector<int> Numbers;
    std::u16string Theme;
  } cases[] = {
      {u"Button: 1:300:0:0:0:CustomBtn:{\"None\":{\"Border\":{}}}",
       {1, 300, 0, 0, 0},
       u"CustomBtn:{\"None\":{\"Border\":{}}}"},
      {u"Button: x:12:-5:7:8:Glass", {0, 12, -5, 7, 8}, u"Glass"},
      {u"Button: 2:40", {2, 40, 0, 0, 0}, u""},
      {u"Button: 2:99999999999:1:2:3:", {2, 0, 1, 2, 3}, u""},
      {u"Button:", {0, 0, 0, 0, 0}, u""},
  };
  for (const auto& c : cases) {
    std::vector<int> n(5, -1);
    std::u16string theme = u"old";
    ParseButtonKey(c.Key, n[0], n[1], n[2], n[3], n[4], theme);
    EXPECT_EQ(n, c.Numbers);
    EXPECT_EQ(theme, c.Theme);
  }
  EXPECT_EQ(MakeButtonKey(u"A:b", 2, 120, -30, 5, 0), u"Button: 2:120:-30:5:0:A:b");

  const struct {
    std::u16string Key;
    int State;
    std::u16string Style;
  } custom[] = {{u"CustomBtn:7:{", 7, u"{"},
                {u"CustomBtn:a:b:c", 0, u"b:c"},
                {u"CustomBtn:2", 2, u""},
                {u"CustomBtn:-1:{}", -1, u"{}"}};
  for (const auto& c : custom) {
    int state = -9;
    std::u16string style = u"old";
    ParseCustomKey(c.Key, state, style);
    EXPECT_EQ(state, c.State);
    EXPECT_EQ(style, c.Style);
  }
}

// Skins of different widths composed on two threads at once while a third looks producers up:
// all share the state-picture cache and the host's producer list (a race detector build sees
// any unguarded use).
TEST(ButtonHostTest, SkinsOnSeveralThreadsShareOneStatePicture) {
  std::atomic<int> loads{0};
  auto host = MakeRef<TButtonProducerHost>(
      [&loads](const std::u16string& key) {
        ++loads;
        return ArtPicture(ArtW, ArtH, key);
      },
      TButtonProducer::TYield{});
  TRef<TButtonProducer> producer = host->GetProducer(u"Threads");
  auto ini = MakeRef<TStringStream>(ThemeFile());
  producer->LoadFromIni(ini.Get(), u"Threads");
  const int before = ButtonBitmapCount();
  std::atomic<int> wrong{0};
  auto compose = [&](int first) {
    for (int width = first; width < first + 40; ++width) {
      TRef<TImage> skin = host->GetProducer(u"Threads")->RenderSkin(width % 3, width, 0, 0, 0);
      if (!skin || SkinPixel(skin.Get(), width - 1, 3) != ExpectedSkinPixel(width - 1, 3, width))
        ++wrong;
    }
  };
  auto lookUp = [&] {
    for (int i = 0; i < 40; ++i) host->GetProducer(u"Other" + std::u16string(1, u'a' + i % 4));
  };
  std::thread a(compose, 20);
  std::thread b(compose, 60);
  std::thread c(lookUp);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong, 0);
  // Both threads may miss at first, but only one picture stays in the cache.
  EXPECT_LE(loads, 2);
  EXPECT_EQ(ButtonBitmapCount(), before + 1);
  EXPECT_EQ(host->ProducerCount(), 5);
}

// Theme files and skin pictures reached through the slide host, as the show asks for them.
class ShowFiles : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    auto it = Files.find(name);
    return it == Files.end() ? nullptr : TRef<TStream>(MakeRef<TStringStream>(it->second));
  }
};

TRef<TImage> SkinArtwork(void* asked, TFileSource*, const std::u16string& name) {
  if (name != u"/skins/Host/art.png") return nullptr;
  ++*static_cast<int*>(asked);
  return ArtPicture(ArtW, ArtH, name);
}

TEST(ButtonHostTest, ButtonKeysThroughTheSlideHost) {
  auto files = MakeRef<ShowFiles>();
  int asked = 0;
  TRef<TCallbackHandle> artwork = RegisterProvider(files.Get(), &SkinArtwork, &asked);
  auto host = MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(files.Get()).Get(), false, u"/skins/",
      [] {
        return TSize{64, 64};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
  auto dispatch = [&](const std::u16string& key) {
    return TKyvSlideHost::DispatchKey(host.Get(), files.Get(), key);
  };
  // A theme nobody has read yet gives no skin, and asking again does not pile up producers.
  EXPECT_FALSE(dispatch(u"Button: 0:80:0:0:0:Host"));
  EXPECT_FALSE(dispatch(u"Button: 0:90:0:0:0:Host"));
  TRef<TButtonProducer> producer = GetButtonPreset(host.Get(), u"Host");
  ASSERT_TRUE(producer);
  EXPECT_EQ(static_cast<TButtonProducerHost*>(host->ButtonHost.Get())->ProducerCount(), 1);

  auto ini = MakeRef<TStringStream>(ThemeFile());
  producer->LoadFromIni(ini.Get(), u"Host");
  // A width of 1 grows to both side columns; the artwork comes through the button folder with
  // the theme's separator turned into the folder's.
  TRef<TImage> skin = dispatch(u"Button: 0:1:0:0:0:Host");
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->Params.Size.cx, LeftW + RightW);
  EXPECT_EQ(SkinPixel(skin.Get(), 4, 7), ExpectedSkinPixel(4, 7, LeftW + RightW));
  EXPECT_TRUE(dispatch(u"Button: 2:200:0:0:0:Host"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(GetButtonPreset(host.Get(), u"Host"), producer);
}

// The theme as a show carries it: "btn.ini" and a BMP artwork in the theme's folder under the
// show's button folder, read from disk through the accessor.
TEST(ButtonHostTest, ThemeFolderOnDisk) {
  kyvtest::TempDir dir;
  kyvtest::ShowBuilder show(1920, 1080);
  show.AddFile("Buttons/Disk/btn.ini", ThemeFile({}, "art.bmp"));
  show.WriteBmp("Buttons/Disk/art.bmp", ArtW, ArtH,
                [](int x, int y) { return ArtPixel(x, y) & 0xFFFFFFu; });
  show.Write(dir.Path());
  const std::u16string folder = UTF8ToUTF16((dir.Path() / "Buttons").string() + "/");

  auto files = MakeRef<TRealFileSource>();
  auto host = MakeRef<TKyvSlideHost>(
      MakeRef<TFileAccessor>(files.Get()).Get(), false, folder,
      [] {
        return TSize{64, 64};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
  TRef<TButtonProducer> producer = GetButtonPreset(host.Get(), u"Disk");
  TRef<TStream> ini = host->Accessor->OpenStream(folder + u"Disk/btn.ini");
  ASSERT_TRUE(ini);
  producer->LoadFromIni(ini.Get(), u"Disk");
  for (int width : {ArtW, 25}) {
    TRef<TImage> skin = TKyvSlideHost::DispatchKey(host.Get(), files.Get(),
                                                   MakeButtonKey(u"Disk", 0, width, 0, 0, 0));
    ASSERT_TRUE(skin);
    ASSERT_EQ(skin->Params.Size.cx, width);
    int wrong = 0;
    for (int y = 0; y < ArtH; ++y)
      for (int x = 0; x < width; ++x)
        wrong += SkinPixel(skin.Get(), x, y) != ExpectedSkinPixel(x, y, width);
    EXPECT_EQ(wrong, 0) << width;
  }
}

}  // namespace
}  // namespace kyv
