/*
 * Exercises the layout, hit codes, auto-repeat, dragging and painting of the styled scroll bar on
 * a form without a window. BarForm replaces the millisecond source with a settable one, builds the
 * styles and places a bar on the root. Mouse input is routed through the device to the frame tree,
 * while Tick sets the clock and runs one update pass, in which a held area may step. The tests
 * then read the bar's position, pressed area and repeat count, or paint it on a probe surface that
 * records the calls.
 */
#include "controls/styled/qxStyledScrollBar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TickTimer.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "platform/os/WinTime.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Gives the bar access to the form's styles. The pointer is not owned; BarForm declares the styles
// ahead of the root, so they are released after it.
class ScrollBarRoot : public TFrameControl {
 public:
  ScrollBarRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

// The clock source is a plain function without a context argument, so its reading has to live
// outside the form. Each new BarForm sets it back to 100000.
win::DWORD FakeNow = 0;
win::DWORD FakeClock() {
  return FakeNow;
}

// A headless form with the built-in sheet and a test clock; the bar lies at (10, 20).
struct BarForm {
  explicit BarForm(std::uint8_t kind, TSize size, float ppi = 96,
                   std::string sheet = std::string(BuiltInStyleSheet())) {
    // When a test builds a second form, the source saved here is FakeClock itself. Forms in one
    // scope are destroyed in reverse order, so the first one puts the real source back last.
    Saved = win::SetMillisecondSource(FakeClock);
    FakeNow = 100000;
    // The reset follows once both the fake source and its starting value are in place.
    ResetMillisecondClock();
    auto stream = MakeRef<TStringStream>(sheet);
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    Device->PixelsPerInchX = Device->PixelsPerInchY = ppi;
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root =
        TRef<ScrollBarRoot>::Adopt(new ScrollBarRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(400, 300);
    // Kind 1 lays the bar out horizontally and kind 2 vertically. The cast is unchecked, so it
    // depends on the creator building a TStyledScrollBar.
    Bar = static_cast<TStyledScrollBar*>(StyledScrollBarCreator(Root->NewChildFrame(), kind, u"b"));
    Bar->SetPosition(10, 20);
    Bar->SetSize(size.cx, size.cy);
  }
  ~BarForm() {
    win::SetMillisecondSource(Saved);
    ResetMillisecondClock();
  }
  // Mouse input in the bar's coordinates, routed through the frame tree like a form's.
  void Mouse(std::uint8_t kind, std::int32_t x, std::int32_t y, bool leftHeld) {
    // The offsets must match the position given to the bar in the constructor.
    const TPoint p{x + 10, y + 20};
    Device->RouteMouse(Root->Frame, p, p, leftHeld ? ssLeft : 0, kind,
                       kind == mkMove ? mbNone : mbLeft, true);
  }
  void Press(std::int32_t x, std::int32_t y) {
    // The pointer arrives before the button goes down, as it would with a real mouse.
    Mouse(mkMove, x, y, false);
    Mouse(mkDown, x, y, true);
  }
  void Release(std::int32_t x, std::int32_t y) { Mouse(mkUp, x, y, false); }
  // One update pass of the frame tree at the given clock reading.
  void Tick(win::DWORD at) {
    // The clock is set first, because the pass compares the current reading with the time of the
    // last step.
    FakeNow = at;
    Device->FlushUpdates();
  }

  win::TMillisecondSource Saved = nullptr;
  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<ScrollBarRoot> Root;
  TStyledScrollBar* Bar = nullptr;
};

TEST(StyledScrollBar, TheThumbAndTheAreasOfA200By16Bar) {
  BarForm f(1, {200, 40});
  TStyledScrollBar* bar = f.Bar;
  EXPECT_EQ(bar->Height, 16);  // a horizontal bar is one arrow thick
  // Of the 200 pixels, 168 remain between the two arrows of 16, and 126 of those remain beside a
  // thumb of 42.
  bar->SetParams(0.5f, 0.25f, false);
  // tw = round(168 * 0.25) = 42, tx = 16 + round(126 * 0.5) = 79.
  EXPECT_EQ(RectText(bar->Thumb->GetBoundsRect()), "(79,0,121,16)");
  EXPECT_EQ(RectText(bar->AreaRect(saFirstArrow)), "(0,0,16,16)");
  EXPECT_EQ(RectText(bar->AreaRect(saSecondArrow)), "(184,0,200,16)");
  // The page rectangles reach half an arrow, 8 pixels, under their neighbours: from 8 to 79 + 8 =
  // 87 before the thumb, and from 121 - 8 = 113 to 184 + 8 = 192 after it.
  EXPECT_EQ(RectText(bar->AreaRect(saPageBefore)), "(8,0,87,16)");
  EXPECT_EQ(RectText(bar->AreaRect(saPageAfter)), "(113,0,192,16)");
  struct Case {
    std::int32_t X, Code;
  } cases[] = {{0, saFirstArrow},    {15, saFirstArrow}, {16, saPageBefore}, {78, saPageBefore},
               {100, saNone},        {122, saPageAfter}, {183, saPageAfter}, {184, saSecondArrow},
               {199, saSecondArrow}, {200, saNone},      {-1, saNone}};
  // Hit codes follow the visible parts rather than the widened rectangles: x = 15 is still the
  // arrow although the page rectangle starts at 8, and a point on the thumb gives saNone.
  for (const Case& c : cases) EXPECT_EQ(bar->HitCode(c.X, 8), c.Code) << c.X;

  // A short thumb is one arrow long; a vertical bar lays out along its height.
  bar->SetParams(0, 0.01f, false);
  // A share of 0.01 would give round(1.68) = 2 pixels, so the minimum of 16 applies.
  EXPECT_EQ(RectText(bar->Thumb->GetBoundsRect()), "(16,0,32,16)");
  BarForm v(2, {50, 100});
  EXPECT_EQ(v.Bar->Width, 16);
  v.Bar->SetParams(1, 0.5f, false);
  // th = round(68 * 0.5) = 34, ty = 16 + round(34 * 1) = 50.
  EXPECT_EQ(RectText(v.Bar->Thumb->GetBoundsRect()), "(0,50,16,84)");
  EXPECT_EQ(RectText(v.Bar->AreaRect(saPageBefore)), "(0,8,16,58)");
  // At 144 DPI the bar is 24 thick and its glyphs fit 12 x 12 (the 5 x 9 icon keeps its shape:
  // 6.67 rounds to 7).
  BarForm big(1, {200, 10}, 144);
  EXPECT_EQ(big.Bar->Height, 24);
  TImage* glyph = big.Bar->Style->GetArrowIcon(adRight, avFull);
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->Params.Size.cx, 7);
  EXPECT_EQ(glyph->Params.Size.cy, 12);
}

TEST(StyledScrollBar, AHeldArrowStepsAtOnceThenAfter450MsThenEvery50Ms) {
  BarForm f(1, {200, 16});
  TStyledScrollBar* bar = f.Bar;
  bar->SetParams(0, 0.25f, false);
  const win::DWORD t0 = FakeNow;
  // x = 190 lies in the second arrow, which covers 184 to 199. The press itself makes the first
  // step of 0.01.
  f.Press(190, 8);
  EXPECT_EQ(bar->PressedArea, saSecondArrow);
  EXPECT_FLOAT_EQ(bar->Position, 0.01f);
  ASSERT_TRUE(f.Device->TimerOn);
  // (clock reading, position after the pass)
  struct Step {
    win::DWORD At;
    float Position;
  } steps[] = {{t0 + 100, 0.01f}, {t0 + 450, 0.01f}, {t0 + 451, 0.02f},
               {t0 + 501, 0.02f}, {t0 + 502, 0.03f}, {t0 + 560, 0.04f}};
  // The delays must be exceeded, not just reached: nothing happens at 450, a step comes at 451,
  // none at 501 (50 later) and one at 502. A late pass makes a single step, as at 560, and does
  // not catch up.
  for (const Step& s : steps) {
    f.Tick(s.At);
    EXPECT_NEAR(bar->Position, s.Position, 1e-6) << s.At - t0;
  }
  // Off the arrow the steps pause; back on it they resume.
  f.Mouse(mkMove, 100, 8, true);
  EXPECT_EQ(bar->PressedArea, saNone);
  // Far more than the repeat delay has passed, yet no step comes while the pointer is off the
  // arrow.
  f.Tick(t0 + 700);
  EXPECT_NEAR(bar->Position, 0.04f, 1e-6);
  f.Mouse(mkMove, 190, 8, true);
  EXPECT_EQ(bar->PressedArea, saSecondArrow);
  EXPECT_NEAR(bar->Position, 0.05f, 1e-6);  // the returning step
  f.Release(190, 8);
  EXPECT_EQ(bar->PressedArea, saNone);
  EXPECT_EQ(bar->RepeatRequests, 0);
  // Repeating has ended, so time alone must not move the bar; the second pass below finds the
  // update list empty.
  f.Tick(t0 + 2000);
  EXPECT_NEAR(bar->Position, 0.05f, 1e-6);
  f.Tick(t0 + 3000);
  EXPECT_TRUE(f.Device->UpdateList.empty());  // nobody asks for passes any more
}

TEST(StyledScrollBar, AHeldPageAreaStepsUntilTheThumbReachesThePointer) {
  BarForm f(1, {200, 16});
  TStyledScrollBar* bar = f.Bar;
  bar->SetParams(0, 0.25f, false);
  int signals = 0;
  struct Counter : TEventHandler {
    // Points at the test's local counter, so it must not receive signals after that variable is
    // gone.
    int* N;
    explicit Counter(int* n) : N(n) {}
    void HandleEvent(TRefObject* s, std::int32_t tag, std::intptr_t p) override {
      TEventHandler::HandleEvent(s, tag, p);
      *N += tag == ceSignal;
    }
  };
  auto counter = MakeRef<Counter>(&signals);
  // Subscribing after SetParams keeps the setup out of the count.
  bar->GetEvents()->Subscribe(ceSignal, counter.Get());
  const win::DWORD t0 = FakeNow;
  // The thumb starts at 16..58; the pointer at x = 150 is covered at position 0.8 (thumb
  // 16 + round(126 * 0.8) = 117 .. 159); at 0.7 it stood at 104 .. 146.
  f.Press(150, 8);
  EXPECT_NEAR(bar->Position, 0.1f, 1e-6);
  // Passes 51 ms apart each allow one step. The loop runs 31 of them, well beyond the seven
  // needed, so the bar has to stop by itself.
  for (win::DWORD t = t0 + 451; t < t0 + 2000; t += 51) f.Tick(t);
  EXPECT_NEAR(bar->Position, 0.8f, 1e-5);
  // The area lets go without a release once the thumb lies under the pointer.
  EXPECT_EQ(bar->PressedArea, saNone);
  EXPECT_EQ(bar->RepeatRequests, 0);
  // One signal per step: the press and seven repeats, 8 x 0.1 = 0.8.
  EXPECT_EQ(signals, 8);
  // The counter's integer dies before the form does, so the handler is removed before the form is
  // torn down.
  bar->GetEvents()->Unsubscribe(ceSignal, counter.Get());
}

TEST(StyledScrollBar, DraggingTheThumbPastEitherEndStopsAtTheArrows) {
  BarForm f(1, {200, 16});
  TStyledScrollBar* bar = f.Bar;
  bar->SetParams(0.5f, 0.25f, false);
  f.Press(100, 8);  // on the thumb (79..121), grabbed 21 pixels in
  EXPECT_EQ(bar->PressedArea, saNone);
  f.Mouse(mkMove, 90, 8, true);
  // x = 69: position (69 - 16) / 126.
  EXPECT_EQ(bar->Thumb->GetPosition().x, 69);
  EXPECT_NEAR(bar->Position, 53.0f / 126.0f, 1e-6);
  // The thumb moves along the bar alone: pointer heights of 50 and -50 both leave y at 0.
  f.Mouse(mkMove, -300, 50, true);
  EXPECT_EQ(bar->Thumb->GetPosition(), (TPoint{16, 0}));
  EXPECT_EQ(bar->Position, 0.0f);
  f.Mouse(mkMove, 500, -50, true);
  // The far end is 200 - 16 - 42 = 142, and (142 - 16) / 126 is exactly 1.
  EXPECT_EQ(bar->Thumb->GetPosition(), (TPoint{142, 0}));
  EXPECT_EQ(bar->Position, 1.0f);
  f.Release(500, -50);
  // A bar shorter than two arrows drags to 0.
  bar->SetSize(20, 16);
  std::int32_t x = 100, y = 3;
  // Two arrows need 32 pixels and the bar has 20, so the thumb has no travel to divide by. The
  // callback is called directly, with the bar as its data.
  bar->Thumb->OnDrag(bar, x, y);
  EXPECT_EQ(bar->Position, 0.0f);
  EXPECT_EQ(y, 0);
}

// Records the arrow glyphs drawn.
class GlyphSurface : public ProbeSurface {
 public:
  explicit GlyphSurface(TScrollStyle* style) : Style(style) {}
  TScrollStyle* Style;
  std::vector<TImage*> Images;
  // Images that are not arrow glyphs are ignored. One pointer returned for two directions or
  // variants would be recorded twice and upset the expected count of two.
  void DrawImage(TImage* image, const TRect&, std::int32_t, std::int32_t) override {
    for (std::int32_t d = 0; d < 4; ++d)
      for (std::int32_t v = 0; v < 3; ++v)
        if (image == Style->GetArrowIcon(d, v)) Images.push_back(image);
  }
};

TEST(StyledScrollBar, OverEitherArrowBothGlyphsTakeTheFullColour) {
  BarForm f(2, {16, 120});
  TStyledScrollBar* bar = f.Bar;
  TScrollStyle* s = bar->Style;
  // Each call paints on a fresh surface, with a clip larger than the bar so that no part is
  // skipped.
  auto glyphsPainted = [&] {
    GlyphSurface surface(s);
    surface.Clip = {0, 0, 1000, 1000};
    bar->Paint(&surface);
    return surface.Images;
  };
  std::vector<TImage*> idle = glyphsPainted();
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0], s->GetArrowIcon(adUp, avHalf));
  EXPECT_EQ(idle[1], s->GetArrowIcon(adDown, avHalf));
  // y = 110 lies in the lower arrow, which starts at 120 - 16 = 104, yet the upper glyph has to
  // change as well.
  f.Mouse(mkMove, 8, 110, false);
  EXPECT_TRUE(bar->HotArrow);
  std::vector<TImage*> hot = glyphsPainted();
  ASSERT_EQ(hot.size(), 2u);
  EXPECT_EQ(hot[0], s->GetArrowIcon(adUp, avFull));
  EXPECT_EQ(hot[1], s->GetArrowIcon(adDown, avFull));
  EXPECT_NE(hot[0], idle[0]);
  bar->MouseLeave();
  EXPECT_FALSE(bar->HotArrow);
  // Disabled: the half colour, and a held area lets go.
  bar->SetEnabled(false);
  f.Mouse(mkMove, 8, 110, false);
  EXPECT_EQ(glyphsPainted()[1], s->GetArrowIcon(adDown, avHalf));
}

