/*
 * Implements the editor inside a one-line edit: text, caret, selection, undo, keys, mouse, menu,
 * input method and painting. A store holds the text and lays it out when first asked, and carets,
 * hits and scrolling read that one layout until the text, mask or font shape changes. Edits pass
 * through ReplaceSelection, which shows the undo history what is about to go before the store
 * changes. Caret and Anchor are boundaries counted in UTF-16 units from 0 to the text's length,
 * and Caret is the end that moves. UpdateCaret has to follow a change of either, to scroll and
 * repaint.
 */
#include "controls/edits/qxStdFrameEdit.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <utility>

#include "controls/services/ControlKeys.h"
#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/text/qxSurrogates.h"
#include "text/fonts/qxTextServices.h"
#include "text/fonts/winFontSubstitute.h"
#include "ui/clipbrd/qxClipbrd.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/menus/qxMenuServices.h"
#include "ui/services/qxFormServices.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

constexpr std::uint32_t BlinkHalfPeriod = 500;
constexpr std::int32_t ScrollStep = 64;
constexpr std::int32_t CursorText = 3;
// Texts up to this width are drawn whole; wider ones from the part around the box.
constexpr std::int32_t WholeTextWidth = 16384;

// Within ASCII everything but letters and digits separates words, the underscore included.
// Characters from 128 up count as parts of words.
bool IsDelimiter(char16_t c) {
  return c <= 47 || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 127);
}

TFColorA OpaqueEditColor(TColorARGB c) {
  TFColorA a = ColorToFColorA(c);
  a.A = 255;
  return a;
}

// Positions are signed, so that differences such as Anchor - Caret may be negative; with size()
// they would wrap.
std::int32_t Len(const std::u16string& s) {
  return static_cast<std::int32_t>(s.size());
}

// Whether the boundary i falls between the two units of one character; the caret and the
// selection never stand there, or typing, deleting and copying would tear the character apart.
bool SplitsCharacter(const std::u16string& s, std::int32_t i) {
  return i > 0 && i < Len(s) && IsHighSurrogate(s[static_cast<std::size_t>(i - 1)]) &&
         IsLowSurrogate(s[static_cast<std::size_t>(i)]);
}

// The boundary one character after (before) i.
std::int32_t NextCharBoundary(const std::u16string& s, std::int32_t i) {
  // For a letter followed by a character of two units the boundaries are 0, 1 and 3. Nothing is
  // clamped: from the end this gives one past the length, and PrevCharBoundary gives -1 from 0, so
  // callers clamp the result or test for it.
  ++i;
  return SplitsCharacter(s, i) ? i + 1 : i;
}

std::int32_t PrevCharBoundary(const std::u16string& s, std::int32_t i) {
  --i;
  return SplitsCharacter(s, i) ? i - 1 : i;
}

// A one-line edit takes the first line of a pasted text.
std::u16string FirstLine(const std::u16string& s) {
  // Without a line break the search gives npos, and substr then returns the whole text.
  return s.substr(0, s.find_first_of(u"\r\n\v\f\u0085\u2028\u2029"));
}

TRef<TMenuDesc>& SharedMenu() {
  static TRef<TMenuDesc> menu;
  return menu;
}

}  // namespace

TMenuDesc* EditContextMenu() {
  return SharedMenu().Get();
}

void qxStdFrameEditInitialization() {
  if (SharedMenu()) return;
  // This menu is a template: each popup works on a copy, whose items are enabled to suit the edit.
  // Until this has run, EditContextMenu gives nil and a right click opens nothing.
  auto menu = MakeRef<TMenuDesc>(u"EditContextMenu");
  menu->AddCommand(u"Undo", ecUndo, true);
  menu->AddCommand(u"Redo", ecRedo, true);
  menu->AddSeparator();
  menu->AddCommand(u"Cut", ecCut, true);
  menu->AddCommand(u"Copy", ecCopy, true);
  menu->AddCommand(u"Paste", ecPaste, true);
  menu->AddCommand(u"Delete", ecDelete, true);
  menu->AddSeparator();
  menu->AddCommand(u"Select All", ecSelectAll, true);
  SharedMenu() = menu;
}

// Positions here count characters from 1, so a caller holding a boundary passes it plus 1 and
// takes 1 off the result. In "ab cd" from 1 the word and the blank are skipped and 4 comes back,
// the place of c. Starting on a delimiter skips that run and the word after it as well; the end of
// the text gives the length plus 1.
std::int32_t NextWordStart(const std::u16string& text, std::int32_t p) {
  const std::int32_t n = Len(text);
  std::int32_t i = std::max(p, 1);
  while (i <= n && IsDelimiter(text[i - 1])) ++i;
  while (i <= n && !IsDelimiter(text[i - 1])) ++i;
  while (i <= n && IsDelimiter(text[i - 1])) ++i;
  return i;
}

// Unlike NextWordStart this takes and returns a boundary: in "ab cd" 5 gives 3, and 3 gives 0, as
// the blank before it is skipped first.
std::int32_t PrevWordStart(const std::u16string& text, std::int32_t p) {
  std::int32_t i = std::min(p, Len(text));
  while (i >= 1 && IsDelimiter(text[i - 1])) --i;
  while (i >= 1 && !IsDelimiter(text[i - 1])) --i;
  return i;
}

// ---- TTextStore

TTextStore::TTextStore(TDrawFrame* frame) : Frame(frame) {
  KYV_ASSERT(frame, "qxStdFrameEdit: a text store needs a frame");
}

std::int32_t TTextStore::Replace(std::int32_t start, std::int32_t count,
                                 const std::u16string& text) {
  Element.Reset();
  // A selection whose anchor lies before its caret comes as a negative count: start 5 with count
  // -3 becomes start 2 with count 3.
  if (count < 0) {
    start += count;
    count = -count;
  }
  start = std::clamp(start, 0, Len(Text));
  count = std::clamp(count, 0, Len(Text) - start);
  Text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(count), text);
  return start + Len(text);
}

