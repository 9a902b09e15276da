/*
 * Arranges lines of cells in columns on a content panel and scrolls that panel within the list's
 * height. Each line sizes its cells from a numbered format held by the list; Relayout then stacks
 * the lines, sizes the panel and decides whether the bar shows. A shown bar narrows the columns,
 * so showing or hiding it lays out every line again. The scroll amount is not stored but read from
 * the panel's position, which the wheel, the bar and focus changes move. Build has to run before
 * lines are added, since it makes the panel.
 */
#include "controls/options/qxFrameOptionsList.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "image/store/qxImage.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

// ---- line

TOptionsProp* TOptionsLine::AddCell(TOptionsPropCreator creator, const std::u16string* text,
                                    const std::u16string* value) {
  return InsertCell(CellCount(), creator, text, value);
}

TOptionsProp* TOptionsLine::InsertCell(std::int32_t index, TOptionsPropCreator creator,
                                       const std::u16string* text, const std::u16string* value) {
  if (index < 0 || index > CellCount() || !creator) return nullptr;
  // Controls made for a cell let the wheel through, so that the list scrolls.
  --WheelHitCounter;
  TOptionsProp* cell = nullptr;
  // The counter must be restored when the creator throws as well, or controls made later would
  // also be created with it lowered.
  try {
    cell = creator(NewChildFrame());
  } catch (...) {
    ++WheelHitCounter;
    throw;
  }
  ++WheelHitCounter;
  KYV_ASSERT(cell, "qxFrameOptionsList: a cell creator made no cell");
  // Text and value are set before Layout, which measures the cell's height from what it holds.
  if (text) cell->SetCellText(*text);
  if (value) cell->SetValue(*value);
  Cells.insert(Cells.begin() + index, cell);
  cell->Line = this;
  Layout();
  return cell;
}

// Gives the left edge of column i; an index past the last column gives the content width, so the
// last cell runs to the right edge. With the single column 12, column 0 starts at 12 and its cell
// is the content width less 12 wide.
std::int32_t TOptionsLine::ColumnX(std::int32_t i) {
  if (!List) return 0;
  const std::int32_t w = List->ContentWidth();
  TOptionsLineFormat* format = List->Format(FormatNumber);
  if (!format || i >= format->Count() || i < 0) return i >= 1 ? w : 0;
  std::int32_t x = std::min(format->Columns[i], w);
  // With Minimum set, columns of 80 and 50 make column 0 start at 50 too, leaving it no width
  // instead of a negative one.
  if (format->Minimum)
    for (std::int32_t k = i + 1; k < format->Count(); ++k) x = std::min(x, format->Columns[k]);
  return x;
}

void TOptionsLine::Layout() {
  std::int32_t lineHeight = 0;
  for (std::int32_t i = 0; i < CellCount(); ++i) {
    TOptionsProp* c = Cells[i];
    // A cell spans from its own column to the next, less its margins. Its height is known only
    // after this width is set, so the line's height is gathered here and the cells are placed in a
    // second pass.
    const std::int32_t w = ColumnX(i + 1) - ColumnX(i) - c->Margins.left - c->Margins.right;
    const std::int32_t h = c->SetWidthAutoHeight(std::max(w, 0));
    lineHeight = std::max(lineHeight, c->Margins.top + c->Margins.bottom + h);
  }
  if (List) {
    // The line is as wide as the list without its bar, insets included; Relayout shifts it left by
    // the left inset, and the cells are moved right again by the same amount below.
    SetSize(List->Width - List->BarWidth(), lineHeight);
  } else {
    std::int32_t right = 0;
    for (TOptionsProp* c : Cells) right = std::max(right, c->GetBoundsRect().right);
    SetSize(right, lineHeight);
  }
  const std::int32_t left = List ? List->Insets.left : 0;
  for (std::int32_t i = 0; i < CellCount(); ++i) {
    TOptionsProp* c = Cells[i];
    // Centres the cell with its margins in the line: a line height of 30 and a cell of 16 with
    // margins of 2 and 2 give a full height of 20 and a y of 7.
    const std::int32_t full = c->Margins.top + c->Margins.bottom + c->Height;
    c->SetPosition(left + ColumnX(i) + c->Margins.left, (lineHeight - full) / 2 + c->Margins.top);
  }
}

