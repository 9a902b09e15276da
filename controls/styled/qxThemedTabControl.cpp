/*
 * Lays out, scrolls, switches and paints a row of tabs above or below a page area, with every
 * measure and picture supplied by a shared theme. Changes of size, mode, fixed width or page count
 * go through Relayout, which positions the tabs and sets their clip flags and corner kinds.
 * Selection and arrow clicks first move ScrollOffset with ScrollToTab and then lay out again,
 * because ScrollToTab itself moves no tab. Paint only reads the result and renders missing images
 * on demand, so whatever alters a picture has to drop the cached one.
 */
#include "controls/styled/qxThemedTabControl.h"

#include <algorithm>
#include <cmath>

#include "controls/services/ControlKeys.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

TTabControlThemeClass TabControlThemeClass;

namespace {

// Shift states of a key record: Ctrl, Ctrl with Shift.
constexpr std::uint8_t ksCtrl = 8, ksCtrlShift = 10;
// Space kept after a tab scrolled into view, so that the next one shows it is there.
constexpr std::int32_t ScrollMargin = 12;
// An auto-sized control never gets smaller than this.
constexpr std::int32_t MinAutoSize = 50;

std::int32_t RectWidth(const TRect& r) {
  return r.right - r.left;
}
std::int32_t RectHeight(const TRect& r) {
  return r.bottom - r.top;
}

}  // namespace

// ---- theme base

bool TFrameTabControlTheme::SameEdge(const TRect& tab, const TRect& strip, bool) {
  // Touching either end of the strip is enough, whichever end the tab belongs to; the flag for
  // shown arrows plays no part here.
  return tab.left == strip.left || tab.right == strip.right;
}

void TFrameTabControlTheme::StripInsets(std::int32_t& left, std::int32_t& right) {
  left = 0;
  right = 0;
}

std::int32_t TFrameTabControlTheme::SingleTabKind(std::int32_t) {
  return ckSingle;
}

// The same search-then-create path as GetControlTheme, but through function pointers, as the
// concrete theme class is not known here.
TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles) {
  if (!TabControlThemeClass.IsInstance || !TabControlThemeClass.Create) return nullptr;
  TStyleItem* item = FindThemeItem(styles, u"tabctrl");
  if (!item) return nullptr;
  // The cast is unchecked: IsInstance has to accept nothing but classes derived from
  // TFrameTabControlTheme.
  if (TFrameControlTheme* found = FindControlThemeOf(item, TabControlThemeClass.IsInstance))
    return static_cast<TFrameTabControlTheme*>(found);
  // This reference keeps the new theme alive until the item's list holds its own; after the return
  // the list's reference is what keeps the raw pointer valid.
  TRef<TFrameTabControlTheme> theme = TabControlThemeClass.Create();
  if (!theme) return nullptr;
  AttachControlTheme(theme.Get(), styles, item);
  return theme.Get();
}

// ---- the tab control

TThemedTabControl::TThemedTabControl(TDrawFrame* frame) : TFrameTabControl(frame) {
  // Without a theme Alignment stays 0 and the Relayout below returns at once.
  Theme = GetTabControlTheme(GetStyles());
  if (TFrameTabControlTheme* theme = UseTheme()) Alignment = theme->DefaultAlignment(this);
  if (Frame) {
    CommonPage = new TCommonThemedPage(Frame->InsertChild(nullptr), this);
    for (std::uint8_t j : {adForward, adBack})
      Arrows[j] = new TThemedTabArrow(NewChildFrame(), this, j);
  }
  LayoutMode = tlNatural;
  Relayout();
}

// The page and arrow pointers are borrowed from the frame tree, so they are cleared before the
// base class disposes; code that runs during that step then finds no pages here.
void TThemedTabControl::Dispose() {
  Pages.clear();
  ActivePageRef = nullptr;
  CommonPage = nullptr;
  Arrows = {};
  Background.Reset();
  TFrameTabControl::Dispose();
}

