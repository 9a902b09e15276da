// The clipboard on the headless window layer: change detection by sequence number and its
// 100 ms batching, text and the prefix test, and DIB blocks in and out, damaged ones included.
//
// The picture blocks under tests/fuzz/clipdib are ImageMagick BMP files without their 14-byte
// file header, and tests/ui/clipbrd/data/<name>.rgb ImageMagick's own reading of them
// (`convert <file>.bmp -depth 8 rgb:<name>.rgb`): pal8 a 20 × 6 picture of 120 colours written
// as a 256-colour BMP3, rle8 a 13 × 6 picture written with `-compress RLE`, bf565 the same
// picture with `-define bmp:subtype=RGB565` (a V5 header with bit-field masks), v5pal4 a
// 16-colour picture with a V5 header.
#include "ui/clipbrd/winClipbrd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TickTimer.h"
#include "image/bitmaps/FastDIB.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinClipboard.h"
#include "platform/window/WinInput.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/winApplication.h"
#include "ui/events/qxThreadTimer.h"

using namespace kyv;
using kyvtest::AppFixture;

namespace {

// Milliseconds of the fake clock. Only Tick advances it, and it is not set back between tests, so
// time never runs backwards within the process.
std::atomic<win::DWORD> FakeNow{700000};
win::DWORD FakeClock() {
  return FakeNow.load();
}

// Adds no source of ticks to its base class: the tests call OnBaseTimer themselves through Tick,
// so no test has to wait for real time.
class ManualTimer : public TCustomTimer {
 public:
  ManualTimer() : TCustomTimer(1000) {}
};
// Has the signature of CreateBaseTimer, which the fixture points here for the length of a test.
TCustomTimer* MakeManualTimer() {
  return new ManualTimer;
}

// Hands each event to the base class first and counts only the change event, so other events leave
// the count alone.
class ChangeCounter : public TEventHandler {
 public:
  int Count = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == TClipbrd::ChangedEventID) ++Count;
  }
};

// Puts a block of bytes on the clipboard as another program would.
void PutForeign(win::UINT format, const std::vector<std::uint8_t>& bytes) {
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  // Clears the other formats too, so the new block is the only content a test can read back.
  win::EmptyClipboard();
  // SetClipboardData wants movable global memory. Once it succeeds the clipboard owns the block,
  // which is why nothing here frees it.
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE, bytes.size());
  if (!bytes.empty()) std::memcpy(win::GlobalLock(block), bytes.data(), bytes.size());
  win::GlobalUnlock(block);
  EXPECT_EQ(win::SetClipboardData(format, block), block);
  win::CloseClipboard();
}

// The buffer starts as zeros and has room for one more unit than the text, which leaves the
// terminator in place: "one" takes 8 bytes, of which 6 are copied.
void PutForeignText(const std::u16string& text) {
  std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  PutForeign(win::CF_UNICODETEXT, bytes);
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::string s = kyvtest::ReadFileBytes(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Runs each test on a clock and a base timer that move only by hand, with a counter subscribed to
// the clipboard's change event. What SetUp replaces is saved and put back in BeforeFinalize.
class Clipbrd : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The source is replaced before the clock is reset, so that the clock starts again from fake
    // time.
    FSource = win::SetMillisecondSource(FakeClock);
    ResetMillisecondClock();
    // A multi timer left from before was built with the earlier factory. It is freed so that the
    // next one gets a ManualTimer.
    FreeMultiTimer();
    FBaseTimer = CreateBaseTimer;
    CreateBaseTimer = MakeManualTimer;
    ASSERT_NE(WinClipboard, nullptr);
    ASSERT_EQ(Clipboard, WinClipboard);
    Counter = MakeRef<ChangeCounter>();
    WinClipboard->Subscribe(TClipbrd::ChangedEventID, Counter.Get());
    // Whatever an earlier test left is seen now, not during this one.
    Pump();
    // Takes the present sequence number as seen. With DeferNotify off, later changes are announced
    // at once, without waiting for a tick. The count is cleared last because the steps before it
    // may have raised it.
    WinClipboard->CheckChanged();
    WinClipboard->DeferNotify = false;
    Counter->Count = 0;
  }
  // Undoes SetUp: the clipboard's timer stops before the multi timer goes, and only then do the
  // old factory and the old clock source return.
  void BeforeFinalize() override {
    Counter.Reset();
    WinClipboard->Timer.Stop();
    FreeMultiTimer();
    CreateBaseTimer = FBaseTimer;
    win::SetMillisecondSource(FSource);
    ResetMillisecondClock();
  }
  void Pump() { App->ProcessMessages(); }
  // Moves time on by exactly one check interval before the tick is delivered, so that a timer
  // started just before is due. MultiTimer may be null when no timer has been needed yet; then
  // only the time advances.
  static void Tick() {
    FakeNow += TClipbrd::CheckInterval;
    if (MultiTimer) MultiTimer->OnBaseTimer(MultiTimer->BaseTimer());
  }

  TRef<ChangeCounter> Counter;

 private:
  win::TMillisecondSource FSource = nullptr;
  TCustomTimer* (*FBaseTimer)() = nullptr;
};