std::u16string TTextStore::Shown(std::int32_t first, std::int32_t count) const {
  first = std::clamp(first, 0, Len(Text));
  count = std::clamp(count, 0, Len(Text) - first);
  if (!MaskChar)
    return Text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
  // A mask stands for what the user typed, and a character of two units is one character.
  std::int32_t shown = 0;
  // A unit counts when the boundary after it is a real one, so a pair counts once, at its second
  // unit.
  for (std::int32_t i = first; i < first + count; ++i)
    if (!SplitsCharacter(Text, i + 1)) ++shown;
  return std::u16string(static_cast<std::size_t>(shown), MaskChar);
}

TImageTextElement* TTextStore::GetElement() {
  if (!Element) {
    // The direction flag and the index map describe the layout, so they are dropped and rebuilt
    // together with it.
    FReorders = -1;
    FShownAt.clear();
    if (Text.empty()) return nullptr;
    const std::int32_t n = Len(Text);
    if (MaskChar) {
      for (std::int32_t i = 1; i < n && FShownAt.empty(); ++i)
        if (SplitsCharacter(Text, i)) FShownAt.resize(static_cast<std::size_t>(n) + 1);
      // Entry i is the number of shown characters finished before boundary i. A masked pair
      // followed by one letter gives 0, 0, 1, 2. An empty map means that shown and stored
      // positions are the same.
      if (!FShownAt.empty())
        for (std::int32_t i = 0; i < n; ++i)
          FShownAt[i + 1] = FShownAt[i] + (SplitsCharacter(Text, i + 1) ? 0 : 1);
    }
    const std::u16string shown = Shown(0, n);
    Element = TDrawFrame::DrawText(Frame, shown, 1, Len(shown), Font, 0);
  }
  return Element.Get();
}

std::int32_t TTextStore::ShownIndex(std::int32_t i) {
  // The map may belong to an earlier text until the layout has been brought up to date.
  GetElement();
  i = std::clamp(i, 0, Len(Text));
  return FShownAt.empty() ? i : FShownAt[static_cast<std::size_t>(i)];
}

bool TTextStore::Reorders() {
  TImageTextElement* element = GetElement();
  if (!element) return false;
  // The flag is -1 while unknown, then 0 or 1 for as long as the layout lives. A masked text
  // repeats one character, so testing a single mask character is enough.
  if (FReorders < 0) {
    FReorders = 0;
    // Text that holds nothing that could run right to left is not laid out a second time.
    const std::u16string mask(1, MaskChar);
    const bool may = MaskChar ? MayReorder(mask, 1, 1) : MayReorder(Text, 1, Len(Text));
    if (may)
      for (const TCharSpan& span : element->CharSpans())
        if (span.RightToLeft) FReorders = 1;
  }
  return FReorders > 0;
}

// In reordered text a boundary stands at the trailing edge of the character before it, and
// boundary 0 at the leading edge of the first. For a right-to-left character placed from 10 to 20,
// the boundary before it is at 20 and the one after it at 10.
std::int32_t TTextStore::BoundaryX(std::int32_t position) {
  position = std::clamp(position, 0, Len(Text));
  // Left-to-right text keeps the carets that measuring each prefix gives.
  if (!Reorders()) return CharX(position + 1);
  const std::vector<TCharSpan>& spans = GetElement()->CharSpans();
  if (position == 0) {
    const TCharSpan& s = spans[static_cast<std::size_t>(ShownIndex(0))];
    return s.RightToLeft ? s.Right : s.Left;
  }
  const TCharSpan& s = spans[static_cast<std::size_t>(ShownIndex(position - 1))];
  return s.RightToLeft ? s.Left : s.Right;
}

std::int32_t TTextStore::BoundaryAt(std::int32_t x) {
  TImageTextElement* element = GetElement();
  if (!element) return 0;
  const std::vector<TCharSpan>& spans = element->CharSpans();
  const std::int32_t n = Len(Text);
  // Where a change of direction draws two boundaries at one place, the one whose character's
  // glyphs were hit: the point was on that run.
  struct Pick {
    std::int64_t Distance;
    bool Off;
    std::int32_t X, Boundary;
  };
  Pick best{std::numeric_limits<std::int64_t>::max(), true, 0, 0};
  // Every boundary is tried, because in mixed text the places do not rise with the position and a
  // search could not stop early.
  for (std::int32_t b = 0; b <= n; b = NextCharBoundary(Text, b)) {
    const std::int32_t at = BoundaryX(b);
    const TCharSpan& placed = spans[static_cast<std::size_t>(ShownIndex(b > 0 ? b - 1 : 0))];
    // The picks compare by distance, then by whether the character was missed, then by the smaller
    // x. The distance is 64 bits wide so that the subtraction cannot overflow.
    const Pick pick{std::abs(std::int64_t{x} - at), !(placed.Left <= x && x < placed.Right), at, b};
    if (std::tie(pick.Distance, pick.Off, pick.X) < std::tie(best.Distance, best.Off, best.X))
      best = pick;
  }
  return best.Boundary;
}