// Call this before each use of the theme instead of reading Theme directly: a control on another
// form may have put its own styles into the shared object since the last call.
TFrameTabControlTheme* TThemedTabControl::UseTheme() {
  if (Theme) {
    // The theme is shared by every form of the style set; colours and fonts come from the
    // asking form's styles, which live as long as the form.
    if (TControlStyles* styles = GetStyles()) Theme->Styles = styles;
  }
  return Theme;
}

bool TThemedTabControl::ArrowsShown() const {
  return Arrows[adForward] && Arrows[adForward]->Shown;
}

TRect TThemedTabControl::StripRect(bool withArrows) {
  TRect r{};
  if (TFrameTabControlTheme* theme = UseTheme())
    theme->TabStripRect(r, Frame, {Width, Height}, withArrows, TabPosition);
  // Keeps the width from going negative when the control is too narrow for what the theme sets
  // aside.
  r.right = std::max(r.right, r.left);
  return r;
}

// Without a theme the page area is the whole control.
TRect TThemedTabControl::PageArea() {
  TRect r{0, 0, Width, Height};
  if (TFrameTabControlTheme* theme = UseTheme()) theme->PageRect(r, {Width, Height}, TabPosition);
  return r;
}

std::int32_t TThemedTabControl::TabHeight() {
  TFrameTabControlTheme* theme = UseTheme();
  return theme ? theme->TabHeight(Frame) : 0;
}

std::int32_t TThemedTabControl::NaturalTabWidth(TThemedTabButton* tab) {
  // A fixed width of zero or less counts as not set.
  return FixedTabWidth > 0 ? FixedTabWidth : tab->GetWidth();
}

void TThemedTabControl::Relayout() {
  if (!UseTheme()) return;
  // Keeps the control alive until the last line, even if a layout step releases the other
  // references to it.
  TRef<TThemedTabControl> hold(this);
  // The old value is put back rather than false, so a nested call does not end the busy state of
  // the outer one.
  const bool wasBusy = LayoutBusy;
  LayoutBusy = true;
  if (LayoutMode == tlStretched)
    StretchedLayout();
  else
    ScrollingLayout();
  LayoutBusy = wasBusy;
  TDrawFrame::Invalidate(this);
}