TEST_F(Clipbrd, FirstCheckOfANewClipboardReportsAChange) {
  // The fixture has already seen the current number, but a new object has no number of its own
  // yet, so its first check reports a change. The second finds nothing new.
  auto clipboard = MakeRef<TClipboard>();
  EXPECT_TRUE(clipboard->CheckChanged());
  EXPECT_FALSE(clipboard->CheckChanged());
}

TEST_F(Clipbrd, ChangeByAnotherProgramReachesSubscribersThroughTheApplicationWindow) {
  PutForeignText(u"elsewhere");
  EXPECT_EQ(Counter->Count, 0);  // the update message is still queued
  Pump();
  EXPECT_EQ(Counter->Count, 1);
  Pump();
  EXPECT_EQ(Counter->Count, 1);
}

// Records which notifiers were told, and in which order. Each notifier is bound to this object's
// address, so the log must stay where it is and outlive them; the test declares it first for that
// reason.
struct NotifierLog {
  std::vector<int> Order;
  TRef<TClipbrdNotifier> Add(int name) {
    auto notifier = MakeRef<TClipbrdNotifier>();
    Names.push_back({notifier.Get(), name});
    notifier->OnChange = TClipbrdNotifier::TOnChange::Bind<&NotifierLog::Changed>(this);
    return notifier;
  }
  void Changed(TRefObject* sender) {
    for (auto& [notifier, name] : Names)
      if (notifier == sender) Order.push_back(name);
  }
  // The pointers are only compared, never followed, so the entry of a notifier already released
  // does no harm.
  std::vector<std::pair<TRefObject*, int>> Names;
};

TEST_F(Clipbrd, UpdateMessageTellsNotifiersOldestFirst) {
  NotifierLog log;
  auto one = log.Add(1), two = log.Add(2), three = log.Add(3);
  two.Reset();  // leaves from the middle of the chain
  // SendMessageW returns after the window has handled the message, so no Pump is needed. The
  // result 1, 3 shows that the chain was joined again around the one that left.
  win::SendMessageW(App->Handle(), win::WM_CLIPBOARDUPDATE, 0, 0);
  EXPECT_EQ(log.Order, (std::vector<int>{1, 3}));
}

TEST_F(Clipbrd, LastNotifierGoneStopsTheListening) {
  // The clipboard's own notifier is the only one: the window listens.
  ASSERT_EQ(ClipboardNotifiers, WinClipboard->Notifier.Get());
  ASSERT_EQ(ClipboardNotifiers->Next, nullptr);
  // The counter is unsubscribed while the clipboard it is subscribed to still exists.
  WinClipboard->Unsubscribe(TClipbrd::ChangedEventID, Counter.Get());
  FreeClipboard();
  EXPECT_EQ(ClipboardNotifiers, nullptr);
  // Not a listener any more: removing it again fails.
  EXPECT_FALSE(win::RemoveClipboardFormatListener(App->Handle()));
  // Creates the clipboard anew and with it the first notifier, which makes the window listen
  // again.
  winClipbrdInitialization();
  ASSERT_NE(WinClipboard, nullptr);
  // A successful removal is the proof that the window was listening. The next line puts the
  // registration back, so that later clean-up finds the state it expects.
  EXPECT_TRUE(win::RemoveClipboardFormatListener(App->Handle()));
  EXPECT_TRUE(win::AddClipboardFormatListener(App->Handle()));
}

