// Probes of the clipboard from the outside: the portable change detection and its 100 ms
// batching on a clipboard whose sequence number the probe moves, and the system clipboard
// headless (text, the prefix test, pictures put and read back as DIBs).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmaps/FastDIB.h"
#include "image/store/SysImage.h"
#include "platform/window/WinClipboard.h"
#include "tests/ui/AppFixture.h"
#include "ui/clipbrd/qxClipbrd.h"
#include "ui/clipbrd/winClipbrd.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// A clipboard whose sequence number moves only when the probe (or a put) moves it.
class ProbeClip : public TClipbrd {
 public:
  std::int32_t Seq = 41;
  int ImagePuts = 0;
  bool ReportDuringPut = true;  // as the system side does when it hears of its own change
  std::u16string Text;

  ProbeClip() { Init(); }
  std::u16string GetText() override { return Text; }
  void SetText(const std::u16string& text) override {
    Text = text;
    ++Seq;
  }
  void SetImage(TImage*, std::intptr_t a, std::intptr_t b) override {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    ++ImagePuts;
    ++Seq;
    if (ReportDuringPut) CheckChanged();
  }
  std::int32_t GetSequenceNumber() override { return Seq; }
  bool TextEquals(const std::u16string&, bool) override { return false; }
  TRef<TImage> GetImage() override { return nullptr; }
};

class ChangeCounter : public TEventHandler {
 public:
  int Count = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == TClipbrd::ChangedEventID) ++Count;
  }
};

class ClipboardProbe : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Clip = MakeRef<ProbeClip>();
    Counter = MakeRef<ChangeCounter>();
    Clip->Subscribe(TClipbrd::ChangedEventID, Counter.Get());
  }
  void BeforeFinalize() override {
    Clip.Reset();
    Counter.Reset();
  }
  // One 100 ms tick of the clipboard's timer; false when the timer was not running.
  bool Tick() {
    if (!Clip->Timer.Enabled()) return false;
    Clip->Timer.OnTimer(Clip->Timer.Handle);
    return true;
  }
  TRef<ProbeClip> Clip;
  TRef<ChangeCounter> Counter;
};

TEST_F(ClipboardProbe, FirstCheckReportsAChangeAndIdleCostsNoTicks) {
  EXPECT_EQ(Clip->LastSequence, 40);
  EXPECT_EQ(Clip->Timer.Interval, 100);
  EXPECT_FALSE(Clip->Timer.Enabled());
  EXPECT_TRUE(Clip->CheckChanged());
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_EQ(Clip->LastSequence, 41);
  EXPECT_FALSE(Clip->CheckChanged());
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_FALSE(Clip->Timer.Enabled());
}

TEST_F(ClipboardProbe, DeferredChangesInARowGiveOneEventAtTheNextTick) {
  Clip->CheckChanged();
  Counter->Count = 0;
  Clip->DeferNotify = true;
  for (int i = 0; i < 3; ++i) {
    ++Clip->Seq;
    EXPECT_TRUE(Clip->CheckChanged());
  }
  EXPECT_EQ(Counter->Count, 0);
  EXPECT_TRUE(Clip->NotifyPending);
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_FALSE(Clip->Timer.Enabled());
  EXPECT_FALSE(Tick());
  EXPECT_EQ(Counter->Count, 1);
}

TEST_F(ClipboardProbe, PutTextIsCheckedAtTheNextTick) {
  Clip->CheckChanged();
  Counter->Count = 0;
  Clip->SetTextAndNotify(u"abc");
  EXPECT_EQ(Clip->Text, u"abc");
  EXPECT_EQ(Counter->Count, 0);
  EXPECT_TRUE(Clip->CheckPending);
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Counter->Count, 1);  // the check notified at once
  EXPECT_FALSE(Clip->Timer.Enabled());

  // Deferred: the tick's check schedules the event for the following tick.
  Clip->DeferNotify = true;
  Clip->SetTextAndNotify(u"def");
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_TRUE(Clip->Timer.Enabled());
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Counter->Count, 2);
  EXPECT_FALSE(Clip->Timer.Enabled());

  // A put that changed nothing (the same number) gives no event.
  Clip->DeferNotify = false;
  Clip->CheckPending = true;
  Clip->Timer.SetEnabled(true);
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Counter->Count, 2);
}

TEST_F(ClipboardProbe, SetBitmapRefusesEmptyPicturesAndReportsTheChange) {
  Clip->CheckChanged();
  EXPECT_FALSE(Clip->SetBitmapAndNotify(nullptr));
  EXPECT_EQ(Clip->ImagePuts, 0);

  struct Case {
    int Width, Height;
    bool Report;
    bool Want;
  } const cases[] = {
      {0, 0, true, false}, {4, 0, true, false}, {1, 1, true, true}, {3, 2, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.Width) + "x" + std::to_string(k.Height));
    // A DIB bitmap cannot be 0 wide with rows, so the empty pictures have no rows either.
    auto bitmap = CreateDibBitmapSize(k.Width, k.Height, 32);
    TRef<TImage> image = ImageFromBitmap(bitmap.Detach(), true, u"probe.bmp");
    ASSERT_NE(image, nullptr);
    const int puts = Clip->ImagePuts;
    const std::int32_t seq = Clip->Seq;
    Clip->ReportDuringPut = k.Report;
    EXPECT_EQ(Clip->SetBitmapAndNotify(image.Get()), k.Want);
    if (k.Width <= 0 || k.Height <= 0) {
      EXPECT_EQ(Clip->ImagePuts, puts);  // untouched
      EXPECT_EQ(Clip->Seq, seq);
    } else {
      EXPECT_EQ(Clip->ImagePuts, puts + 1);
      EXPECT_TRUE(Clip->CheckPending);
    }
  }
}