void TThemedTabControl::ScrollingLayout() {
  TFrameTabControlTheme* theme = UseTheme();
  if (!theme) return;
  // ScrollToTab reads this flag to measure the tabs the same way as this pass places them.
  NaturalWidths = true;
  // Measured first without arrows; only when the tabs overflow is the strip taken again with room
  // for them.
  TRect strip = StripRect(false);
  std::int32_t avail = RectWidth(strip);
  const std::int32_t tabHeight = theme->TabHeight(Frame);
  // Tabs sit against the page side of the strip: with a top strip from 0 to 30 and a tab height of
  // 24, y is 6.
  const std::int32_t y = TabPosition == tpBottom ? strip.top : strip.bottom - tabHeight;

  // The widths the tabs get below, so that a change of the fixed width counts at once.
  std::int32_t total = 0;
  for (TThemedPage* page : Pages)
    if (page->TabVisible) total += NaturalTabWidth(page->Tab);

  std::int32_t align = Alignment;
  const bool overflow = total > avail;
  if (overflow) {
    // Centred tabs have their offset forced to 0 below and so could not scroll. Only the local
    // copy changes, so centring comes back once the tabs fit again.
    if (align == 1) align = 3;
    strip = StripRect(true);
    avail = RectWidth(strip);
  } else if (align != 1) {
    // Everything fits, so an offset left from a narrower layout must not shift the tabs.
    ScrollOffset = 0;
  }
  // Set before UpdateCornerKinds runs, which picks its strip by whether the arrows are shown.
  for (TThemedTabArrow* arrow : Arrows)
    if (arrow) arrow->SetShown(overflow);

  std::int32_t x0 = strip.left;
  if (align == 1) {
    // Half of the free space goes in front: a strip of 400 with 300 of tabs starts them 50 in.
    x0 = strip.left + (avail - total) / 2;
    ScrollOffset = 0;
  }
  std::int32_t limit = ScrollOffset + avail;
  std::int32_t insetLeft = 0, insetRight = 0;
  theme->StripInsets(insetLeft, insetRight);
  // The window onto the row runs from ScrollOffset to limit. With 500 of tabs, 300 available and
  // an offset of 250, limit is 550, so the offset drops by 50 to 200 and the last tab ends at the
  // strip's end.
  if (ScrollOffset > 0 && total < limit) {
    // No empty space after the last tab.
    ScrollOffset -= limit - total;
    limit = ScrollOffset + avail;
  }

  bool cut = false;
  std::int32_t s = 0;
  for (TThemedPage* page : Pages) {
    TThemedTabButton* tab = page->Tab;
    if (!page->TabVisible) {
      page->UpdateTabClip();
      continue;
    }
    const std::int32_t w = NaturalTabWidth(tab);
    // Here s is the tab's start in the unscrolled row. With an offset of 40, a limit of 240 and no
    // inset, a tab from 0 to 60 is cut at its start, one from 200 to 260 is cut at its end, and
    // one starting at 240 is scrolled out.
    page->ScrolledOut = s >= limit || (w + insetLeft + s < ScrollOffset);
    if (!page->ScrolledOut) {
      const std::uint8_t flags =
          (ScrollOffset > s ? tcCutStart : 0) | (s + w > limit ? tcCutEnd : 0);
      // The clip flags are an input of the rendered face, so a change makes the old image useless,
      // while plain scrolling keeps it.
      if (flags != tab->ClipFlags) {
        tab->ClipFlags = flags;
        tab->DropFace();
      }
      tab->SetPosition(s - ScrollOffset + x0 + insetLeft, y);
      tab->SetSize(tab->GetWidth(), tab->Height);
    }
    if (page->ScrolledOut || tab->ClipFlags) cut = true;
    page->UpdateTabClip();
    s += w;
  }

  // Has to follow the loop, since the edge test compares the final tab bounds with the strip.
  UpdateCornerKinds();
  if (cut)
    for (std::int32_t j = 0; j < 2; ++j) {
      if (!Arrows[j]) continue;
      TRect r;
      theme->ArrowRect(r, Frame, {Width, Height}, j, TabPosition);
      Arrows[j]->SetBoundsRect(r);
      Arrows[j]->SetShown(true);
    }
}

void TThemedTabControl::StretchedLayout() {
  TFrameTabControlTheme* theme = UseTheme();
  if (!theme || Pages.empty()) return;
  std::int32_t n = 0, total = 0;
  for (TThemedPage* page : Pages)
    if (page->TabVisible) {
      ++n;
      total += page->Tab->GetWidth();
    }
  TRect strip = StripRect(false);
  std::int32_t insetLeft = 0, insetRight = 0;
  theme->StripInsets(insetLeft, insetRight);
  strip.left += insetLeft;
  strip.right -= insetRight;
  // Tabs that fit at their own widths are not stretched to fill the row; this mode only squeezes
  // them when they overflow.
  if (total <= RectWidth(strip) || n == 0) {
    ScrollingLayout();
    return;
  }
  const TRect full = StripRect(false);
  const std::int32_t tabHeight = theme->TabHeight(Frame);
  const std::int32_t y = TabPosition == tpBottom ? full.top : full.bottom - tabHeight;
  // From here on each visible tab lies wholly inside the strip, so nothing is cut and no arrows
  // are needed.
  for (TThemedPage* page : Pages) page->Tab->ClipFlags = 0;
  for (TThemedTabArrow* arrow : Arrows)
    if (arrow) arrow->SetShown(false);
  NaturalWidths = false;
  // The share stays fractional, and each tab's start is rounded from the strip's left edge, so
  // rounding errors do not add up along the row.
  const float w = static_cast<float>(RectWidth(strip)) / static_cast<float>(n);
  std::int32_t k = 0;
  TThemedTabButton* previous = nullptr;
  for (TThemedPage* page : Pages) {
    TThemedTabButton* tab = page->Tab;
    if (!page->TabVisible) {
      page->UpdateTabClip();
      continue;
    }
    page->ScrolledOut = false;
    const float kf = static_cast<float>(k);
    tab->AssignedWidth =
        static_cast<std::int32_t>(std::nearbyint(static_cast<float>((kf + 1) * w - kf * w)));
    std::int32_t x =
        static_cast<std::int32_t>(std::nearbyint(static_cast<float>(strip.left + kf * w)));
    if (previous) {
      // Tabs abut exactly: the rounding difference goes into the width.
      const std::int32_t right = previous->GetPosition().x + previous->Width;
      // Three tabs in a strip of 100 starting at 0: the shares round to 33 and the third start to
      // 67, but the second tab ends at 66. The third therefore starts at 66 and grows to 34.
      tab->AssignedWidth -= right - x;
      x = right;
    }
    tab->SetPosition(x, y);
    if (tab->Width != tab->AssignedWidth) {
      tab->SetSize(tab->AssignedWidth, tab->Height);
      tab->DropFace();
    }
    page->UpdateTabClip();
    previous = tab;
    ++k;
  }
  if (previous) {
    // The last tab takes whatever remains, so the row ends exactly at the strip's right edge.
    previous->AssignedWidth = strip.right - previous->GetPosition().x;
    previous->SetSize(previous->AssignedWidth, previous->Height);
    previous->Page->UpdateTabClip();
  }
  UpdateCornerKinds();
}