TEST_F(Clipbrd, DeferredChangesGiveOneEventAtTheNextTick) {
  // Each text is pumped on its own, so without deferral there would be three events. Deferred,
  // they only start the timer, and one tick reports them together.
  WinClipboard->DeferNotify = true;
  for (const char16_t* text : {u"one", u"two", u"three"}) {
    PutForeignText(text);
    Pump();
  }
  EXPECT_EQ(Counter->Count, 0);
  EXPECT_TRUE(WinClipboard->Timer.Enabled());
  Tick();
  EXPECT_EQ(Counter->Count, 1);
  // Nothing pending: the timer rests.
  EXPECT_FALSE(WinClipboard->Timer.Enabled());
  Tick();
  EXPECT_EQ(Counter->Count, 1);
}

TEST_F(Clipbrd, SetTextAndNotifyChecksAtTheNextTick) {
  // There is no Pump before the tick, so the event counted comes from the timer's check and not
  // from the update message.
  WinClipboard->SetTextAndNotify(u"own text");
  EXPECT_TRUE(WinClipboard->CheckPending);
  Tick();
  EXPECT_EQ(Counter->Count, 1);
  EXPECT_FALSE(WinClipboard->Timer.Enabled());
  // The update message that follows finds the number seen already.
  Pump();
  EXPECT_EQ(Counter->Count, 1);
}

TEST_F(Clipbrd, TextReadsBackAndThePrefixTestFollowsCaseOnlyWhenAsked) {
  WinClipboard->SetText(u"abc");
  EXPECT_EQ(WinClipboard->GetText(), u"abc");
  // One prefix question against the clipboard text "abc". "abcd" is longer than the text, "b"
  // occurs in it but not at its start, and the empty prefix matches.
  struct Case {
    const char16_t* Text;
    bool IgnoreCase;
    bool Expected;
  };
  const Case cases[] = {{u"ab", false, true},  {u"abc", false, true}, {u"abcd", false, false},
                        {u"AB", false, false}, {u"AB", true, true},   {u"", false, true},
                        {u"b", false, false}};
  for (const Case& c : cases)
    EXPECT_EQ(WinClipboard->HasText(c.Text, c.IgnoreCase), c.Expected)
        << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
  // The text is now shorter than the prefix: the match of "a" alone must not count as success.
  WinClipboard->SetText(u"a");
  EXPECT_FALSE(WinClipboard->HasText(u"ab", false));
  EXPECT_TRUE(WinClipboard->TextEquals(u"A", true));
}

TEST_F(Clipbrd, TextPutEmptiesTheClipboardFirst) {
  auto dib = MakeRef<TFastDIB>();
  // The picture goes in first, as a format that the later text does not overwrite by itself. It
  // can only disappear if SetText empties the clipboard.
  dib->SetSize(2, 2, 24);
  WinClipboard->PutDib(dib.Get());
  ASSERT_TRUE(win::IsClipboardFormatAvailable(win::CF_DIB));
  WinClipboard->SetText(u"text");
  EXPECT_FALSE(win::IsClipboardFormatAvailable(win::CF_DIB));
  EXPECT_EQ(WinClipboard->GetImage(), nullptr);
}

TEST_F(Clipbrd, TextWithoutATerminatingZeroEndsWithItsBlock) {
  // Four bytes make two UTF-16 units with no zero after them, so the length has to come from the
  // block size. The test with "hi!" asks for a third unit, which must not be looked for past the
  // end.
  PutForeign(win::CF_UNICODETEXT, {'h', 0, 'i', 0});
  EXPECT_EQ(WinClipboard->GetText(), u"hi");
  EXPECT_TRUE(WinClipboard->HasText(u"hi", false));
  EXPECT_FALSE(WinClipboard->HasText(u"hi!", false));
}