void TTextStore::VisibleRange(std::int32_t scroll, std::int32_t width, std::int32_t& first,
                              std::int32_t& count) {
  first = 0;
  count = Len(Text);
  TImageTextElement* element = GetElement();
  if (!element || count == 0) return;
  // Entry i is the width of the first i + 1 shown characters. With a scroll of 1000 and a width of
  // 200 the range runs from the character reaching past 800 to the one reaching past 1400.
  const std::vector<std::int32_t>& ends = element->PrefixWidths();
  // A box's width of text either side, so that characters whose ink reaches into the box and
  // shaping across the cut stay as they are drawn in the whole line.
  const std::int64_t margin = std::max(width, 64);
  // The prefixes are the shown text's; a masked character of two units is one there.
  auto unitOf = [&](std::int32_t shown) {
    // Finds the first unit of a shown character: in the map 0, 0, 1, 2 the shown character 1
    // starts at unit 2.
    if (FShownAt.empty()) return shown;
    return static_cast<std::int32_t>(std::lower_bound(FShownAt.begin(), FShownAt.end(), shown) -
                                     FShownAt.begin());
  };
  const std::int32_t from = unitOf(static_cast<std::int32_t>(
      std::upper_bound(ends.begin(), ends.end(), scroll - margin) - ends.begin()));
  const std::int32_t to = unitOf(static_cast<std::int32_t>(
      std::upper_bound(ends.begin(), ends.end(), scroll + width + margin) - ends.begin()));
  first = std::clamp(from, 0, count);
  // The character that crosses the right limit is included, hence the extra 1.
  count = std::clamp(to + 1, first, count) - first;
}

// Gives the stretches covered by the characters from a up to b, measured from the start of the
// part that begins at first, sorted from left to right. Both ranges are clamped, and an empty
// overlap gives no stretches.
std::vector<TCharSpan> TTextStore::SpansOf(std::int32_t first, std::int32_t count, std::int32_t a,
                                           std::int32_t b) {
  std::vector<TCharSpan> result;
  first = std::clamp(first, 0, Len(Text));
  count = std::clamp(count, 0, Len(Text) - first);
  a = std::max(a, first);
  b = std::min(b, first + count);
  if (a >= b) return result;
  // The whole text's places are kept with its layout; a part is laid out for the paint.
  TRef<TImageTextElement> part;
  TImageTextElement* element = nullptr;
  if (first == 0 && count == Len(Text)) {
    element = GetElement();
  } else {
    const std::u16string shown = Shown(first, count);
    part = CreateImageTextElement(shown, 1, Len(shown), Font, 0);
    element = part.Get();
  }
  if (!element) return result;
  const std::vector<TCharSpan>& spans = element->CharSpans();
  // The places of a part are numbered from its own first character, so that character's shown
  // index is taken off.
  const std::int32_t base = ShownIndex(first);
  for (std::int32_t i = a; i < b; ++i) {
    const std::int32_t k = ShownIndex(i) - base;
    if (k >= static_cast<std::int32_t>(spans.size())) break;
    const TCharSpan& s = spans[static_cast<std::size_t>(k)];
    if (s.Right > s.Left) result.push_back(s);
  }
  std::sort(result.begin(), result.end(),
            [](const TCharSpan& l, const TCharSpan& r) { return l.Left < r.Left; });
  // Neighbouring and overlapping places make one stretch.
  std::size_t kept = 0;
  // The merge works in place, as kept does not get ahead of the stretch being read. Stretches 0 to
  // 8, 8 to 15 and 20 to 26 become 0 to 15 and 20 to 26.
  for (const TCharSpan& s : result) {
    if (kept > 0 && s.Left <= result[kept - 1].Right)
      result[kept - 1].Right = std::max(result[kept - 1].Right, s.Right);
    else
      result[kept++] = s;
  }
  result.resize(kept);
  return result;
}

// The x at which character k starts, counted from 1, found as the width of the k - 1 units before
// it: CharX(1) is 0, and a k past the end gives the width of the whole text.
std::int32_t TTextStore::CharX(std::int32_t k) {
  if (Text.empty() || k < 0) return 0;
  const std::int32_t count = std::min(k - 1, Len(Text));
  if (count <= 0) return 0;
  TImageTextElement* element = GetElement();
  const std::int32_t shown = ShownIndex(count);
  return element && shown > 0 ? element->PrefixWidths()[static_cast<std::size_t>(shown - 1)] : 0;
}

std::int32_t TTextStore::TextWidth() {
  if (Text.empty()) return 0;
  // The longest prefix is the whole text, so that the layout made for the carets also gives
  // the width rather than the text being shaped a second time.
  TImageTextElement* element = GetElement();
  if (!element) return 0;
  const std::vector<std::int32_t>& ends = element->PrefixWidths();
  return ends.empty() ? 0 : ends.back();
}

void TTextStore::SetMaskChar(char16_t c) {
  MaskChar = c;
  Element.Reset();
}

void TTextStore::SetFont(const TFontParams& font) {
  const bool shape = font.Name != Font.Name || font.Size != Font.Size || font.Style != Font.Style;
  // Colours do not move glyphs, so the layout and metrics stay. Paint calls this each time, and
  // shaping the text anew there would be wasted work.
  if (!shape) {
    Font.TextColor = font.TextColor;
    Font.BackColor = font.BackColor;
    Font.TransparentBack = font.TransparentBack;
    return;
  }
  Font = font;
  Element.Reset();
  TFontMetrics metrics;
  TDrawFrame::GetTextMetrics(Frame, metrics, Font);
  Baseline = metrics.Ascent;
  LineHeight = metrics.Height;
}

// ---- TStdUndo

TStdUndo::TStdUndo(TFrameEditText* edit) : TEditTextUndo(edit) {
  KYV_ASSERT(edit, "qxStdFrameEdit: an undo history needs an edit");
  // The history puts itself into the edit, which holds it from then on; its maker then gives up
  // its own reference, as ReplaceSelection does.
  edit->Undo = TRef<TEditTextUndo>(this);
}

