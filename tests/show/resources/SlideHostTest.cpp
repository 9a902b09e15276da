/*
 * Runs a slide host over files and pictures kept in memory and checks what it answers for each
 * kind of picture name. A name reaches DispatchKey directly or through an accessor request, and
 * its beginning selects the generator: effect pictures, masks, shadows, sized text or one of the
 * installable hooks. The hooks in SlideHostHooks and the load yield mode are global, so a test
 * that changes them sets them again before it ends. The remaining tests cover button image paths,
 * the list of extractor wrappers, the identity read while a host is created, and yielding.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/kvLoadCallBack.h"
#include "image/store/qxImage.h"
#include "show/resources/MaskGenerator.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "tests/support/AssertionText.h"

namespace kyv {
namespace {

// Files kept in memory, so that a test decides exactly what a show holds.
class TMemorySource : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    auto it = Files.find(name);
    // Each call makes a new stream, so every reader starts at the first byte. The explicit
    // TRef<TStream> gives both branches of the conditional a common type.
    return it == Files.end() ? nullptr : TRef<TStream>(MakeRef<TStringStream>(it->second));
  }
};

// The channels are shifted into place without a mask, so each must be in 0..255 or it would spill
// into its neighbour.
constexpr TColorARGB Rgb(int r, int g, int b) {
  return 0xFF000000u | TColorARGB(r) << 16 | TColorARGB(g) << 8 | TColorARGB(b);
}

TRef<TImage> PictureOf(std::int32_t w, std::int32_t h, TPixelFormat* format,
                       TColorARGB (*pixel)(int x, int y), const std::u16string& name) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, format);
  // Painting through fills of one pixel lets the same ARGB function serve bitmaps of different
  // pixel formats.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SysBitmapFillRect(bitmap.Get(), TRect{x, y, x + 1, y + 1}, pixel(x, y));
  // Detach gives up the local reference and the image takes the bitmap over, so bitmap must not be
  // used after this call.
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// Source pictures of the tests, answered by a provider asked before the host's.
TRef<TImage> TestPictures(void* names, TFileSource*, const std::u16string& name) {
  // The name is recorded before it is matched, so names without a picture here show up too. The
  // button test relies on that to see the exact path.
  static_cast<std::vector<std::u16string>*>(names)->push_back(name);
  // Blue is brighter than red and green by y, so in row 1 the largest channel is x * 60 + 1. That
  // tells the largest channel from red alone or from an average.
  if (name == u"grey.bmp")
    return PictureOf(
        4, 2, PixelFormatR8G8B8, [](int x, int y) { return Rgb(x * 60, x * 60, x * 60 + y); },
        name);
  if (name == u"alpha.png")
    return PictureOf(
        4, 2, PixelFormatA8R8G8B8,
        [](int x, int) { return TColorARGB(x * 80) << 24 | 0x00FFFFFFu; }, name);
  if (name == u"opaque.png")
    return PictureOf(
        2, 1, PixelFormatA8R8G8B8, [](int x, int) { return Rgb(10, 200 - x, 30); }, name);
  if (name == u"effect")
    return PictureOf(
        2, 2, PixelFormatA8R8G8B8, [](int, int) { return Rgb(12, 34, 56); }, name);
  // Null means "not mine" and lets the name go on to the host's provider and then to the source.
  return nullptr;
}

TColorARGB RgbOf(TColorARGB c) {
  // The alpha is forced to 255, so a comparison with an Rgb value depends on the colour channels
  // alone.
  return c | 0xFF000000u;
}

bool SamePlaceholder(TImage* a, TImage* b) {
  TBitmap* ba = a->GetBitmap();
  TBitmap* bb = b->GetBitmap();
  // The sizes are compared first because the loops below run over a's size and read b at the same
  // positions.
  if (ba->Width != bb->Width || ba->Height != bb->Height) return false;
  for (int y = 0; y < ba->Height; ++y)
    for (int x = 0; x < ba->Width; ++x)
      if (a->GetPixel(x, y) != b->GetPixel(x, y)) return false;
  return true;
}

class SlideHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSource = MakeRef<TMemorySource>();
    // Registered before the host exists, so that the test pictures are asked ahead of the host's
    // own provider.
    FPictures = RegisterProvider(FSource.Get(), &TestPictures, &FAsked);
    FHost = NewHost(MakeRef<TFileAccessor>(FSource.Get()).Get());
  }
  TRef<TKyvSlideHost> NewHost(TFileAccessor* accessor) {
    // The callbacks capture the fixture and run later, on request. The slide size is therefore
    // read at the time of the call, and the effect callback can go through FHost, which SetUp has
    // assigned by then.
    return MakeRef<TKyvSlideHost>(
        accessor, false, u"C:/skins/", [this] { return FSlideSize; },
        [](const std::u16string&) -> TIniSection* { return nullptr; },
        [this](std::int32_t index) -> TRef<TImage> {
          FEffectIndexes.push_back(index);
          return FAccessorPicture(u"effect");
        });
  }
  TRef<TImage> FAccessorPicture(const std::u16string& name) {
    // Goes through the accessor, so results are cached and a name that nobody answers gives a
    // placeholder.
    return TFileAccessor::GetImage(FHost->Accessor.Get(), name);
  }
  TRef<TImage> Dispatch(const std::u16string& name) {
    // Asks the host alone, past the cache and the placeholder, so a name that is no key shows as
    // null.
    return TKyvSlideHost::DispatchKey(FHost.Get(), FSource.Get(), name);
  }

  TSize FSlideSize{40, 30};
  std::vector<std::int32_t> FEffectIndexes;
  std::vector<std::u16string> FAsked;
  TRef<TMemorySource> FSource;
  TRef<TCallbackHandle> FPictures;
  TRef<TKyvSlideHost> FHost;
};

// Stands in for an installed generator and returns the name it was given inside FileName, which
// proves that the hook receives the whole name with its key.
TRef<TImage> RecordKey(TKyvSlideHost*, const std::u16string& name) {
  return PictureOf(
      1, 1, PixelFormatR8G8B8, [](int, int) { return Rgb(1, 2, 3); }, u"hook:" + name);
}

TEST_F(SlideHostTest, KeysOfLaterUnitsAnswerNilUntilInstalled) {
  const std::u16string names[] = {u"CustomBtn:1:style", u"Button: 0:80:0:0:0:Glass",
                                  u"Text: Arial:1:0:0::1:1:0:0:\"x\""};
  // The units that install these hooks at start-up are taken out for the test.
  const THostKeyGenerator installed[] = {SlideHostHooks.CustomButton.exchange(nullptr),
                                         SlideHostHooks.Button.exchange(nullptr),
                                         SlideHostHooks.Text.exchange(nullptr)};
  for (const auto& name : names) EXPECT_EQ(Dispatch(name), nullptr);

  SlideHostHooks.CustomButton = &RecordKey;
  SlideHostHooks.Button = &RecordKey;
  SlideHostHooks.Text = &RecordKey;
  for (const auto& name : names) {
    TRef<TImage> picture = Dispatch(name);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Params.FileName, u"hook:" + name);
  }
  // The key is the start of the name, compared as written: no blank after "Button:", another
  // letter case or a key later in the name is no key.
  for (const auto& name : {u"Button:0:80:0:0:0:Glass", u"button: 0:80", u"x Text: y", u"Shadow:"})
    EXPECT_EQ(Dispatch(name), nullptr) << std::string(name, name + 6);
  // The hooks are global, so the generators saved by exchange go back in the order in which they
  // were taken.
  SlideHostHooks.CustomButton = installed[0];
  SlideHostHooks.Button = installed[1];
  SlideHostHooks.Text = installed[2];
}

TEST_F(SlideHostTest, SlideEffectPictures) {
  // The text after the colon has no influence here: the buffer picture takes its size from the
  // slide size callback, 40 x 30.
  TRef<TImage> buffer = Dispatch(u"SlideEffectBuffer:anything");
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->Params.FileName, u"zaglushka for slide-effect buffer");
  EXPECT_EQ(buffer->Params.PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(buffer->GetBitmap()->Width, 40);
  EXPECT_EQ(buffer->GetBitmap()->Height, 30);

  TRef<TImage> effect = Dispatch(u"EffectResource:7");
  ASSERT_TRUE(effect);
  EXPECT_EQ(FEffectIndexes, std::vector<std::int32_t>{7});
  EXPECT_EQ(effect->Params.FileName, u"effect resource");
  EXPECT_EQ(effect->GetBitmap()->Width, 40);
  EXPECT_EQ(effect->GetBitmap()->Height, 30);
  EXPECT_EQ(effect->Params.PixelFormat, PixelFormatR8G8B8);
  // The 2 x 2 effect picture was stretched to the slide size. It has a single colour, so its
  // centre pixel must keep that colour whatever the scaling filter does.
  EXPECT_EQ(RgbOf(effect->GetPixel(20, 15)), Rgb(12, 34, 56));

  for (const auto& name : {u"EffectResource:x", u"EffectResource:"})
    EXPECT_EQ(Dispatch(name), nullptr);
  // The count is still 1 from index 7, so the malformed names were turned down before the callback
  // was called.
  EXPECT_EQ(FEffectIndexes.size(), 1u);
}

TEST_F(SlideHostTest, EffectResourceWithoutCallbackIsNil) {
  // The effect callback is an optional last argument and is left out here. A valid index must then
  // give null, without a call through an empty function.
  TRef<TKyvSlideHost> host = MakeRef<TKyvSlideHost>(
      FHost->Accessor.Get(), false, u"",
      [] {
        return TSize{8, 8};
      },
      [](const std::u16string&) -> TIniSection* { return nullptr; });
  EXPECT_EQ(TKyvSlideHost::DispatchKey(host.Get(), FSource.Get(), u"EffectResource:1"), nullptr);
}

TEST_F(SlideHostTest, MaskFromGreyOrTransparentPicture) {
  // Opaque grey: alpha becomes the grey level (the largest channel).
  TRef<TImage> grey = Dispatch(u"Mask: grey.bmp");
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->Params.FileName, u"Mask: grey.bmp");
  EXPECT_EQ(grey->Params.PixelFormat, PixelFormatA8R8G8B8);
  // Pixel (2, 1) was painted as (120, 120, 121), so its alpha must be 121.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(grey->GetPixel(x, y) >> 24, TColorARGB(x * 60 + y));
  // Every alpha 255 counts as no transparency.
  TRef<TImage> opaque = Dispatch(u"Mask: opaque.png");
  EXPECT_EQ(opaque->GetPixel(0, 0) >> 24, 200u);
  EXPECT_EQ(opaque->GetPixel(1, 0) >> 24, 199u);
  // Real transparency stays as it was.
  TRef<TImage> alpha = Dispatch(u"Mask: alpha.png");
  for (int x = 0; x < 4; ++x) EXPECT_EQ(alpha->GetPixel(x, 1) >> 24, TColorARGB(x * 80));
}

TEST_F(SlideHostTest, PresetMaskAndShadowKeysReachTheirGenerators) {
  // Both keys come from the functions that write them and not from literals, so this fails when a
  // writer and the prefix matched by DispatchKey no longer agree.
  TMaskParams mask;
  mask.Width = 64;
  mask.Height = 32;
  TRef<TImage> preset = Dispatch(MaskKey(mask));
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->GetBitmap()->Width, 64);
  EXPECT_EQ(preset->GetBitmap()->Height, 32);

  TShadowParams shadow;
  shadow.Name = std::u16string(NoShadowSource);
  shadow.SetRect(TFloatRect{0, 0, 50, 40});
  shadow.SetBlur(4);
  shadow.SetFillAlpha(255);
  EXPECT_TRUE(Dispatch(ShadowResourceKey(shadow)));
}

struct TSizedCase {
  const char16_t* Name;
  std::int32_t Width;
  std::int32_t Height;  // 0: no picture
};

TEST_F(SlideHostTest, TextWithSizeCanvas) {
  // Only the first two fields are numbers. The rest, including its colon, is the text.
  TRef<TImage> picture = Dispatch(u"TextWithSize:320:240:Hello: world");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Params.FileName, u"Sized Text Zaglushka");
  EXPECT_EQ(picture->Params.PixelFormat, PixelFormatR8G8B8);
  ASSERT_EQ(picture->GetBitmap()->Width, 320);
  ASSERT_EQ(picture->GetBitmap()->Height, 240);
  // 0.02 x 240 = 4.8: a light border 5 pixels wide around the dark inside.
  const TColorARGB light = Rgb(170, 170, 170), dark = Rgb(100, 100, 100);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RgbOf(picture->GetPixel(i, 120)), light);
    EXPECT_EQ(RgbOf(picture->GetPixel(319 - i, 120)), light);
    EXPECT_EQ(RgbOf(picture->GetPixel(160, i)), light);
    EXPECT_EQ(RgbOf(picture->GetPixel(160, 239 - i)), light);
  }
  // These are the first dark pixels diagonally inside the border: 319 - 5 = 314 and 239 - 5 = 234.
  EXPECT_EQ(RgbOf(picture->GetPixel(5, 5)), dark);
  EXPECT_EQ(RgbOf(picture->GetPixel(314, 234)), dark);

  // The text (light on dark) fits 90% of the width and 20% of the height, centred.
  int left = 320, right = -1, top = 240, bottom = -1;
  for (int y = 5; y < 235; ++y)
    for (int x = 5; x < 315; ++x)
      if (RgbOf(picture->GetPixel(x, y)) != dark) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  // The limits started reversed, left at 320 and right at -1, so a picture without any text fails
  // here before the later checks use them.
  ASSERT_GE(right, left);
  // "Hello: world" is less than 6 times as wide as it is high, so its height decides: the text
  // picture is 0.2 x 240 = 48 rows high, placed from row (240 - 48) / 2 = 96.
  EXPECT_LE(right - left + 1, 288);
  EXPECT_GE(top, 96);
  EXPECT_LT(bottom, 144);
  EXPECT_GT(bottom - top + 1, 24);
  // The tolerance allows for different blank space beside the first and the last letter.
  EXPECT_NEAR(left, 319 - right, 4);
  // The colon belongs to the text: the picture differs from that of the text without it.
  TRef<TImage> noColon = Dispatch(u"TextWithSize:320:240:Hello world");
  bool differs = false;
  for (int x = 0; x < 320 && !differs; ++x)
    for (int y = 90; y < 150 && !differs; ++y)
      differs = picture->GetPixel(x, y) != noColon->GetPixel(x, y);
  EXPECT_TRUE(differs);
}

TEST_F(SlideHostTest, TextWithSizeSizes) {
  const TSizedCase cases[] = {
      {u"TextWithSize: 20: 10:a", 20, 10},
      // A blank after a number is part of the field, which then is no number.
      {u"TextWithSize:20 :10:a", 0, 0},
      {u"TextWithSize:1:1:", 1, 1},
      // Sizes below 1 or beyond the canvas bound give no picture, never an assertion.
      {u"TextWithSize:0:240:x", 0, 0},
      {u"TextWithSize:320:-5:x", 0, 0},
      {u"TextWithSize:abc:def:x", 0, 0},
      {u"TextWithSize:100000:10:x", 0, 0},
      {u"TextWithSize:10:8193:x", 0, 0},
  };
  for (const TSizedCase& c : cases) {
    TRef<TImage> picture;
    // AssertionText gives the text of a raised assertion, or an empty string if there was none.
    // Since picture starts as null in each case, a quiet refusal can be told from a failure.
    EXPECT_EQ(kyvtest::AssertionText([&] { picture = Dispatch(c.Name); }), "");
    if (c.Height == 0) {
      EXPECT_EQ(picture, nullptr);
      continue;
    }
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetBitmap()->Width, c.Width);
    EXPECT_EQ(picture->GetBitmap()->Height, c.Height);
  }
}

TEST_F(SlideHostTest, TextWithSizeRequestsTakeTurnsOnTheOneProducer) {
  const std::u16string names[] = {u"TextWithSize:200:100:one", u"TextWithSize:160:90:two: 2",
                                  u"TextWithSize:300:60:three", u"TextWithSize:90:90:4"};
  // The reference pictures are made one after another on this thread, so any difference later
  // comes from requests that overlapped.
  std::vector<TRef<TImage>> expected;
  for (const auto& name : names) expected.push_back(Dispatch(name));

  constexpr int Rounds = 3;
  // The vector has its full size before the threads start and each thread writes only its own
  // slots, so no lock is needed: thread 2 in round 1 writes slot 2 * 3 + 1 = 7 and asks for name
  // (2 + 1) % 4 = 3.
  std::vector<TRef<TImage>> results(4 * Rounds);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread reports in and waits for the other three, so that the first requests meet at
      // the producer and do not run one after another as the threads start.
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      for (int r = 0; r < Rounds; ++r) results[t * Rounds + r] = Dispatch(names[(t + r) % 4]);
    });
  // The results may be read only after all threads have been joined.
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < 4; ++t)
    for (int r = 0; r < Rounds; ++r) {
      TImage* got = results[t * Rounds + r].Get();
      TImage* want = expected[(t + r) % 4].Get();
      ASSERT_TRUE(got);
      ASSERT_EQ(got->GetBitmap()->Width, want->GetBitmap()->Width);
      bool same = true;
      for (int y = 0; y < want->GetBitmap()->Height && same; ++y)
        for (int x = 0; x < want->GetBitmap()->Width && same; ++x)
          same = got->GetPixel(x, y) == want->GetPixel(x, y);
      EXPECT_TRUE(same) << "thread " << t << " round " << r;
    }
}

TEST_F(SlideHostTest, GeneratedPicturesAreCachedAndReleasedHostStopsAnswering) {
  TRef<TImage> a = FAccessorPicture(u"TextWithSize:50:40:cached");
  TRef<TImage> b = FAccessorPicture(u"TextWithSize:50:40:cached");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Store.Get(), b->Store.Get());
  EXPECT_EQ(a->GetBitmap()->Width, 50);

  // Names that are no key reach the source as files.
  FSource->Files[u"plain.bin"] = "not a picture";
  TRef<TImage> file = FAccessorPicture(u"plain.bin");
  EXPECT_TRUE(SamePlaceholder(file.Get(), MakePlaceholder(u"plain.bin", true, false).Get()));

  // The accessor has to outlive the host for the last request, and FAccessorPicture cannot be used
  // then because it reaches the accessor through FHost.
  TRef<TFileAccessor> accessor = FHost->Accessor;
  FHost.Reset();
  // A name not requested before is needed here, as "cached" could still be answered from the cache
  // without any host.
  TRef<TImage> late = TFileAccessor::GetImage(accessor.Get(), u"TextWithSize:50:40:late");
  ASSERT_TRUE(late);
  EXPECT_TRUE(
      SamePlaceholder(late.Get(), MakePlaceholder(u"TextWithSize:50:40:late", false, false).Get()));
}

TEST_F(SlideHostTest, ButtonImagesUseTheFolderSeparator) {
  // The folder's separator is "/" when the folder starts with one, else the backslash.
  struct Case {
    const char16_t* Folder;
    const char16_t* Name;
    const char16_t* Asked;
  } cases[] = {
      {u"/skins/", u"Glass\\normal.png", u"/skins/Glass/normal.png"},
      {u"C:\\skins\\", u"Glass/hover.png", u"C:\\skins\\Glass\\hover.png"},
      {u"C:/skins/", u"Glass/down.png", u"C:/skins/Glass\\down.png"},
  };
  for (const Case& c : cases) {
    // Drops the requests of the previous case, so that the comparison sees the path of this one
    // alone. The returned picture does not matter.
    FAsked.clear();
    FHost->ButtonFolder = c.Folder;
    FHost->LoadButtonImage(c.Name);
    EXPECT_EQ(FAsked, std::vector<std::u16string>{c.Asked});
  }
}

TEST_F(SlideHostTest, ExtractorsByKey) {
  auto a = MakeRef<TAbstractExtractorWrapper>();
  a->Key = u"1:clip";
  auto b = MakeRef<TAbstractExtractorWrapper>();
  b->Key = u"2:clip";
  FHost->AddExtractor(a.Get());
  FHost->AddExtractor(b.Get());
  EXPECT_EQ(FHost->FindExtractor(u"2:clip"), b);
  // Keys are compared with their letter case.
  EXPECT_EQ(FHost->FindExtractor(u"1:CLIP"), nullptr);
  FHost->RemoveExtractor(b.Get());
  EXPECT_EQ(FHost->FindExtractor(u"2:clip"), nullptr);
  // Listing a wrapper takes one reference and removing it gives that one back: b is left with the
  // local reference, while a has the local one and the list's.
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(a->RefCount(), 2);
  FHost.Reset();
  EXPECT_EQ(a->RefCount(), 1) << "the host releases the extractors it lists";
}

// A wrapper acquired by several users stays listed, and is made once, until the last gives it
// back; then the list lets go of it and the next user gets a new one.
TEST_F(SlideHostTest, AcquiredExtractorsGoWithTheirLastUser) {
  int made = 0;
  auto make = [&made] {
    ++made;
    auto w = MakeRef<TAbstractExtractorWrapper>();
    w->Key = u"1:clip";
    return w;
  };
  TRef<TAbstractExtractorWrapper> a = FHost->AcquireExtractor(u"1:clip", make);
  TRef<TAbstractExtractorWrapper> b = FHost->AcquireExtractor(u"1:clip", make);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(a, b);
  // a and b are the same object, so the host has to count its users. The first of two releases
  // must leave it listed.
  FHost->ReleaseExtractor(a.Get());
  EXPECT_EQ(FHost->FindExtractor(u"1:clip"), a);
  FHost->ReleaseExtractor(b.Get());
  EXPECT_EQ(FHost->FindExtractor(u"1:clip"), nullptr);
  // The two remaining references are the locals a and b. Because they keep the old wrapper alive,
  // the new one cannot reuse its address, and the comparison of c with a means something.
  EXPECT_EQ(a->RefCount(), 2) << "the list let go of its reference";
  TRef<TAbstractExtractorWrapper> c = FHost->AcquireExtractor(u"1:clip", make);
  EXPECT_EQ(made, 2);
  EXPECT_NE(c, a);
  // Giving back a wrapper the host does not list changes nothing.
  FHost->ReleaseExtractor(a.Get());
  EXPECT_EQ(FHost->FindExtractor(u"1:clip"), c);
}

// A global, because the identity hook is a plain function pointer and cannot capture anything.
std::u16string ShownIdentity;
void KeepIdentity(const std::u16string& text) {
  ShownIdentity = text;
}

std::string IdentityBytes(std::int32_t n, const std::u16string& text) {
  // The length word is a parameter of its own, so that a case can give a length that does not
  // match the text. It counts characters and not bytes: "{AB}" is 4. The characters follow as
  // 16-bit units, low byte first.
  std::string bytes(reinterpret_cast<const char*>(&n), 4);
  for (char16_t c : text) bytes += std::string{char(c & 0xFF), char(c >> 8)};
  return bytes;
}

TEST_F(SlideHostTest, ShowIdentityFromExeGuid) {
  // The identity is reported while a host is being constructed, so the hook has to be in place
  // before the loop creates its hosts.
  SlideHostHooks.ShowIdentity = &KeepIdentity;
  struct Case {
    bool Present;
    std::string Bytes;
    std::u16string Expected;
  } cases[] = {
      {true, IdentityBytes(4, u"{AB}"), u"{AB}"},
      {false, "", u""},
      // The length word cannot make the host read past the stream or allocate for it.
      {true, IdentityBytes(0x7FFFFFFF, u"{AB}"), u"{AB}"},
      {true, IdentityBytes(-3, u"{AB}"), u""},
      {true, "\x02", u""},
  };
  for (const Case& c : cases) {
    auto source = MakeRef<TMemorySource>();
    if (c.Present) source->Files[u"ExeGUID"] = c.Bytes;
    // This marker tells a hook called with an empty text from one not called at all. A missing or
    // unusable ExeGUID must still report an empty identity.
    ShownIdentity = u"unchanged";
    auto host = MakeRef<TKyvSlideHost>(
        MakeRef<TFileAccessor>(source.Get()).Get(), false, u"",
        [] {
          return TSize{1, 1};
        },
        [](const std::u16string&) -> TIniSection* { return nullptr; });
    EXPECT_EQ(ShownIdentity, c.Expected);
  }
  SlideHostHooks.ShowIdentity = nullptr;
}

TEST_F(SlideHostTest, CreationAndYield) {
  EXPECT_FLOAT_EQ(static_cast<float>(FHost->PixelScale), 1.3333f);
  // The slide size callback and the section lookup are required: a null for either raises an
  // assertion during construction.
  EXPECT_NE(kyvtest::AssertionText([&] {
              MakeRef<TKyvSlideHost>(FHost->Accessor.Get(), false, u"", nullptr,
                                     [](const std::u16string&) -> TIniSection* { return nullptr; });
            }),
            "");
  EXPECT_NE(kyvtest::AssertionText([&] {
              MakeRef<TKyvSlideHost>(
                  FHost->Accessor.Get(), false, u"", [] { return TSize{}; }, nullptr);
            }),
            "");

  // Starts as true so that the false written by HostYield can be seen. The second call then has to
  // turn it back to true under mode 3.
  bool cancel = true;
  FHost->HostYield(0.5f, cancel);
  EXPECT_FALSE(cancel);
  SetLoadYieldMode(3);
  FHost->HostYield(0.5f, cancel);
  // The mode is global and is set to 0 before the check, so a failing expectation cannot carry
  // mode 3 into other tests.
  SetLoadYieldMode(0);
  EXPECT_TRUE(cancel);
}

}  // namespace
}  // namespace kyv