TEST_F(Clipbrd, AnOpenClipboardOfAnotherThreadDeniesAccess) {
  WinClipboard->SetText(u"kept");
  // Hand-over between the threads: 1 means the holder has tried to open the clipboard, 2 tells it
  // to let go. Both waits give up after 5000 rounds, so a failure cannot hang the test.
  std::atomic<int> stage{0};
  std::thread holder([&stage] {
    bool opened = win::OpenClipboard(nullptr);
    stage = 1;
    for (int i = 0; i < 5000 && stage.load() != 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread that opened the clipboard has to close it, so this cannot be left to the test's
    // own thread.
    if (opened) win::CloseClipboard();
  });
  for (int i = 0; i < 5000 && stage.load() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // EXPECT, not ASSERT: returning here would destroy a thread not yet joined, which ends the
  // process.
  EXPECT_EQ(WinClipboard->GetText(), u"");
  // Tells a refused read from an empty clipboard, since both give an empty string. The next read
  // that gets through clears it.
  EXPECT_TRUE(WinClipboard->AccessDenied);
  stage = 2;
  // Joining before the second read makes sure that the clipboard has been closed by then.
  holder.join();
  EXPECT_EQ(WinClipboard->GetText(), u"kept");
  EXPECT_FALSE(WinClipboard->AccessDenied);
}

TEST_F(Clipbrd, EmptyPictureIsRefusedAndLeavesTheClipboardAlone) {
  WinClipboard->SetText(u"before");
  // Taken after the text was put. If it is the same at the end, neither refused call emptied or
  // wrote the clipboard, not even for a moment.
  const win::DWORD sequence = win::GetClipboardSequenceNumber();
  EXPECT_FALSE(WinClipboard->SetBitmapAndNotify(nullptr));
  // A DIB cannot be 0 pixels wide: the image handle says so of itself.
  TRef<TDibBitmap> bitmap = CreateDibBitmapSize(1, 4, 24);
  TRef<TImage> image = ImageFromBitmap(bitmap.Get(), false, u"empty.bmp");
  // Only the size recorded in the image changes; the bitmap behind it keeps its 1 × 4 pixels.
  image->Params.Size.cx = 0;
  EXPECT_FALSE(WinClipboard->SetBitmapAndNotify(image.Get()));
  EXPECT_EQ(win::GetClipboardSequenceNumber(), sequence);
  EXPECT_EQ(WinClipboard->GetText(), u"before");
  EXPECT_FALSE(WinClipboard->CheckPending);
}

TEST_F(Clipbrd, PictureOfTheProgramReadsBackWithItsColourTableAndPixels) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(5, 3, 8);
  // RGBQUAD is ordered blue, green, red, so entry i has blue i, green 255 - i and red i / 2. No
  // two entries are alike, and swapped channels would show.
  for (int i = 0; i < 256; ++i)
    dib->Colors[i] = win::RGBQUAD{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2), 0};
  // The fifteen indices all differ, from 3 to 111 (40 * 2 + 7 * 4 + 3), so a shifted or swapped
  // pixel cannot pass unnoticed.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) dib->Row8(y)[x] = std::uint8_t(40 * y + 7 * x + 3);
  WinClipboard->PutDib(dib.Get());
  auto back = MakeRef<TFastDIB>();
  ASSERT_TRUE(WinClipboard->ReadDib(back.Get()));
  ASSERT_EQ(back->Width(), 5);
  ASSERT_EQ(back->Height(), 3);
  ASSERT_EQ(back->BitCount(), 8);
  EXPECT_EQ(std::memcmp(back->Colors, dib->Colors, 256 * 4), 0);
  // Compares the 5 pixels of each row and leaves out the padding that brings a DIB row to 8 bytes.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(back->Row8(y), dib->Row8(y), 5), 0) << y;

  // As a picture: row 0 of the DIB is the bottom row.
  TRef<TImage> image = WinClipboard->GetImage();
  ASSERT_NE(image, nullptr);
  const std::uint8_t index = 40 * 2 + 7 * 1 + 3;  // DIB row 2 is the top row
  const TColorARGB pixel = image->GetPixel(1, 0);
  // The index is 90, hence red 45, green 165 and blue 90: 0x2DA55A. The mask drops the alpha byte,
  // which this test does not fix.
  EXPECT_EQ(pixel & 0xFFFFFF,
            std::uint32_t(index / 2) << 16 | std::uint32_t(255 - index) << 8 | index);
}