// Runs before the selection moves, so the edit still has its old caret. State 2 marks a bare caret
// about to select the one character before it, which is how Backspace begins; any other move ends
// merging. Moving the selection also discards the steps that could be redone.
void TStdUndo::SelectionChanging(std::int32_t newCaret, std::int32_t newAnchor) {
  if (Busy) return;
  Count -= RedoCount;
  RedoCount = 0;
  MergeState = newAnchor == PrevCharBoundary(Edit->Store->Text, newCaret) &&
                       Edit->Caret == newCaret && Edit->Anchor == newCaret
                   ? 2
                   : 0;
}

bool TStdUndo::BeforeReplace(const std::u16string& text) {
  if (Busy) return true;
  Count -= RedoCount;
  RedoCount = 0;
  const std::int32_t s = std::min(Edit->Caret, Edit->Anchor);
  TUndoItem* last = Count > 0 ? &Items[Count - 1] : nullptr;
  // Typing on at the end of the last insertion lengthens its step: a, b and c typed from 0 make
  // one step of length 3, undone at once.
  if (last && MergeState == 1 && Edit->Caret == Edit->Anchor &&
      s == std::abs(last->Pos) + last->Len) {
    last->Len += Len(text);
  } else if (last && MergeState == 2 && text.empty() && last->Len == 0 &&
             -last->Pos == Edit->Caret) {
    // Repeated Backspaces share a step too. In "hello" the first stores "o" at -4; the second puts
    // "l" in front, giving "lo" at -3.
    const std::u16string removed = Edit->GetSelectedText();
    last->Text.insert(0, removed);
    last->Pos += Len(removed);
  } else {
    // The slots grow to 4, 8, 16 and so on. Resizing may move the items, so the pointer last must
    // not be used after it.
    if (Count >= static_cast<std::int32_t>(Items.size()))
      Items.resize(Items.empty() ? 4 : Items.size() * 2);
    KYV_ASSERT(Count < static_cast<std::int32_t>(Items.size()),
               "qxStdFrameEdit: the undo history did not grow");
    TUndoItem& item = Items[Count++];
    item.Text = Edit->GetSelectedText();
    // The size of Pos is where the replaced text began. A negative sign records that the caret
    // stood at the end of the selection, so that undo can put it back there.
    item.Pos = Edit->Anchor < Edit->Caret ? -s : s;
    item.Len = Len(text);
  }
  MergeState = 1;
  return true;
}

bool TStdUndo::CanUndoRedo(bool redo) {
  if (Busy) return false;
  return redo ? RedoCount > 0 : Count - RedoCount > 0;
}

// Undo and redo are one operation: the step's stored text changes places with the text now
// standing there, which leaves the step ready for the opposite direction.
bool TStdUndo::UndoRedo(bool redo) {
  if (Busy) return false;
  if (redo) {
    if (RedoCount <= 0) return false;
    --RedoCount;
  }
  // Undone steps stay at the end of the list. With 3 steps of which 1 is undone, undo takes index
  // 1, while redo has just lowered the count to 0 and takes index 2.
  const std::int32_t index = Count - RedoCount - 1;
  if (index < 0) return false;
  TRef<TFrameEditText> hold(Edit);
  // While this is set the history ignores the selection change and replacement made below;
  // otherwise undoing would record a step of its own and could move the items under the reference.
  ++Busy;
  TUndoItem& item = Items[index];
  const std::int32_t p = std::abs(item.Pos);
  std::u16string removed;
  const std::u16string restored = item.Text;
  Edit->ReplaceRange(p, item.Len, restored, removed);
  const std::int32_t l = Len(restored);
  if (item.Pos < 0)
    Edit->SetSelectionNotify(p + l, p);
  else
    Edit->SetSelectionNotify(p, p + l);
  item.Text = removed;
  item.Len = l;
  --Busy;
  if (!redo) ++RedoCount;
  MergeState = 0;
  return true;
}

// ---- TEditInputClient

void TEditInputClient::SetSelection(const TTextRange& range) {
  // B is the end that moves and becomes the caret, matching the order in which TellInputClient
  // reports it.
  if (Edit) Edit->SetSelection(range.B, range.A);
  TTextInputClient::SetSelection(range);
}

bool TEditInputClient::ReplaceText(const std::u16string& text, std::int32_t start,
                                   std::int32_t count) {
  // A read-only edit refuses typed text from the input method as it refuses keys.
  if (!Edit || Edit->ReadOnly) return false;
  std::u16string removed;
  Edit->ReplaceRange(start, count, text, removed);
  return true;
}

void TEditInputClient::GetText(std::u16string& text, std::int32_t start, std::int32_t count) {
  text.clear();
  if (!Edit) return;
  // 1-based, like the system's copy routines.
  const std::u16string& all = Edit->Store->Text;
  // A start below 1 counts as 1. A start past the end or a count of 0 or less gives empty text,
  // and a count that is too long is cut at the end.
  const std::int32_t from = std::max(start, 1) - 1;
  if (from >= Len(all) || count <= 0) return;
  text = all.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
}

std::int32_t TEditInputClient::GetTextLength() {
  return Edit ? Len(Edit->Store->Text) : 0;
}

// ---- TFrameEditText

TFrameEditText::TFrameEditText(TDrawFrame* frame) : TFrameControl(frame) {
  Store = MakeRef<TTextStore>(frame);
  TFontParams font;
  GetFontParams(font);
  // SetFont measures the font, so the baseline is copied after it.
  Store->SetFont(font);
  Baseline = Store->Baseline;
  if (TControlStyles* styles = GetStyles()) Background = styles->TextFill;
  TabStop = 1;
  InputClient = MakeRef<TEditInputClient>(this);
}

void TFrameEditText::TellInputClient() {
  // The call is qualified to reach the base class; the override would pass the selection back to
  // the edit.
  if (InputClient) InputClient->TTextInputClient::SetSelection({Anchor, Caret});
}