// The system clipboard, headless.
class SystemClipboardProbe : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_NE(WinClipboard, nullptr);
    ASSERT_EQ(static_cast<TClipbrd*>(WinClipboard), Clipboard);
  }
};

TEST_F(SystemClipboardProbe, TextReadsBackAndOnlyTheTextStays) {
  TClipboard* clip = WinClipboard;
  const std::int32_t before = clip->GetSequenceNumber();
  clip->SetText(u"abc");
  EXPECT_NE(clip->GetSequenceNumber(), before);
  EXPECT_EQ(clip->GetText(), u"abc");
  EXPECT_EQ(clip->OpenCount, 0);

  // The text stops at its first zero character.
  const char16_t withZero[] = {u'a', u'b', 0, u'c', u'd'};
  clip->SetTextBuffer(withZero, 5);
  EXPECT_EQ(clip->GetText(), u"ab");

  // A text put empties the clipboard: a picture put before is gone.
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  dib->SetSize(2, 2, 24);
  clip->PutDib(dib.Get());
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  EXPECT_TRUE(win::IsClipboardFormatAvailable(win::CF_DIB));
  win::CloseClipboard();
  clip->SetText(u"Grüße ✓");
  EXPECT_EQ(clip->GetText(), u"Grüße ✓");
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  EXPECT_FALSE(win::IsClipboardFormatAvailable(win::CF_DIB));
  win::CloseClipboard();

  // A picture without pixels leaves the clipboard alone.
  const std::int32_t seq = clip->GetSequenceNumber();
  auto empty = CreateDibBitmapSize(0, 0, 24);
  TRef<TImage> image = ImageFromBitmap(empty.Detach(), true, u"empty.bmp");
  clip->SetImage(image.Get(), 0, 0);
  EXPECT_EQ(clip->GetSequenceNumber(), seq);
  EXPECT_EQ(clip->GetText(), u"Grüße ✓");
  EXPECT_EQ(clip->LastImageName, u"");
}

TEST_F(SystemClipboardProbe, HasTextIsAPrefixTest) {
  struct Case {
    const char16_t* Clip;
    const char16_t* Text;
    bool IgnoreCase;
    bool Want;
  } const cases[] = {
      {u"abc", u"ab", false, true},    {u"a", u"ab", false, false},
      {u"abc", u"AB", true, true},     {u"abc", u"AB", false, false},
      {u"abc", u"", false, true},      {u"abc", u"", true, true},
      {u"abc", u"abc", false, true},   {u"abc", u"abcd", false, false},
      {u"abc", u"abcd", true, false},  {u"ÄBC", u"äb", true, true},
      {u"xabc", u"abc", false, false}, {u"ab", u"b", false, false},
  };
  TClipboard* clip = WinClipboard;
  for (const Case& k : cases) {
    clip->SetText(k.Clip);
    SCOPED_TRACE(std::to_string(&k - cases));
    EXPECT_EQ(clip->HasText(k.Text, k.IgnoreCase), k.Want);
    EXPECT_EQ(clip->TextEquals(k.Text, k.IgnoreCase), k.Want);
    EXPECT_EQ(clip->OpenCount, 0);
  }
  // No text on the clipboard: not even the empty text matches.
  clip->Clear();
  EXPECT_FALSE(clip->HasText(u"", false));
  EXPECT_EQ(clip->GetText(), u"");
}

TEST_F(SystemClipboardProbe, ChangesReachTheSubscribers) {
  auto counter = MakeRef<ChangeCounter>();
  WinClipboard->Subscribe(TClipbrd::ChangedEventID, counter.Get());
  App->ProcessMessages();
  WinClipboard->CheckChanged();
  counter->Count = 0;
  WinClipboard->SetText(u"one");
  App->ProcessMessages();
  EXPECT_EQ(counter->Count, 1);
  WinClipboard->SetText(u"two");
  App->ProcessMessages();
  EXPECT_EQ(counter->Count, 2);
  WinClipboard->Unsubscribe(TClipbrd::ChangedEventID, counter.Get());
}