void TOptionsLine::FocusRect(TRect& rect) {
  rect = GetBoundsRect();
  // The callback may change the rectangle; an empty one keeps ScrollFocusIntoView from scrolling.
  if (OnFocusRect) OnFocusRect(OnFocusRectOwner, this, rect);
}

bool TOptionsLine::ContainsPoint(std::int32_t, std::int32_t) {
  return false;
}

// ---- list

void TFrameOptionsList::Build() {
  LineColor = 0;
  FocusOnClick = 1;
  Content = new TFramePanel(NewChildFrame());
  Content->SetColor(0);
  // Both the panel and the list itself are listened to, so the wheel also works over the insets
  // outside the panel.
  Content->GetEvents()->Subscribe(ceMouse, this);
  Content->GetEvents()->Subscribe(ceFocusChildChanged, this);
  GetEvents()->Subscribe(ceMouse, this);
  // Format 0 is the default for new lines.
  TOptionsLineFormat* f = Format(0);
  f->AddColumn(ScaleX(12));
  f->Minimum = 1;
}

void TFrameOptionsList::Dispose() {
  // The pointers are borrowed, so they are only forgotten. This comes before the base class's
  // disposal so that a resize or event during it finds no content and does nothing.
  Lines.clear();
  Content = nullptr;
  ScrollBar = nullptr;
  TFormComponent::Dispose();
  Formats.clear();
}

// Makes the format on first request. The table doubles from 4 entries until the number fits, so
// number 5 gives 8 entries, of which only the requested one is created. A new format has no
// columns: its first cell takes the whole width and further cells get none.
TOptionsLineFormat* TFrameOptionsList::Format(std::int32_t number) {
  if (number < 0) return nullptr;
  if (number >= static_cast<std::int32_t>(Formats.size())) {
    std::size_t size = 4;
    while (size <= static_cast<std::size_t>(number)) size *= 2;
    Formats.resize(size);
  }
  if (!Formats[number]) Formats[number] = MakeRef<TOptionsLineFormat>();
  return Formats[number].Get();
}

void TFrameOptionsList::SetInsets(std::int32_t left, std::int32_t top, std::int32_t right,
                                  std::int32_t bottom) {
  Insets = {left, top, right, bottom};
  Relayout(0);
}

TOptionsLine* TFrameOptionsList::AddLine(std::int32_t format) {
  return InsertLine(LineCount(), format);
}

TOptionsLine* TFrameOptionsList::InsertLine(std::int32_t index, std::int32_t format) {
  if (!Content) return nullptr;
  // An index out of range appends the line, whereas InsertCell refuses such an index.
  if (index < 0 || index > LineCount()) index = LineCount();
  // A line without cells would have a height of 0, so an empty last line gets a spacer before
  // another line is added.
  if (!Lines.empty() && Lines.back()->CellCount() == 0) Lines.back()->AddCell(NewSpacerCell);
  // The new frame goes before that of the line now at this index, which keeps the frame order
  // equal to the order of Lines.
  TDrawFrame* before = index < LineCount() ? Lines[index]->Frame : nullptr;
  TDrawFrame* frame = before ? Content->Frame->InsertChild(before) : Content->NewChildFrame();
  auto* line = new TOptionsLine(frame);
  line->List = this;
  line->SetColor(LineColor);
  line->AcceptsWheel = 0;
  line->FormatNumber = format;
  Lines.insert(Lines.begin() + index, line);
  for (std::int32_t i = index; i < LineCount(); ++i) Lines[i]->LineIndex = i;
  Relayout(index);
  return line;
}

TOptionsLine* TFrameOptionsList::LastLine() {
  if (Lines.empty()) return AddLine(0);
  return Lines.back();
}

std::int32_t TFrameOptionsList::BarWidth() const {
  return BarShown && ScrollBar ? ScrollBar->Width : 0;
}