void TFrameEditText::RegisterInputClient(bool focused) {
  TFormServices* services = TFormServices::OfControl(this);
  if (!services || !InputClient) return;
  // When the focus goes, the client is removed just if it is still the current one, as another
  // edit may have registered its own by then.
  if (focused)
    services->SetInputClient(InputClient.Get());
  else if (services->InputClient() == InputClient.Get())
    services->SetInputClient(nullptr);
}

void TFrameEditText::SetText(const std::u16string& text) {
  Scroll = 0;
  std::u16string removed;
  // The text goes in as an ordinary replacement, so it can be undone and listeners are signalled.
  ReplaceRange(0, Len(Store->Text), text, removed);
  UpdateCaret();
}

void TFrameEditText::SetPasswordChar(char16_t c) {
  if (c < 32) c = 0;
  if (c == MaskChar) return;
  MaskChar = c;
  Store->SetMaskChar(c);
  UpdateCaret();
}

void TFrameEditText::SelectAll() {
  SetSelectionNotify(Len(Store->Text), 0);
}

// Clamps both ends, moves an end inside a two-unit character back to its start and returns whether
// anything changed. It neither repaints nor signals, which is left to the callers. The history is
// told first because it compares the old caret with the new one.
bool TFrameEditText::SetSelection(std::int32_t newCaret, std::int32_t newAnchor) {
  const std::int32_t n = Len(Store->Text);
  newCaret = std::clamp(newCaret, 0, n);
  newAnchor = std::clamp(newAnchor, 0, n);
  if (SplitsCharacter(Store->Text, newCaret)) --newCaret;
  if (SplitsCharacter(Store->Text, newAnchor)) --newAnchor;
  if (newCaret == Caret && newAnchor == Anchor) return false;
  // The history ignores what its own steps do.
  if (Undo) Undo->SelectionChanging(newCaret, newAnchor);
  Caret = newCaret;
  Anchor = newAnchor;
  TellInputClient();
  return true;
}

// The caret goes to start and the anchor to start + count, so a negative count puts the anchor
// before the caret.
void TFrameEditText::Select(std::int32_t start, std::int32_t count) {
  SetSelection(start, start + count);
  UpdateCaret();
}

void TFrameEditText::SetSelectionNotify(std::int32_t newCaret, std::int32_t newAnchor) {
  const bool changed = SetSelection(newCaret, newAnchor);
  UpdateCaret();
  if (changed) Signal(0);
}

void TFrameEditText::MoveCaret(std::uint8_t shift, std::int32_t position) {
  if (!(shift & ssShift)) {
    Select(position, 0);
    return;
  }
  position = std::clamp(position, 0, Len(Store->Text));
  // The count is chosen so that the anchor stays put: with the anchor at 2 and the caret going to
  // 6 it is -4, and 6 - 4 gives 2 again.
  Select(position, Anchor - position);
}

std::u16string TFrameEditText::GetSelectedText() const {
  const auto a = static_cast<std::size_t>(std::min(Caret, Anchor));
  const auto b = static_cast<std::size_t>(std::max(Caret, Anchor));
  return Store->Text.substr(a, b - a);
}

std::u16string TFrameEditText::ClipboardText() const {
  return MaskChar ? std::u16string() : GetSelectedText();
}

void TFrameEditText::ReplaceSelection(const std::u16string& text) {
  TRef<TFrameEditText> hold(this);
  if (!Undo) {
    // The edit holds the new history through its own field by now, so the reference it was made
    // with is given up.
    auto* undo = new TStdUndo(this);
    undo->Release();
  }
  // This has to come before the store changes, since the history copies the selected text from it.
  Undo->BeforeReplace(text);
  const std::int32_t end = Store->Replace(Caret, Anchor - Caret, text);
  Caret = Anchor = end;
  TellInputClient();
  UpdateCaret();
  // The signal comes last, when text, caret and scroll agree, because listeners may read them.
  Signal(0);
}

// Selects the range and replaces the selection, so the history sees one kind of edit. The count
// may be negative, and removed receives what was really taken after clamping.
void TFrameEditText::ReplaceRange(std::int32_t start, std::int32_t count,
                                  const std::u16string& text, std::u16string& removed) {
  SetSelection(start, start + count);
  removed = GetSelectedText();
  ReplaceSelection(text);
}

bool TFrameEditText::DoUndoRedo(bool redo) {
  return Undo && Undo->UndoRedo(redo);
}

std::int32_t TFrameEditText::CharAtPoint(std::int32_t x) {
  x += Scroll;
  if (Store->Reorders()) return Store->BoundaryAt(x);
  const std::u16string& text = Store->Text;
  const std::int32_t n = Len(text);
  // Walks to the first boundary at or beyond x, then takes the nearer of it and the one before,
  // the earlier on a tie. With boundaries at 0, 8 and 16, an x of 11 stops at 16 and goes back to
  // 8. Past the end the result is one more than the length, which the selection code clamps.
  std::int32_t i = 0;
  while (i <= n && Store->CharX(i + 1) < x) i = NextCharBoundary(text, i);
  const std::int32_t before = PrevCharBoundary(text, i);
  if (i > 0 && x - Store->CharX(before + 1) <= Store->CharX(i + 1) - x) i = before;
  return i;
}

void TFrameEditText::DeleteSelection(bool toClipboard) {
  // A masked edit's selection is a secret: deleting it leaves the user's clipboard as it was.
  if (toClipboard && Clipboard && !MaskChar) Clipboard->SetText(GetSelectedText());
  ReplaceSelection(std::u16string());
}

void TFrameEditText::PasteClipboardText() {
  if (!Clipboard) return;
  const std::u16string text = Clipboard->GetText();
  // An empty clipboard leaves the selection as it is.
  if (!text.empty()) ReplaceSelection(FirstLine(text));
}