TEST_F(Clipbrd, ImagePutAndNotifiedReadsBackAndIsAnnouncedAtTheNextTick) {
  TRef<TDibBitmap> bitmap = CreateDibBitmapSize(3, 2, 24);
  // TFColor takes blue, green, red. Blue grows with x and green with y, so each pixel tells its
  // own position.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      bitmap->Dib->Row24(y)[x] = TFColor{std::uint8_t(10 * x), std::uint8_t(100 + y), 200};
  TRef<TImage> image = ImageFromBitmap(bitmap.Get(), false, u"three.bmp");
  WinClipboard->SetBitmapAndNotify(image.Get());
  EXPECT_EQ(WinClipboard->LastImageName, u"three.bmp");
  Tick();
  EXPECT_EQ(Counter->Count, 1);
  TRef<TImage> back = WinClipboard->GetImage();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Params.Size, (TSize{3, 2}));
  // DIB row 1 is the top row.
  for (int x = 0; x < 3; ++x) {
    // The top row was written as y = 1, hence green 101 here and 100 in the row below.
    EXPECT_EQ(back->GetPixel(x, 0) & 0xFFFFFF, 200u << 16 | 101u << 8 | std::uint32_t(10 * x));
    EXPECT_EQ(back->GetPixel(x, 1) & 0xFFFFFF, 200u << 16 | 100u << 8 | std::uint32_t(10 * x));
  }
}

// One reference picture. Name selects both files, the block "seed-<name>" and the expected pixels
// "<name>.rgb", and also names the test case.
struct Sample {
  const char* Name;
  int Width, Height;
  // The 5-bit value 3 becomes 24 by repeating bits (3 * 8 + 0) but 25 by rounding 3 * 255 / 31 =
  // 24.7, so a difference of 1 is no error.
  int Tolerance;  // ImageMagick widens 5- and 6-bit fields by repeating bits, we by rounding
};

class ClipbrdSample : public Clipbrd, public ::testing::WithParamInterface<Sample> {};

TEST_P(ClipbrdSample, ImageMagickPictureReadsBackToItsPixels) {
  const Sample& s = GetParam();
  auto block =
      FileBytes(kyvtest::SourceDir() / "tests/fuzz/clipdib" / (std::string("seed-") + s.Name));
  auto rgb =
      FileBytes(kyvtest::SourceDir() / "tests/ui/clipbrd/data" / (std::string(s.Name) + ".rgb"));
  // Guards the indexing below: a missing or cut file stops the test here instead of being read
  // past its end. For pal8 the size is 20 * 6 * 3 = 360.
  ASSERT_EQ(rgb.size(), std::size_t(s.Width * s.Height * 3));
  PutForeign(win::CF_DIB, block);
  TRef<TImage> image = WinClipboard->GetImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->Params.Size.cx, s.Width);
  ASSERT_EQ(image->Params.Size.cy, s.Height);
  int wrong = 0;
  for (int y = 0; y < s.Height; ++y)
    for (int x = 0; x < s.Width; ++x) {
      // The reference holds red, green and blue bytes from the top row down. Pixel (2, 1) of pal8
      // starts at (1 * 20 + 2) * 3 = 66.
      const std::uint8_t* e = &rgb[(y * s.Width + x) * 3];
      const TColorARGB p = image->GetPixel(x, y);
      const int got[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
      // The counter is raised only for a channel outside the tolerance. The first five are
      // reported one by one and the rest only counted, so a wholly wrong picture does not flood
      // the output.
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - e[c]) > s.Tolerance && wrong++ < 5)
          ADD_FAILURE() << s.Name << " (" << x << ", " << y << ") channel " << c << ": " << got[c]
                        << " expected " << int(e[c]);
    }
  EXPECT_EQ(wrong, 0);
}