// Works out each tab's place in the row from the visible pages alone. Positions must be final and
// the arrows' shown state up to date. A face is dropped only when its kind really changes.
void TThemedTabControl::UpdateCornerKinds() {
  TFrameTabControlTheme* theme = UseTheme();
  if (!theme) return;
  TThemedPage* first = nullptr;
  TThemedPage* last = nullptr;
  for (TThemedPage* page : Pages)
    if (page->TabVisible) {
      if (!first) first = page;
      last = page;
    }
  if (!first) return;
  auto setKind = [](TThemedPage* page, std::int32_t kind) {
    if (page->Tab->CornerKind == kind) return;
    page->Tab->CornerKind = static_cast<std::uint8_t>(kind);
    page->Tab->DropFace();
  };
  // A lone tab is both first and last, so the theme picks its kind from the alignment.
  if (first == last) {
    setKind(first, theme->SingleTabKind(Alignment));
    return;
  }
  bool between = false;
  for (TThemedPage* page : Pages) {
    if (page == last) break;
    if (between) setKind(page, ckMiddle);
    if (page == first) between = true;
  }
  const bool arrows = ArrowsShown();
  const TRect strip = StripRect(arrows);
  setKind(first,
          theme->SameEdge(first->Tab->GetBoundsRect(), strip, arrows) ? ckFirstAtEdge : ckFirst);
  setKind(last, theme->SameEdge(last->Tab->GetBoundsRect(), strip, arrows) ? ckLastAtEdge : ckLast);
}

// Only changes ScrollOffset, and does nothing for a tab already wholly in view; the caller has to
// run Relayout afterwards to move the tabs.
void TThemedTabControl::ScrollToTab(TThemedPage* page) {
  if (!page || !page->Tab || (!page->Tab->ClipFlags && !page->ScrolledOut)) return;
  const TRect strip = StripRect(ArrowsShown());
  const std::int32_t stripWidth = RectWidth(strip);
  std::int32_t s = 0;
  for (TThemedPage* p : Pages) {
    if (p == page) break;
    if (p->TabVisible) s += NaturalWidths ? NaturalTabWidth(p->Tab) : p->Tab->Width;
  }
  const std::int32_t e = NaturalWidths ? NaturalTabWidth(page->Tab) : page->Tab->Width;
  if (s >= ScrollOffset) {
    if (s + e <= stripWidth + ScrollOffset || stripWidth + ScrollOffset <= 0) return;
    // Lines the tab's end up with the strip's end, plus the margin. In a strip of 200 at offset 0,
    // a tab from 180 to 240 gives 240 - 200 + 12 = 52. The last page has no next tab to hint at,
    // so it gets no margin.
    ScrollOffset = s + e - stripWidth + (page == Pages.back() ? 0 : ScrollMargin);
  } else {
    // Never scrolled before the start: that would leave a gap before the first tab.
    ScrollOffset = page == Pages.front() ? 0 : std::max(0, s - ScrollMargin);
  }
}