void TFrameEditText::KeyDown(TKeyboardData* key) {
  // The units of a character come as consecutive characters; a key's release may follow
  // either of them.
  const char16_t high = key->State == ksUp ? 0 : std::exchange(PendingHigh, 0);
  // The base class sees the key first, and a key it has handled goes no further.
  TFrameControl::KeyDown(key);
  if (key->Handled) return;
  TRef<TFrameEditText> hold(this);
  const std::uint8_t mods = key->Shift & ModifierMask;
  std::u16string removed;
  if (key->State == ksUp) {
    // Alt with Backspace undoes in its character record, so its release is taken as well.
    if (key->Key == vkBack && mods == ssAlt) key->Handled = 1;
    return;
  }
  if (key->State == ksChar) {
    if (mods == ssAlt) {
      if (key->Key == vkBack) DoUndoRedo(false);
      key->Handled = 1;
    } else if (mods == ssCtrl) {
      if (key->Key == vkBack && Caret == Anchor)
        ReplaceRange(Caret, PrevCharBoundary(Store->Text, Caret) - Caret, u"", removed);
      key->Handled = 1;
    } else if (!ReadOnly && key->Key >= 32) {
      // A character beyond the first 65536 comes as two units, one key record each: the first
      // waits for the second, and a unit without its partner is no character and is dropped.
      const auto unit = static_cast<char16_t>(key->Key);
      if (IsHighSurrogate(unit))
        PendingHigh = unit;
      else if (!IsLowSurrogate(unit))
        ReplaceSelection(std::u16string(1, unit));
      else if (high)
        ReplaceSelection(std::u16string{high, unit});
      key->Handled = 1;
    }
    return;
  }
  if (mods & ssAlt) return;
  const bool ctrl = mods & ssCtrl, shift = mods & ssShift;
  const bool selected = Caret != Anchor;
  if ((key->Key == vkBack || key->Key == vkDelete) && !ReadOnly) {
    key->Handled = 1;
    const bool back = key->Key == vkBack;
    if (ctrl && shift) return;
    // With Ctrl a bare caret deletes to the edge of a word. Over a selection, Delete removes it
    // and leaves the clipboard alone, while Backspace does nothing.
    if (ctrl) {
      if (!selected) {
        const std::int32_t target =
            back ? PrevWordStart(Store->Text, Caret) : NextWordStart(Store->Text, Caret + 1) - 1;
        ReplaceRange(Caret, target - Caret, u"", removed);
      } else if (!back) {
        ReplaceSelection(u"");
      }
      return;
    }
    if (!selected) {
      // Stepping back gives a negative count, which ReplaceRange accepts; at either end of the
      // text the clamping leaves an empty range.
      const std::int32_t to = back || shift ? PrevCharBoundary(Store->Text, Caret)
                                            : NextCharBoundary(Store->Text, Caret);
      ReplaceRange(Caret, to - Caret, u"", removed);
    } else
      DeleteSelection(true);
    return;
  }
  if (ctrl && key->Key == vkA) {
    SelectAll();
    key->Handled = 1;
    return;
  }
  if (ctrl && (key->Key == vkZ || key->Key == vkY)) {
    const bool redo = key->Key == vkY || shift;
    // With no step to take the key stays unhandled, so others may still use it.
    if (DoUndoRedo(redo)) key->Handled = 1;
    return;
  }
  // Without a clipboard these keys fall through to the switch, as does a paste into a read-only
  // edit.
  if (Clipboard) {
    if (mods == ssCtrl && (key->Key == vkC || key->Key == vkInsert)) {
      if (selected) Clipboard->SetText(ClipboardText());
      key->Handled = 1;
      return;
    }
    if (((mods == ssCtrl && key->Key == vkV) || (mods == ssShift && key->Key == vkInsert)) &&
        !ReadOnly) {
      PasteClipboardText();
      key->Handled = 1;
      return;
    }
  }
  const std::int32_t n = Len(Store->Text);
  switch (key->Key) {
    case vkLeft:
      // At the start of the text the target is -1, and vkRight at the end gives one past the
      // length; MoveCaret's callees clamp both.
      MoveCaret(key->Shift,
                ctrl ? PrevWordStart(Store->Text, Caret) : PrevCharBoundary(Store->Text, Caret));
      break;
    case vkRight:
      MoveCaret(key->Shift, ctrl ? NextWordStart(Store->Text, Caret + 1) - 1
                                 : NextCharBoundary(Store->Text, Caret));
      break;
    case vkHome:
      MoveCaret(key->Shift, 0);
      break;
    case vkEnd:
      MoveCaret(key->Shift, n);
      break;
    default:
      // Keys the editor has no use for are offered to the input method.
      if (TTextInputClient::HandleKey(InputClient.Get(), key->Key, key->Shift)) key->Handled = 1;
      return;
  }
  key->Handled = 1;
}