std::int32_t TFrameOptionsList::ContentWidth() {
  return Width - Insets.left - Insets.right - BarWidth();
}

std::int32_t TFrameOptionsList::ScrollAmount() const {
  return Content ? -Content->GetPosition().y : 0;
}

std::int32_t TFrameOptionsList::ScrollRange() const {
  return Content ? std::max(Content->Height - Height, 0) : 0;
}

// Lays out and stacks the lines from the given one on; earlier lines keep their places. Returns
// the height the lines and insets need, which can be less than the content's height.
std::int32_t TFrameOptionsList::Relayout(std::int32_t from) {
  if (!Content) return 0;
  from = std::min(from, LineCount());
  std::int32_t y = from <= 0 ? Insets.top : Lines[from - 1]->GetBoundsRect().bottom;
  for (std::int32_t i = std::max(from, 0); i < LineCount(); ++i) {
    TOptionsLine* line = Lines[i];
    line->Layout();
    line->SetPosition(-Insets.left, y);
    // A hidden line is laid out but takes no room.
    if (line->IsFrameVisible()) y += line->Height;
  }
  const std::int32_t contentWidth = Width - BarWidth() - Insets.left - Insets.right;
  // The content is never lower than the list: lines needing 40 in a list 100 high give a content
  // of 100 and a scroll range of 0.
  Content->SetSize(std::max(contentWidth, 0), std::max(y + Insets.bottom, Height));
  if (!BarShown) Content->SetPosition(Insets.left, 0);
  const std::int32_t h = y + Insets.bottom;
  const bool need = h > Height;
  if (need != BarShown) {
    // The bar is made the first time it is needed and is afterwards only shown or hidden.
    if (need && !ScrollBar && ScrollBarCreator) {
      ScrollBar = ScrollBarCreator(Frame->AddChild(Content->Frame), 2, std::u16string());
      if (ScrollBar) {
        ScrollBar->AcceptsWheel = 0;
        ScrollBar->GetEvents()->Subscribe(ceSignal, this);
      }
    }
    if (need && !ScrollBar) return h;  // no bar to show: the content stays where it is
    // This must change before the nested call, because BarWidth and so the column widths depend on
    // it. It becomes true only when a bar exists, which the code relying on BarShown needs.
    BarShown = need;
    ScrollBar->SetFrameVisible(need);
    if (!need) Content->SetPosition(Insets.left, 0);
    Relayout(0);
  } else if (BarShown) {
    UpdateScrollBar();
  }
  return h;
}

void TFrameOptionsList::UpdateScrollBar() {
  if (!ScrollBar) return;
  ScrollBar->SetSize(ScrollBar->Width, Height);
  ScrollBar->SetPosition(Width - ScrollBar->Width, 0);
  // Leaving here when nothing can scroll also keeps the range below from being 0 in the divisions.
  if (!BarShown || !Content || Content->Height <= Height) return;
  const std::int32_t range = Content->Height - Height;
  std::int32_t amount = ScrollAmount();
  // The content may have shrunk since it was scrolled, so an offset beyond the new range is pulled
  // back to its end.
  if (amount > range) {
    Content->SetPosition(Content->GetPosition().x, -range);
    amount = range;
  }
  // The bar works in fractions. A list 200 high with a content of 300 has a range of 100, so an
  // amount of 50 gives position 0.5, a visible part of about 0.67 and a large step of 2.
  ScrollBar->SetParams(static_cast<float>(amount) / range,
                       static_cast<float>(Height) / Content->Height, true);
  ScrollBar->SetSmallStep(static_cast<float>(ScaleY(32)) / range);
  ScrollBar->SetLargeStep(static_cast<float>(Height) / range);
}

void TFrameOptionsList::ScrollTo(std::int32_t amount) {
  if (!Content) return;
  amount = std::clamp(amount, 0, ScrollRange());
  Content->SetPosition(Insets.left, -amount);
  UpdateScrollBar();
}

