/*
 * Exercises style records, per-item themes, the draggable thumb and two bitmap painters against
 * the built-in style sheet. Sheet sets up the store, a probe device, the styles and a root
 * control, on which the tests hang their own controls. ThumbCase adds one thumb and passes it
 * hand-made mouse events; the tests then read its state, flags, position and click count. The
 * painter tests draw into small bitmaps and compare each row with text worked out by hand.
 */
#include "controls/styled/qxStyledControls.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/styled/qxThemedControlsTheme.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Supplies the sheet's styles through GetStyles. It holds a raw pointer, so whoever creates it
// must keep the styles alive longer than the root.
class ControlsRoot : public TFrameControl {
 public:
  ControlsRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

class ReadCount : public TCustomStyle {
 public:
  int Reads = 0;
  void ReadStyle() override { ++Reads; }
};
// Adds nothing to its parent; it exists so that a lookup by parent class can be told from a lookup
// by exact class.
class ReadCountChild : public ReadCount {};
class OtherStyle : public TCustomStyle {};

class ControlsClicks : public TEventHandler {
 public:
  int Clicks = 0;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    // The comparison counts as 1 or 0, so notifications with other tags leave the total alone.
    Clicks += tag == ceClick;
  }
};

// One sheet at one DPI with a root control to hang controls on.
struct Sheet {
  explicit Sheet(float ppi = 96) {
    auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    // The DPI is set before the device is handed to the styles; 144 here gives a style scale of
    // 144 / 96 = 1.5.
    Device->PixelsPerInchX = Device->PixelsPerInchY = ppi;
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root = TRef<ControlsRoot>::Adopt(new ControlsRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(400, 300);
  }
  // Members are destroyed in reverse order: the root goes before the styles it points to, and the
  // update scope, constructed first, stays open from before the constructor body until all the
  // others are gone.
  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<ControlsRoot> Root;
};

TEST(CustomStyle, RecordsAreKeptPerClassAndExactScaleOnTheirItem) {
  Sheet sheet;
  TStyleItem* item = sheet.Store->FindItem(u"scroll");
  ASSERT_NE(item, nullptr);
  // The last argument attaches the record to the item. The item then holds a child record at 1.0
  // and a parent record at 1.5, while the one at 2.0 stays loose and must not be found.
  TRef<ReadCountChild> a = TCustomStyle::Create<ReadCountChild>(item, 1.0f, true);
  EXPECT_EQ(a->Reads, 1);
  EXPECT_EQ(a->Item, item);
  EXPECT_EQ(a->Store, sheet.Store.Get());
  TRef<ReadCount> b = TCustomStyle::Create<ReadCount>(item, 1.5f, true);
  TRef<ReadCount> loose = TCustomStyle::Create<ReadCount>(item, 2.0f, false);

  // A descendant answers for its parent class; the scale is compared exactly.
  EXPECT_EQ(FindCustomStyle<ReadCount>(item, 1.0f), a.Get());
  EXPECT_EQ(FindCustomStyle<ReadCount>(item, 1.5f), b.Get());
  // The match works in one direction: the record at 1.5 is a plain ReadCount, so it cannot answer
  // for the descendant class.
  EXPECT_EQ(FindCustomStyle<ReadCountChild>(item, 1.5f), nullptr);
  EXPECT_EQ(FindCustomStyle<ReadCount>(item, 1.0001f), nullptr);
  EXPECT_EQ(FindCustomStyle<ReadCount>(item, 2.0f), nullptr);  // not attached
  EXPECT_EQ(FindCustomStyle<OtherStyle>(item, 1.0f), nullptr);
  EXPECT_EQ(FindCustomStyle<ReadCount>(nullptr, 1.0f), nullptr);

  // Controls on sheets of two DPI scales get two records; controls of one sheet share one.
  Sheet wide(144);
  auto* c1 = new TFrameControl(sheet.Root->NewChildFrame());
  auto* c2 = new TFrameControl(sheet.Root->NewChildFrame());
  auto* c3 = new TFrameControl(wide.Root->NewChildFrame());
  // The lookup above found no OtherStyle on this item, so the call for c1 has to make the record,
  // and the call for c2 has to return that same one.
  OtherStyle* s1 = GetCustomStyle<OtherStyle>(c1, u"scroll");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(GetCustomStyle<OtherStyle>(c2, u"scroll"), s1);
  OtherStyle* s3 = GetCustomStyle<OtherStyle>(c3, u"scroll");
  ASSERT_NE(s3, nullptr);
  EXPECT_NE(s3, s1);
  EXPECT_FLOAT_EQ(s3->Scale, 1.5f);
  EXPECT_FLOAT_EQ(s1->Scale, 1.0f);
}

class ThemeA : public TFrameControlTheme {};
class ThemeB : public TFrameControlTheme {};

TEST(ControlTheme, OneThemePerClassOnTheItemSetUpOnce) {
  Sheet sheet;
  ThemeA* a = GetControlTheme<ThemeA>(sheet.Styles.Get(), u"tabctrl");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Styles, sheet.Styles.Get());
  EXPECT_EQ(a->Item, sheet.Styles->FindItem(u"tabctrl"));
  EXPECT_EQ(GetControlTheme<ThemeA>(sheet.Styles.Get(), u"tabctrl"), a);
  // ThemeA and ThemeB are siblings whose pointers cannot be compared directly, hence the cast to
  // their common base.
  EXPECT_NE(
      static_cast<TFrameControlTheme*>(GetControlTheme<ThemeB>(sheet.Styles.Get(), u"tabctrl")), a);
  EXPECT_EQ(GetControlTheme<ThemeA>(nullptr, u"tabctrl"), nullptr);
}