void TFrameEditText::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TRef<TFrameEditText> hold(this);
  TFrameControl::MouseEvent(mouse);
  if (!IsEnabled()) return;
  const std::uint8_t mods = mouse->Shift & ModifierMask;
  switch (mouse->Kind) {
    case mkMove:
      // A drag extends the selection from its anchor, except after the press that brought the
      // focus.
      if (mouse->Captured && mouse->CaptureButton == mbLeft && !FocusClick)
        MoveCaret(ssShift, CharAtPoint(mouse->Pos.x));
      break;
    case mkDown:
      if (!Focused) {
        if (mouse->Button == mbLeft && !(mods & (ssShift | ssCtrl))) {
          Select(CharAtPoint(mouse->Pos.x), 0);
          // Gaining the focus selects the whole text, and until the release this flag keeps small
          // movements from cutting that selection down.
          FocusClick = !mouse->Captured || mouse->CaptureButton == mbLeft;
        }
        SetFocus();
      } else if (mouse->Button == mbLeft) {
        MoveCaret(mouse->Shift, CharAtPoint(mouse->Pos.x));
      }
      break;
    case mkUp:
      FocusClick = false;
      if (mouse->Button == mbRight) {
        TFormServices* services = TFormServices::OfControl(this);
        TMenuServices* menus = services ? services->GetMenuService() : nullptr;
        if (menus) {
          if (TRef<TMenuDesc> menu = MakeContextMenu()) {
            menu->SubscribeTagged(MenuSelectEvent, EditMenuChoiceEvent, this);
            // The services take the copy over and free it after the choice.
            menus->Popup(mouse->ScreenPos.x, mouse->ScreenPos.y, menu.Get(), false);
          }
        }
      }
      break;
    case mkDoubleClick:
      if (mouse->Button == mbLeft) {
        // Selects from the start of the word to the start of the next, so the delimiters after it
        // are included: in "ab cd" with the caret at 1 the selection runs from 0 to 3.
        const std::int32_t start = PrevWordStart(Store->Text, Caret);
        Select(start, 0);
        MoveCaret(ssShift, NextWordStart(Store->Text, start + 1) - 1);
      }
      break;
    default:
      break;
  }
  mouse->Result = CursorText;
}

TRef<TMenuDesc> TFrameEditText::MakeContextMenu() {
  TMenuDesc* shared = EditContextMenu();
  if (!shared) return nullptr;
  auto menu = MakeRef<TMenuDesc>(shared->Caption);
  menu->Assign(*shared);
  const bool selected = Caret != Anchor;
  const std::int32_t n = Len(Store->Text);
  for (std::int32_t i = 0; i < menu->Count; ++i) {
    TMenuItemDesc& item = menu->Items[static_cast<std::size_t>(i)];
    bool enabled = true;
    switch (item.Command) {
      case ecUndo:
      case ecRedo:
        enabled = Undo && Undo->CanUndoRedo(item.Command == ecRedo);
        break;
      case ecCut:
      case ecCopy:
      case ecDelete:
        enabled = selected;
        break;
      case ecPaste:
        // Only whether text is on offer: the text itself may be long in coming.
        enabled = Clipboard && Clipboard->TextEquals(std::u16string(), false);
        break;
      case ecSelectAll:
        // Disabled once everything is selected, which also covers an empty text.
        enabled = std::min(Caret, Anchor) != 0 || std::max(Caret, Anchor) != n;
        break;
      default:
        // Separators and unknown commands keep the flag they were copied with.
        continue;
    }
    item.Disabled = !enabled;
  }
  return menu;
}

void TFrameEditText::RunMenuCommand(std::int32_t command) {
  TRef<TFrameEditText> hold(this);
  // Looked up again, as the selection may have changed while the menu was open.
  const bool selected = Caret != Anchor;
  switch (command) {
    case ecUndo:
    case ecRedo:
      DoUndoRedo(command == ecRedo);
      break;
    case ecCut:
      if (selected) {
        if (Clipboard) Clipboard->SetText(ClipboardText());
        ReplaceSelection(u"");
      }
      break;
    case ecCopy:
      if (selected && Clipboard) Clipboard->SetText(ClipboardText());
      break;
    case ecPaste:
      PasteClipboardText();
      break;
    case ecDelete:
      ReplaceSelection(u"");
      break;
    case ecSelectAll:
      SelectAll();
      break;
    default:
      break;
  }
}

void TFrameEditText::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  if (tag == EditMenuChoiceEvent && param)
    RunMenuCommand(reinterpret_cast<const TMenuDesc*>(param)->SelectedCommand());
  TFrameControl::HandleEvent(sender, tag, param);
}

void TFrameEditText::UpdateCaret() {
  if (!Focused) {
    CaretShown = false;
  } else {
    const std::int32_t x = std::max(0, Store->BoundaryX(Caret));
    std::int32_t a = Width - 1;
    // A control without a usable width yet counts as having endless room, so nothing scrolls.
    if (a < 1) a = 134217727;
    const std::int32_t over = Store->TextWidth() - a;
    if (over < 1) {
      Scroll = 0;
    } else {
      // The text may have become shorter, so the scroll is first brought back to what still
      // overflows.
      Scroll = std::min(Scroll, over);
      // Scrolling goes in steps of 64 pixels, or of the room if that is less, to keep some text
      // visible ahead of the caret. With room 100, text 300 and the caret at 250, the scroll goes
      // 64, 128, 192 and the caret shows at 58. Both targets are held to at most over, so the
      // loops end.
      const std::int32_t step = std::min(a, ScrollStep);
      while (std::min(x, over) < Scroll) Scroll = std::max(0, Scroll - step);
      while (Scroll < std::min(x - a, over)) Scroll = std::min(over, Scroll + step);
    }
    CaretX = x - Scroll;
    // Restarting the period keeps the caret visible while it moves or text is typed.
    BlinkStart = static_cast<std::uint32_t>(GetMilliseconds());
    CaretShown = true;
  }
  TDrawFrame::Invalidate(this);
}

void TFrameEditText::FocusChanged() {
  TFrameControl::FocusChanged();
  const bool focused = Focused;
  // Repeated notices of the same state must not count a blink user twice or select the text again.
  if (focused != HadFocus) {
    HadFocus = focused;
    RegisterInputClient(focused);
    if (focused) {
      // The first user starts the chain of update passes that Change keeps going.
      if (BlinkUsers++ == 0) TDrawFrame::RequestUpdate(this);
      SelectAll();
    } else {
      --BlinkUsers;
      PendingHigh = 0;
    }
  }
  UpdateCaret();
}