// Brings one more tab into view per click. The outermost visible tab on the arrow's side is the
// target if it is cut there; otherwise it is the nearest scrolled-out tab beyond it, with hidden
// pages skipped. At the end of the row there is no target and nothing moves.
void TThemedTabControl::ArrowClick(std::uint8_t direction) {
  TRef<TThemedTabControl> hold(this);
  TThemedPage* target = nullptr;
  const std::int32_t count = static_cast<std::int32_t>(Pages.size());
  const bool back = direction == adBack;
  // The first (back) or last (forward) page whose tab is in view.
  std::int32_t inView = -1;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t at = back ? i : count - 1 - i;
    if (Pages[at]->TabVisible && !Pages[at]->ScrolledOut) {
      inView = at;
      break;
    }
  }
  if (inView < 0) return;
  if (Pages[inView]->Tab->ClipFlags & (back ? tcCutStart : tcCutEnd)) {
    target = Pages[inView];
  } else {
    for (std::int32_t at = inView + (back ? -1 : 1); at >= 0 && at < count; at += back ? -1 : 1)
      if (Pages[at]->TabVisible && Pages[at]->ScrolledOut) {
        target = Pages[at];
        break;
      }
  }
  if (!target) return;
  ScrollToTab(target);
  Relayout();
  TDrawFrame::Invalidate(this);
}

void TThemedTabControl::DropFaces() {
  Background.Reset();
  // RenderBackground receives this position and may change it, so it starts from zero again with
  // each new image.
  BackgroundX = 0;
  BackgroundY = 0;
  for (TThemedPage* page : Pages) page->Tab->DropFace();
  TDrawFrame::Invalidate(this);
}

void TThemedTabControl::SelectPage(TThemedPage* page) {
  if (!page || page == ActivePageRef) return;
  TRef<TThemedTabControl> hold(this);
  TThemedPage* old = ActivePageRef;
  // Read before the old page is deactivated, because the steps that follow may move the focus.
  const bool hadFocus = old && FocusedChild == old;
  if (old) old->SetActive(false);
  // The offset has to be set before Relayout, and the page made active before it too, so the
  // layout already works with the new selection.
  if (page->ScrolledOut || page->Tab->ClipFlags) {
    ScrollToTab(page);
    page->SetActive(true);
    ActivePageRef = page;
    Relayout();
  } else {
    page->SetActive(true);
    ActivePageRef = page;
  }
  Signal(0);
  if (old) old->Refresh();
  page->Refresh();
  TDrawFrame::Invalidate(this);
  const TRect area = PageArea();
  // Resized gives a new size only to the active page and the common one, so a page selected later
  // gets the current size here.
  page->SetSize(RectWidth(area), RectHeight(area));
  if (hadFocus || FocusFollowsSelection) SetFocusedChild(page);
}

// Walks the pages in a circle, skipping hidden ones. A null start means the active page, and a
// start not in the list yields the first visible page. If the start is the only visible page it is
// returned itself, which SelectPage then ignores.
TThemedPage* TThemedTabControl::NextPage(std::int32_t direction, TThemedPage* from) {
  if (Pages.empty()) return nullptr;
  if (!from) from = ActivePageRef;
  const auto found = std::find(Pages.begin(), Pages.end(), from);
  if (found == Pages.end()) {
    for (TThemedPage* page : Pages)
      if (page->TabVisible) return page;
    return nullptr;
  }
  const std::int32_t count = static_cast<std::int32_t>(Pages.size());
  const std::int32_t start = static_cast<std::int32_t>(found - Pages.begin());
  const std::int32_t step = direction == 1 ? 1 : -1;
  std::int32_t at = start;
  do {
    // Adding count keeps the remainder from going negative: stepping back from 0 among 4 pages
    // gives (0 - 1 + 4) % 4 = 3.
    at = (at + step + count) % count;
  } while (at != start && !Pages[at]->TabVisible);
  return Pages[at]->TabVisible ? Pages[at] : nullptr;
}