// ---- thumb

struct ThumbCase {
  Sheet S;
  TStyledThumb* Thumb = nullptr;
  TRef<ControlsClicks> Clicks = MakeRef<ControlsClicks>();
  TRef<TMouseEx> M = MakeRef<TMouseEx>();
  explicit ThumbCase(std::int32_t clickMode) {
    // A record that adds nothing to TCustomStyle is enough here, since the checks need just the
    // state lookup by name.
    auto* style = GetCustomStyle<OtherStyle>(S.Root.Get(), u"scroll");
    Thumb = new TStyledThumb(S.Root->NewChildFrame(), style);
    Thumb->ClickMode = clickMode;
    Thumb->SetPosition(50, 40);
    // With a 20 x 20 thumb, the events at (10, 10) fall inside it and those at x = 100 fall
    // outside.
    Thumb->SetSize(20, 20);
    Thumb->GetEvents()->Subscribe(ceClick, Clicks.Get());
  }
  // Positions in the thumb's coordinates; captured as the router reports it after a press.
  void Send(std::uint8_t kind, std::int32_t x, std::int32_t y, std::int32_t button = mbNone,
            std::uint8_t shift = 0, bool captured = false) {
    // One event object serves every send, so all five fields are rewritten each time. The event
    // goes straight to the thumb without a router, which is why the caller has to say whether the
    // mouse is captured.
    M->Kind = kind;
    M->Pos = {x, y};
    M->Button = button;
    M->Shift = shift;
    M->Captured = captured;
    Thumb->MouseEvent(M.Get());
  }
  bool Is(const char16_t* state) { return Thumb->State == Thumb->Style->GetState(state); }
};