void TFrameEditText::Change() {
  TFrameControl::Change();
  // Without a new request the chain of passes ends here.
  if (BlinkUsers <= 0) return;
  const auto now = static_cast<std::uint32_t>(GetMilliseconds());
  // The unsigned subtraction stays right when the counter wraps. At 700 ms the caret is hidden, at
  // 1200 ms shown again.
  const bool shown = (now - BlinkStart) % (2 * BlinkHalfPeriod) < BlinkHalfPeriod;
  if (shown != CaretShown) {
    CaretShown = shown;
    TDrawFrame::Invalidate(this);
  }
  TDrawFrame::RequestUpdate(this);
}

void TFrameEditText::GetContentRect(TRect& rect) {
  // The caret may stand half a pixel column outside the text at either end.
  const std::int32_t s = std::max(1, ScaleX(1));
  // With a caret 2 pixels wide this is 1, and the rectangle runs from -1 to Width + 1. Paint clips
  // to the same one.
  const std::int32_t half = s / 2;
  rect = {-half, 0, Width + s - half, Height};
}

void TFrameEditText::Paint(TDrawSurfaceEx* surface) {
  if (!Frame || !surface) return;
  const std::int32_t s = std::max(1, ScaleX(1));
  const std::int32_t half = s / 2;
  const TRect clip{-half, 0, Width + s - half, Height};
  const std::int32_t lineHeight = Store->LineHeight > 0 ? Store->LineHeight : Height;
  TFontParams font;
  GetFontParams(font);
  Store->SetFont(font);
  // The characters drawn and where the first of them stands: the whole text, or for a text
  // far wider than any box the characters around the visible part, so that a paint costs what
  // the box shows rather than what the text holds.
  std::int32_t first = 0, count = Len(Store->Text);
  if (count > 0 && Store->TextWidth() > WholeTextWidth)
    Store->VisibleRange(Scroll, Width, first, count);
  const std::u16string shown = Store->Shown(first, count);
  // For a part this is where its first character stands in the whole line, less the scroll, so it
  // may be negative.
  const TPoint origin{Store->CharX(first + 1) - Scroll, 0};
  // Draws the same characters at the same origin through a narrower window. The selection and the
  // caret recolour glyphs this way without shifting them.
  auto drawIn = [&](const TFontParams& f, const TRect& r) {
    const TRect cut{std::max(r.left, clip.left), std::max(r.top, clip.top),
                    std::min(r.right, clip.right), std::min(r.bottom, clip.bottom)};
    if (shown.empty() || cut.right <= cut.left || cut.bottom <= cut.top) return;
    if (TRef<TImageTextElement> element = TDrawFrame::DrawText(Frame, shown, 1, Len(shown), f, 0))
      surface->DrawTextElement(element.Get(), origin, cut);
  };
  if (first == 0 && count == Len(Store->Text)) {
    if (TImageTextElement* element = Store->GetElement())
      surface->DrawTextElement(element, origin, clip);
  } else {
    drawIn(font, clip);
  }
  if (!Focused) return;
  if (Caret != Anchor) {
    TFontParams sel = font;
    if (TControlStyles* styles = GetStyles()) {
      sel.TextColor = styles->SelectionFont.TextColor;
      sel.BackColor = styles->SelectionFont.BackColor;
    } else {
      std::swap(sel.TextColor, sel.BackColor);
    }
    sel.TransparentBack = false;
    // The glyphs of the selected characters, wherever the line puts them: a selection in
    // right-to-left text is drawn in pieces and from the other side.
    for (const TCharSpan& span :
         Store->SpansOf(first, count, std::min(Caret, Anchor), std::max(Caret, Anchor))) {
      const TRect r{origin.x + span.Left, 0, origin.x + span.Right, lineHeight};
      surface->FillRect(r, TFColorA{sel.BackColor.B, sel.BackColor.G, sel.BackColor.R, 255});
      drawIn(sel, r);
    }
  }
  if (CaretShown) {
    // Flips the three colour channels and keeps alpha full: a white background gives a black
    // caret.
    const TColorARGB inverted = 0xFF000000u | (~Background & 0x00FFFFFFu);
    const TRect bar{CaretX - half, 0, CaretX - half + s, lineHeight};
    surface->FillRect(bar, OpaqueEditColor(inverted));
    // The character under the caret shows inverted.
    TFontParams under = font;
    under.TextColor = FColor(ColorRed(Background), ColorGreen(Background), ColorBlue(Background));
    under.BackColor = FColor(ColorRed(inverted), ColorGreen(inverted), ColorBlue(inverted));
    under.TransparentBack = false;
    drawIn(under, bar);
  }
}

void TFrameEditText::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  if (width < 5) width = 4;
}

void TFrameEditText::Resized() {
  // The room for the text has changed, so the scroll is worked out again.
  UpdateCaret();
  TFrameControl::Resized();
}

void TFrameEditText::BackgroundChanged(bool& descend) {
  TFrameControl::BackgroundChanged(descend);
  TFontParams font;
  GetFontParams(font);
  // The font comes from the surroundings, and TFrameEdit announces a background change when it is
  // enabled or disabled, which is how the new text colour gets here.
  Store->SetFont(font);
  Baseline = Store->Baseline;
}

std::int32_t TFrameEditText::GetWidth() {
  return Frame ? Store->TextWidth() : Width;
}

// One line does not wrap, so its height is the same for any width.
std::int32_t TFrameEditText::GetHeight(std::int32_t /*width*/) {
  return Frame ? Store->LineHeight : 0;
}

void TFrameEditText::Dispose() {
  // Stops the blink passes, as Change asks for no more once this is 0.
  BlinkUsers = 0;
  Undo.Reset();
  if (InputClient) {
    // Has to run while InputClient is still set, since it compares that with the registered
    // client.
    RegisterInputClient(false);
    // The input method may still hold the client; with no edit its methods return empty results
    // instead of reaching a disposed control.
    InputClient->Edit = nullptr;
    InputClient.Reset();
  }
  TFrameControl::Dispose();
}

}  // namespace kyv