void TFrameOptionsList::Wheel(qxDrawFrameUtils::TMouseData* mouse) {
  const std::int32_t range = ScrollRange();
  // The claim comes last, so a list that cannot scroll leaves the wheel unclaimed.
  if (!BarShown || range < 1 || !ClaimWheel(mouse->Wheel, this)) return;
  std::int32_t delta = 0;
  // The window layer marks the wheels that report pixels.
  if (mouse->Wheel.Flag) {
    double sy = 1;
    if (TControlStyles* styles = GetStyles()) sy = styles->ScaleY;
    delta = -static_cast<std::int32_t>(
        std::lround(std::clamp(mouse->Wheel.VerticalPixelDelta * sy, -1e9, 1e9)));
  } else {
    // Positive steps scroll towards the top: with a scaled step of 32, two steps take the amount
    // from 100 to 36. ScrollTo limits the result to the range.
    delta = -(mouse->Wheel.VerticalSteps * ScaleY(32));
  }
  ScrollTo(ScrollAmount() + delta);
  TopControl();
}

void TFrameOptionsList::ScrollFocusIntoView() {
  if (!Content) return;
  auto* line = dynamic_cast<TOptionsLine*>(Content->FocusedChild);
  if (!line) return;
  TRect r;
  line->FocusRect(r);
  if (r.top >= r.bottom) return;
  // The rectangle is in the content's coordinates, so the content's y is added to compare it with
  // the list. At y -100 in a list 200 high, a line at 320..350 ends at 250 and moves the content
  // to -150.
  const std::int32_t y = Content->GetPosition().y;
  if (y + r.top < 0)
    Content->SetPosition(Content->GetPosition().x, -r.top);
  else if (y + r.bottom > Height)
    Content->SetPosition(Content->GetPosition().x, Height - r.bottom);
  UpdateScrollBar();
}

// Treats the radio buttons of the whole list as one group, across lines. Cells with another kind
// of control, or none, are passed over.
void TFrameOptionsList::RadioChecked(TOptionsProp* cell) {
  for (TOptionsLine* line : Lines)
    for (TOptionsProp* other : line->Cells)
      if (other != cell)
        if (auto* radio = dynamic_cast<TFrameRadioButton*>(other->Control))
          radio->SetChecked(false);
}

void TFrameOptionsList::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFormComponent::HandleEvent(sender, tag, param);
  if (tag == ceSignal && ScrollBar && sender == ScrollBar) {
    // Turns the bar's fraction back into pixels: a range of 300 at position 0.25 gives 75. The
    // content is moved directly rather than through ScrollTo, so the bar is not set again while it
    // reports its own move.
    const std::int32_t range = ScrollRange();
    const std::int32_t amount =
        range < 1 ? 0 : static_cast<std::int32_t>(std::lround(range * ScrollBar->Position));
    if (Content) Content->SetPosition(Insets.left, -amount);
  } else if (tag == ceMouse && (sender == this || (Content && sender == Content))) {
    auto* mouse = reinterpret_cast<qxDrawFrameUtils::TMouseData*>(param);
    if (!mouse) return;
    if (mouse->Kind == mkWheel) {
      Wheel(mouse);
    } else if (mouse->Kind == mkDown && mouse->Button == mbLeft && FocusOnClick && Content &&
               sender == Content) {
      // A left click on the panel itself drops the focused line first, then gives the panel the
      // focus.
      Content->SetFocusedChild(nullptr);
      Content->SetFocus();
    }
  } else if (tag == ceFocusChildChanged && Content && sender == Content) {
    ScrollFocusIntoView();
  }
}

void TFrameOptionsList::Resized() {
  if (BarShown) UpdateScrollBar();
  // A new height can change whether the bar is needed and a new width changes the columns, so
  // every line is laid out again.
  Relayout(0);
  TFormComponent::Resized();
}

void TFrameOptionsList::FocusChanged() {
  TFormComponent::FocusChanged();
  // The focused line may have been scrolled away while the focus was elsewhere.
  if (Focused) ScrollFocusIntoView();
}

}  // namespace kyv