TEST(StyledThumb, StateFollowsPressAndHoverAndReleaseClicksOnlyOverTheThumb) {
  // The states are the same in all three modes; the click counts alone differ.
  for (std::int32_t mode : {tcmNever, tcmOnRelease, tcmOnPress}) {
    SCOPED_TRACE(mode);
    ThumbCase t(mode);
    EXPECT_TRUE(t.Is(u"def"));
    t.Send(mkMove, 10, 10);
    EXPECT_TRUE(t.Is(u"hot"));
    t.Send(mkDown, 10, 10, mbLeft, ssLeft);
    EXPECT_TRUE(t.Is(u"down"));
    EXPECT_EQ(t.Clicks->Clicks, mode == tcmOnPress ? 1 : 0);
    // Captured events still reach the thumb from outside its bounds. Pressed with the pointer away
    // shows "press", pressed with the pointer over it shows "down".
    t.Send(mkMove, 100, 10, mbNone, ssLeft, true);
    EXPECT_TRUE(t.Is(u"press"));
    t.Send(mkMove, 10, 10, mbNone, ssLeft, true);
    EXPECT_TRUE(t.Is(u"down"));
    // Released over the thumb.
    t.Send(mkUp, 10, 10, mbLeft, 0, true);
    EXPECT_TRUE(t.Is(u"hot"));
    EXPECT_EQ(t.Clicks->Clicks, mode == tcmNever ? 0 : 1);
    // Pressed again and released after sliding off: no click on release.
    t.Send(mkDown, 10, 10, mbLeft, ssLeft);
    t.Send(mkMove, 100, 10, mbNone, ssLeft, true);
    t.Send(mkUp, 100, 10, mbLeft, 0, true);
    EXPECT_TRUE(t.Is(u"def"));
    // Totals after both presses: never gives 0; on release gives 1, as the second release misses
    // the thumb; on press gives 2.
    EXPECT_EQ(t.Clicks->Clicks, mode == tcmNever ? 0 : mode == tcmOnRelease ? 1 : 2);
    t.Thumb->SetEnabled(false);
    EXPECT_TRUE(t.Is(u"disabled"));
  }
}

TEST(StyledThumb, TheRightButtonNeitherPressesNorDragsAndLeavingClearsEverything) {
  ThumbCase t(tcmOnPress);
  // FAIL returns from the function it stands in, which must therefore return void, as this
  // callback does.
  t.Thumb->OnDrag = [](void*, std::int32_t&, std::int32_t&) { FAIL() << "dragged"; };
  t.Send(mkDown, 10, 10, mbRight, ssRight);
  t.Send(mkMove, 15, 10, mbNone, ssRight, true);
  EXPECT_EQ(t.Thumb->Flags, tfHot);
  EXPECT_EQ(t.Clicks->Clicks, 0);
  EXPECT_EQ(t.Thumb->GetPosition(), (TPoint{50, 40}));
  // A press already captured elsewhere does not press the thumb either.
  t.Send(mkDown, 10, 10, mbLeft, ssLeft | ssRight, true);
  EXPECT_EQ(t.Thumb->Flags, tfHot);
  // The failing callback is taken off before the real left press, which is expected to set the
  // pressed flag.
  t.Thumb->OnDrag = nullptr;
  t.Send(mkDown, 10, 10, mbLeft, ssLeft);
  EXPECT_EQ(t.Thumb->Flags, tfHot | tfPressed);
  t.Thumb->MouseLeave();
  EXPECT_EQ(t.Thumb->Flags, 0);
  EXPECT_TRUE(t.Is(u"def"));
}

TEST(StyledThumb, DraggingKeepsTheGrabDistanceAndTheOwnersClamp) {
  ThumbCase t(tcmNever);
  std::vector<TPoint> proposed;
  // The callback captures nothing, so the vector reaches it through OnDragData as the first
  // argument.
  t.Thumb->OnDragData = &proposed;
  t.Thumb->OnDrag = [](void* data, std::int32_t& x, std::int32_t& y) {
    static_cast<std::vector<TPoint>*>(data)->push_back({x, y});
    // Plays the owner's part: x is capped at 60 and y is pinned to 40 by writing to the
    // references, and the thumb takes the corrected values.
    if (x > 60) x = 60;
    y = 40;
  };
  t.Send(mkDown, 3, 4, mbLeft, ssLeft);  // grab (3, 4); in the parent (53, 44)
  EXPECT_EQ(t.Thumb->GrabX, 3);
  EXPECT_EQ(t.Thumb->GrabY, 4);
  t.Send(mkMove, 8, 9, mbNone, ssLeft, true);  // parent (58, 49): proposed (55, 45)
  EXPECT_EQ(t.Thumb->GetPosition(), (TPoint{55, 40}));
  // Event positions are relative to the thumb, so this one counts from x = 55, where the last move
  // left it, not from 50.
  t.Send(mkMove, 30, 4, mbNone, ssLeft, true);  // parent (85, 44): proposed (82, 40)
  EXPECT_EQ(t.Thumb->GetPosition(), (TPoint{60, 40}));
  ASSERT_EQ(proposed.size(), 2u);
  EXPECT_EQ(proposed[0], (TPoint{55, 45}));
  EXPECT_EQ(proposed[1], (TPoint{82, 40}));
  // The clamp must not change the grab distance, or the thumb would sit differently under the
  // pointer once it came back into range.
  EXPECT_EQ(t.Thumb->GrabX, 3);
  // Disabled thumbs do not move.
  t.Thumb->SetEnabled(false);
  t.Send(mkMove, 0, 4, mbNone, ssLeft, true);
  EXPECT_EQ(t.Thumb->GetPosition(), (TPoint{60, 40}));
}