bool TThemedTabControl::IsPageSwitchKey(TKeyboardData* key, bool& forward) {
  // Shift is compared as a whole, so a combination with any further modifier is not a page switch.
  if (!key || key->Key != vkTab || (key->Shift != ksCtrl && key->Shift != ksCtrlShift))
    return false;
  forward = key->Shift == ksCtrl;
  return true;
}

void TThemedTabControl::KeyUnhandled(TKeyboardData* key) {
  TRef<TThemedTabControl> hold(this);
  // The base class goes first, and a key it marks as handled does not switch pages.
  TFrameTabControl::KeyUnhandled(key);
  bool forward = false;
  if (key->Handled || key->State != ksChar || !IsPageSwitchKey(key, forward)) return;
  if (TThemedPage* next = NextPage(forward ? 1 : 0, ActivePageRef)) SelectPage(next);
  // Taken even when there is no page to switch to.
  key->Handled = 1;
}

void TThemedTabControl::AutoSize() {
  if (!AutoSizeFlags || !CommonPage) return;
  TRect b = CommonPage->ContentBounds;
  for (TThemedPage* page : Pages) UnionRect(b, page->ContentBounds);
  // Contents are measured from the page's origin, so an empty margin before them counts towards
  // the size.
  b.left = 0;
  b.top = 0;
  const TRect p = PageArea();
  const std::int32_t dw = (AutoSizeFlags & tsFitWidth) ? RectWidth(p) - b.right : 0;
  const std::int32_t dh = (AutoSizeFlags & tsFitHeight) ? RectHeight(p) - b.bottom : 0;
  if (dw == 0 && dh == 0) return;
  // Only the difference is applied, which preserves the space around the page area. A control 300
  // wide with a page area of 290 and contents reaching 250 has dw 40 and becomes 260; contents
  // wider than the area make dw negative and the control grows.
  SetSize(std::max(MinAutoSize, Width - dw), std::max(MinAutoSize, Height - dh));
}

TFramePage* TThemedTabControl::GetPage(std::int32_t index) {
  if (index < 0 || index >= PageCount()) return nullptr;
  return Pages[static_cast<std::size_t>(index)];
}

std::int32_t TThemedTabControl::PageCount() {
  return static_cast<std::int32_t>(Pages.size());
}

void TThemedTabControl::SetTabPosition(std::int32_t position) {
  // Only the cached pictures are dropped: the tabs stay on top, which is all the player uses.
  if (position == TabPosition) return;
  DropFaces();
}

void TThemedTabControl::SetActivePage(TFramePage* page) {
  // Null or a page of another class fails the cast and leaves the selection as it is, so this
  // cannot clear it.
  if (auto* themed = dynamic_cast<TThemedPage*>(page)) SelectPage(themed);
}

void TThemedTabControl::SetLayoutMode(std::int32_t mode) {
  if (mode == LayoutMode) return;
  LayoutMode = mode;
  Relayout();
}

void TThemedTabControl::SetFixedTabWidth(std::int32_t width) {
  if (width == FixedTabWidth) return;
  FixedTabWidth = width;
  Relayout();
}

void TThemedTabControl::SetAutoSize(std::int32_t flags) {
  if (flags == AutoSizeFlags) return;
  AutoSizeFlags = flags;
  // Takes effect at once; with flags of 0 AutoSize returns and the present size stays.
  AutoSize();
}