TEST_F(SystemClipboardProbe, A256ColourDibKeepsItsTableAndPixels) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(5, 3, 8);
  for (int i = 0; i < 256; ++i)
    dib->Colors[i] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) dib->Row8(y)[x] = std::uint8_t(y * 80 + x * 13 + 1);
  WinClipboard->PutDib(dib.Get());

  auto back = MakeRef<TFastDIB>();
  ASSERT_TRUE(WinClipboard->ReadDib(back.Get()));
  ASSERT_EQ(back->Width(), 5);
  ASSERT_EQ(back->Height(), 3);
  ASSERT_EQ(back->BitCount(), 8);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(back->Colors[i].rgbBlue, std::uint8_t(i)) << i;
    EXPECT_EQ(back->Colors[i].rgbGreen, std::uint8_t(255 - i)) << i;
    EXPECT_EQ(back->Colors[i].rgbRed, std::uint8_t(i * 7)) << i;
  }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(back->Row8(y)[x], dib->Row8(y)[x]) << x << "," << y;

  // As a picture: the colour of index 1 at (0, 0) in the row order of the original.
  TRef<TImage> image = WinClipboard->GetImage();
  ASSERT_NE(image, nullptr);
  const int idx = dib->Row8(dib->Height() > 0 ? 2 : 0)[0];  // the top row's first pixel
  const TColorARGB px = image->GetPixel(0, 0);
  EXPECT_EQ(px & 0xFFFFFF, (std::uint32_t(std::uint8_t(idx * 7)) << 16) |
                               (std::uint32_t(std::uint8_t(255 - idx)) << 8) | std::uint8_t(idx));
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

TEST_F(SystemClipboardProbe, AnotherHolderMakesEveryOperationANoOp) {
  TClipboard* clip = WinClipboard;
  clip->SetText(u"mine");
  // Another window holds the clipboard open.
  const win::HWND other = reinterpret_cast<win::HWND>(std::uintptr_t(0xBEEF));
  ASSERT_NE(other, clip->OwnerWindow);
  ASSERT_TRUE(win::OpenClipboard(other));
  EXPECT_EQ(clip->GetText(), u"");
  EXPECT_TRUE(clip->AccessDenied);
  EXPECT_FALSE(clip->HasText(u"mi", false));
  const std::int32_t seq = clip->GetSequenceNumber();
  clip->SetText(u"theirs?");
  EXPECT_EQ(clip->GetSequenceNumber(), seq);
  EXPECT_EQ(clip->OpenCount, 0);
  win::CloseClipboard();
  EXPECT_EQ(clip->GetText(), u"mine");
  EXPECT_FALSE(clip->AccessDenied);
}

TEST_F(SystemClipboardProbe, OpensNestAndOnlyTheOutermostCloses) {
  TClipboard* clip = WinClipboard;
  ASSERT_TRUE(clip->Open());
  ASSERT_TRUE(clip->Open());
  EXPECT_EQ(clip->OpenCount, 2);
  clip->SetText(u"inner");  // opens and closes inside
  EXPECT_EQ(clip->OpenCount, 2);
  clip->Close();
  EXPECT_EQ(clip->OpenCount, 1);
  EXPECT_NE(clip->OwnerWindow, nullptr);
  clip->Close();
  EXPECT_EQ(clip->OpenCount, 0);
  EXPECT_EQ(clip->OwnerWindow, nullptr);
  clip->Close();  // one too many does nothing
  EXPECT_EQ(clip->OpenCount, 0);
  EXPECT_EQ(clip->GetText(), u"inner");
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

// Puts the bytes on the clipboard as CF_DIB, as another program would.
void PutRawDib(const std::vector<std::uint8_t>& bytes) {
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, bytes.size());
  ASSERT_NE(block, nullptr);
  std::memcpy(win::GlobalLock(block), bytes.data(), bytes.size());
  win::GlobalUnlock(block);
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  win::EmptyClipboard();
  EXPECT_NE(win::SetClipboardData(win::CF_DIB, block), nullptr);
  win::CloseClipboard();
}

std::vector<std::uint8_t> Header8(std::int32_t width, std::int32_t height,
                                  std::uint32_t compression, std::uint32_t clrUsed) {
  std::vector<std::uint8_t> b(40, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, std::uint32_t(width));
  put32(8, std::uint32_t(height));
  b[12] = 1;
  b[14] = 8;
  put32(16, compression);
  put32(32, clrUsed);
  return b;
}

TEST_F(SystemClipboardProbe, PicturesFromOtherProgramsAreBoundedByTheirBlock) {
  // A header that claims a full colour table and pixels, with nothing after it.
  PutRawDib(Header8(64, 64, 0, 0));
  EXPECT_EQ(WinClipboard->GetImage(), nullptr);

  // Run-length pixels: width 2, height 1, two colours; the picture shows them.
  std::vector<std::uint8_t> rle = Header8(2, 1, 1, 2);
  for (std::uint8_t v : {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00}) rle.push_back(v);
  for (std::uint8_t v : {1, 0, 1, 1, 0, 1}) rle.push_back(v);
  PutRawDib(rle);
  TRef<TImage> image = WinClipboard->GetImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetPixel(0, 0) & 0xFFFFFF, 0xFF0000u);  // entry 0: red
  EXPECT_EQ(image->GetPixel(1, 0) & 0xFFFFFF, 0x0000FFu);  // entry 1: blue
}

}  // namespace
}  // namespace kyvprobe