TEST(StyledScrollBar, ASheetWithoutTheArrowIconOrTheScrollSectionStillGivesAUsableBar) {
  std::string sheet(BuiltInStyleSheet());
  const std::size_t arrow = sheet.find("object Arrow:vi");
  ASSERT_NE(arrow, std::string::npos);
  // Renaming at equal length keeps the rest of the sheet as it was, while lookups under the usual
  // names now fail. The asserts stop the test if the searched text is no longer in the sheet.
  sheet.replace(arrow, 15, "object Arrov:vi");
  const std::size_t scroll = sheet.find("[scroll]");
  ASSERT_NE(scroll, std::string::npos);
  sheet.replace(scroll, 8, "[scrolx]");
  BarForm f(1, {200, 16}, 96, sheet);
  TStyledScrollBar* bar = f.Bar;
  EXPECT_EQ(bar->Style->GetArrowIcon(adLeft, avFull), nullptr);
  bar->SetParams(0.5f, 0.25f, false);
  // The same thumb as with the full sheet, so the arrow length falls back to 16.
  EXPECT_EQ(RectText(bar->Thumb->GetBoundsRect()), "(79,0,121,16)");
  ProbeSurface surface;
  surface.Clip = {0, 0, 1000, 1000};
  bar->Paint(&surface);
  EXPECT_EQ(surface.Fills.size(), 2u);  // the two page areas
  f.Press(190, 8);
  EXPECT_NEAR(bar->Position, 0.51f, 1e-6);
  f.Release(190, 8);
}

}  // namespace
}  // namespace kyvtest