TEST(StyledThumb, AThumbWithoutAreaIsNeverHotAndContainsNoPoint) {
  ThumbCase t(tcmOnPress);
  EXPECT_TRUE(t.Thumb->ContainsPoint(10, 10));
  // With no width, even x = 0 lies outside. The press below therefore sets no flag and gives no
  // click, although this mode clicks on press.
  t.Thumb->SetSize(0, 20);
  EXPECT_FALSE(t.Thumb->ContainsPoint(0, 10));
  t.Send(mkDown, 0, 10, mbLeft, ssLeft);
  EXPECT_EQ(t.Thumb->Flags, 0);
  EXPECT_EQ(t.Clicks->Clicks, 0);
}

// ---- painters

std::string RowMask(TDirectBitmap* b, int y) {
  // Turns a row into text, with '#' for any nonzero alpha, so that a mismatch prints as a picture.
  std::string s;
  for (int x = 0; x < b->Width; ++x) s += b->Rows32[y][x].A ? '#' : '.';
  return s;
}

TEST(StyledPainters, ArrowTriangleOfHeightNineHasFourRowsEachSideAndAMiddleRowOfFour) {
  auto b = MakeRef<TDirectBitmap>(8, 11, PixelFormatA8R8G8B8);
  // The triangle starts at (1, 1) in an 8 x 11 bitmap, which leaves a blank border where stray
  // pixels would show. Its rows are 1, 2, 3, 4, 4, 4, 3, 2, 1 pixels wide; the last argument
  // chooses whether the straight side is at x = 1 or at x = 4.
  DrawArrowTriangle(b.Get(), 1, 1, 9, 0xFFFFFFFF, true);
  const char* right[] = {"........", ".#......", ".##.....", ".###....", ".####...", ".####...",
                         ".####...", ".###....", ".##.....", ".#......", "........"};
  for (int y = 0; y < 11; ++y) EXPECT_EQ(RowMask(b.Get(), y), right[y]) << y;
  auto l = MakeRef<TDirectBitmap>(8, 11, PixelFormatA8R8G8B8);
  DrawArrowTriangle(l.Get(), 1, 1, 9, 0xFFFFFFFF, false);
  const char* left[] = {"........", "....#...", "...##...", "..###...", ".####...", ".####...",
                        ".####...", "..###...", "...##...", "....#...", "........"};
  for (int y = 0; y < 11; ++y) EXPECT_EQ(RowMask(l.Get(), y), left[y]) << y;
}

TEST(StyledPainters, BevelBoxPaintsOuterAndInnerEdgesThenTheFill) {
  auto b = MakeRef<TDirectBitmap>(6, 5, PixelFormatA8R8G8B8);
  // Colours 1 and 3 are the outer top-left and bottom-right edges, 2 and 4 the inner ones, and 5
  // the fill. At 6 x 5 the fill is left with two pixels, and colours 3 and 4 take the corners they
  // share with 1 and 2.
  DrawBevelBox(b.Get(), 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005);
  // Blue channel = colour number; by hand from the rectangle table, later fills win.
  const char* rows[] = {"111113", "122243", "125543", "144443", "333333"};
  for (int y = 0; y < 5; ++y) {
    std::string s;
    for (int x = 0; x < 6; ++x) s += char('0' + b->Rows32[y][x].B);
    EXPECT_EQ(s, rows[y]) << y;
  }
}

}  // namespace
}  // namespace kyvtest