TFramePage* TThemedTabControl::AddPage() {
  // The new frames are placed relative to those of the common page and the forward arrow, so both
  // have to exist.
  if (!Frame || !CommonPage || !Arrows[adForward]) return nullptr;
  TRef<TThemedTabControl> hold(this);
  TDrawFrame* pageFrame = Frame->AddChild(CommonPage->Frame);
  TDrawFrame* tabFrame = Frame->InsertChild(Arrows[adForward]->Frame);
  auto* page = new TThemedPage(pageFrame, this, tabFrame);
  page->SetBoundsRect(PageArea());
  // A new page starts inactive and hidden, and ActivePageRef is not touched: even the first page
  // shows only after it has been selected.
  page->SetActive(false);
  page->SetFrameVisible(false);
  Pages.push_back(page);
  // The tab gets a provisional size while the busy flag is set; the Relayout below, which already
  // finds the page in Pages, gives it its real place.
  LayoutBusy = true;
  page->Tab->SetPosition(0, 0);
  page->Tab->SetSize(30, TabHeight());
  LayoutBusy = false;
  TDrawFrame::Invalidate(this);
  Relayout();
  return page;
}

void TThemedTabControl::Resized() {
  Relayout();
  // The background is rendered for one control size, so it cannot be kept after a resize.
  DropFaces();
  const TRect area = PageArea();
  if (CommonPage) CommonPage->SetBoundsRect(area);
  if (ActivePageRef) ActivePageRef->SetSize(RectWidth(area), RectHeight(area));
  TFrameTabControl::Resized();
  TDrawFrame::SetClipRect(Frame, {0, 0, Width, Height});
  TDrawFrame::SetClipping(Frame, true);
}

void TThemedTabControl::GetContentRect(TRect& rect) {
  TFrameTabControl::GetContentRect(rect);
  UnionRect(rect, StripRect(ArrowsShown()));
}

void TThemedTabControl::Paint(TDrawSurfaceEx* surface) {
  TFrameTabControlTheme* theme = UseTheme();
  if (!theme || Width <= 0 || Height <= 0) return;
  const bool arrows = ArrowsShown();
  const TRect strip = StripRect(arrows);
  // Rendered once and kept until DropFaces clears it.
  if (!Background) {
    std::u16string key;
    theme->StateKey(key, 0, TabPosition);
    TPoint at{BackgroundX, BackgroundY};
    Background = theme->RenderBackground(key, RectHeight(strip), {Width, Height}, at);
    BackgroundX = at.x;
    BackgroundY = at.y;
  }
  if (Background)
    surface->DrawImage(Background.Get(), {0, 0, Width, Height}, BackgroundX, BackgroundY);
  for (TThemedPage* page : Pages) {
    if (page == ActivePageRef || !page->TabVisible || page->ScrolledOut) continue;
    TThemedTabButton* tab = page->Tab;
    if (TImage* face = tab->EnsureFace()) {
      const TPoint at = tab->GetPosition();
      surface->DrawImage(face, strip, at.x + tab->FaceX, at.y + tab->FaceY);
    }
  }
  // Drawn last so that the selected tab may overlap its neighbours. Its clip is narrowed to the
  // strip only from left to right, so the face can reach above or below the strip, which the other
  // tabs cannot.
  if (ActivePageRef && ActivePageRef->TabVisible && !ActivePageRef->ScrolledOut) {
    TThemedTabButton* tab = ActivePageRef->Tab;
    if (TImage* face = tab->EnsureFace()) {
      const TPoint at = tab->GetPosition();
      TRect clip = tab->FaceRect();
      clip = {clip.left + at.x, clip.top + at.y, clip.right + at.x, clip.bottom + at.y};
      clip.left = std::max(clip.left, strip.left);
      clip.right = std::min(clip.right, strip.right);
      surface->DrawImage(face, clip, at.x + tab->FaceX, at.y + tab->FaceY);
    }
  }
}

TFrameControl* ThemedTabControlCreator(TDrawFrame* frame) {
  return new TThemedTabControl(frame);
}

void qxThemedTabControlInitialization() {
  // Has to run before tab controls are made through TabControlCreator, or they will not be of this
  // class.
  TabControlCreator = ThemedTabControlCreator;
}

}  // namespace kyv