// Only bf565 needs a tolerance: the other pictures take their colours from a table with 8 bits per
// channel, where nothing is widened.
INSTANTIATE_TEST_SUITE_P(Pictures, ClipbrdSample,
                         ::testing::Values(Sample{"pal8", 20, 6, 0}, Sample{"rle8", 13, 6, 0},
                                           Sample{"bf565", 13, 6, 1}, Sample{"v5pal4", 13, 6, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A packed DIB: a 40-byte header, the colour table and the pixel data.
std::vector<std::uint8_t> MakeBlock(std::int32_t width, std::int32_t height, int bits,
                                    std::uint32_t compression, std::uint32_t colorsUsed,
                                    const std::vector<std::uint32_t>& table,
                                    const std::vector<std::uint8_t>& pixels) {
  // Nothing checks that the arguments agree with each other, which is what lets the tests below
  // build damaged blocks as well as good ones.
  std::vector<std::uint8_t> block(40, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&block[at], &v, 4); };
  put32(0, 40);
  put32(4, std::uint32_t(width));
  // A negative height marks a top-down picture and is stored in two's complement: -2 becomes
  // 0xFFFFFFFE.
  put32(8, std::uint32_t(height));
  block[12] = 1;
  block[14] = std::uint8_t(bits);
  put32(16, compression);
  put32(20, std::uint32_t(pixels.size()));
  put32(32, colorsUsed);
  // Written low byte first, so 0x00RRGGBB lands as blue, green, red, 0, the order of an RGBQUAD.
  // For a bit-field block the same words serve as the channel masks.
  for (std::uint32_t c : table)
    for (int i = 0; i < 4; ++i) block.push_back(std::uint8_t(c >> (8 * i)));
  block.insert(block.end(), pixels.begin(), pixels.end());
  return block;
}

TEST_F(Clipbrd, Rle4BlockIsDecoded) {
  std::vector<std::uint32_t> table;
  // Entry i has red 16 * i, green 255 - 16 * i and blue i; entry 3 is 0x30CF03. The value has the
  // layout of a pixel without alpha, so the table itself gives the expected colours.
  for (std::uint32_t i = 0; i < 16; ++i) table.push_back(i * 16 << 16 | (255 - i * 16) << 8 | i);
  // Bottom row: a run of four pixels alternating 1 and 2; top row: the literal pixels 3 4 5 6.
  // ImageMagick writes no RLE4, but reads this block (tests/fuzz/clipdib/seed-rle4 with a file
  // header) to the same pixels.
  PutForeign(win::CF_DIB, MakeBlock(4, 2, 4, win::BI_RLE4, 16, table,
                                    {0x04, 0x12, 0x00, 0x00, 0x00, 0x04, 0x34, 0x56, 0x00, 0x01}));
  TRef<TImage> image = WinClipboard->GetImage();
  ASSERT_NE(image, nullptr);
  // In the block, 04 12 is the run and 00 00 ends the row. 00 04 announces four literal pixels in
  // the bytes 34 56, already an even number, so no padding follows; 00 01 ends the picture.
  const int top[4] = {3, 4, 5, 6}, bottom[4] = {1, 2, 1, 2};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(image->GetPixel(x, 0) & 0xFFFFFF, table[top[x]]) << x;
    EXPECT_EQ(image->GetPixel(x, 1) & 0xFFFFFF, table[bottom[x]]) << x;
  }
}

// Damaged blocks: each is read from a heap copy of exactly its size, so that any read past it
// fails under the address sanitizer.
TEST_F(Clipbrd, DamagedBlocksGiveNoPicture) {
  const std::vector<std::uint32_t> two = {0x000000, 0xFFFFFF};
  // Takes the block by value and overwrites the header size in that copy, so the good block stays
  // as it is for the next case.
  auto withSize = [](std::vector<std::uint8_t> b, std::uint32_t headerSize) {
    std::memcpy(b.data(), &headerSize, 4);
    return b;
  };
  // The valid starting point: 40 bytes of header, 8 of colour table and 8 of pixels, 56 in all.
  // The case "past the block" therefore claims a header of 57.
  const std::vector<std::uint8_t> good =
      MakeBlock(4, 2, 8, win::BI_RGB, 2, two, std::vector<std::uint8_t>(8, 1));
  struct Case {
    const char* What;
    std::vector<std::uint8_t> Block;
  };
  // Some cases rest on sums. At 8 bits, 0 colours used means a table of 256, or 1024 bytes, where
  // 8 are present. Three masks need 12 bytes and 4 are there. The huge picture needs 60000 * 60000
  // * 4 = 14.4 thousand million bytes, more than 32 bits can count, so a wrapped product could
  // look small enough.
  std::vector<Case> cases = {
      {"header size 0xFFFFFFF0", withSize(good, 0xFFFFFFF0u)},
      {"header size 39", withSize(good, 39)},
      {"header size past the block", withSize(good, std::uint32_t(good.size() + 1))},
      {"shorter than its header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)},
      {"300 colours at 8 bits",
       MakeBlock(4, 2, 8, win::BI_RGB, 300, {}, std::vector<std::uint8_t>(4000, 0))},
      {"colour table past the block", MakeBlock(4, 2, 8, win::BI_RGB, 0, two, {})},
      {"masks past the block", MakeBlock(4, 2, 16, win::BI_BITFIELDS, 0, {0xF800}, {})},
      {"masks on 8 bits",
       MakeBlock(4, 2, 8, win::BI_BITFIELDS, 2, two, std::vector<std::uint8_t>(8, 1))},
      {"RLE8 on 4 bits", MakeBlock(4, 2, 4, win::BI_RLE8, 2, two, {0, 1})},
      {"top-down RLE8", MakeBlock(4, -2, 8, win::BI_RLE8, 2, two, {0, 1})},
      {"zero width", MakeBlock(0, 2, 8, win::BI_RGB, 2, two, {})},
      {"12 bits", MakeBlock(4, 2, 12, win::BI_RGB, 0, {}, std::vector<std::uint8_t>(16, 0))},
      {"huge picture in a small block",
       MakeBlock(60000, 60000, 32, win::BI_RGB, 0, {}, {1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    auto dib = MakeRef<TFastDIB>();
    std::vector<std::uint8_t> copy = c.Block;  // exact size on the heap
    EXPECT_FALSE(ReadDibBlock(copy.data(), copy.size(), dib.Get())) << c.What;
    // The same block again by way of the clipboard: the refusal must reach GetImage as a null
    // image.
    PutForeign(win::CF_DIB, c.Block);
    EXPECT_EQ(WinClipboard->GetImage(), nullptr) << c.What;
  }
}

TEST_F(Clipbrd, ShortPixelDataKeepsTheRowsItHolds) {
  const std::vector<std::uint32_t> two = {0x000000, 0xFFFFFF};
  // Two rows of 4 bytes are due; one row and a half arrive.
  auto block = MakeBlock(4, 2, 8, win::BI_RGB, 2, two, {1, 1, 1, 1, 1, 1});
  auto dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(ReadDibBlock(block.data(), block.size(), dib.Get()));
  // The two bytes that never came read as 0. Unlike a short colour table, short pixel data is not
  // a reason to refuse the picture.
  const std::uint8_t bottom[4] = {1, 1, 1, 1}, top[4] = {1, 1, 0, 0};
  EXPECT_EQ(std::memcmp(dib->Row8(0), bottom, 4), 0);
  EXPECT_EQ(std::memcmp(dib->Row8(1), top, 4), 0);

  // An RLE8 run longer than its row stops at the row's end; the next row starts clean.
  auto rle = MakeBlock(4, 2, 8, win::BI_RLE8, 2, two, {10, 1, 0, 0, 2, 1, 0, 1});
  auto runs = MakeRef<TFastDIB>();
  ASSERT_TRUE(ReadDibBlock(rle.data(), rle.size(), runs.Get()));
  // The run of ten has six pixels more than row 0 can take. Had they spilled over, row 1 would be
  // all ones; instead it holds its own run of two, then zeros.
  const std::uint8_t row0[4] = {1, 1, 1, 1}, row1[4] = {1, 1, 0, 0};
  EXPECT_EQ(std::memcmp(runs->Row8(0), row0, 4), 0);
  EXPECT_EQ(std::memcmp(runs->Row8(1), row1, 4), 0);
}

TEST_F(Clipbrd, TopDownBlockIsTurnedBottomUp) {
  const std::vector<std::uint32_t> two = {0x000000, 0xFFFFFF};
  auto block = MakeBlock(4, -2, 8, win::BI_RGB, 2, two, {1, 1, 1, 1, 0, 0, 0, 0});
  auto dib = MakeRef<TFastDIB>();
  ASSERT_TRUE(ReadDibBlock(block.data(), block.size(), dib.Get()));
  // The sign of the height only gives the row order in the block; the picture read from it has a
  // positive height.
  EXPECT_EQ(dib->Height(), 2);
  EXPECT_EQ(dib->Row8(1)[0], 1);  // the block's first row is the top
  EXPECT_EQ(dib->Row8(0)[0], 0);
}

}  // namespace
