#include "controls/dialogs/qxFrameMessageBox.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/services/qxDrawFormServices.h"
#include "core/logs/kvLog.h"
#include "core/os/kvScreen.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxSurrogates.h"
#include "core/text/qxUTF8.h"
#include "core/values/qxFloatTypes.h"
#include "image/icons/qxIconUtils.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "text/layout/qxTextElement.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/frames/qxDrawFrames.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

std::int32_t RoundUpEven(std::int32_t v) {
  return v + (v & 1);
}

bool IsBlank(char16_t c) {
  return c <= 32;
}

// Restores the drawer selector also when making the form throws.
struct TDrawKindScope {
  std::uint8_t Saved = DrawFormKind;
  explicit TDrawKindScope(std::uint8_t kind) { DrawFormKind = kind; }
  ~TDrawKindScope() { DrawFormKind = Saved; }
};

TMessageBoxScript BoxScript = nullptr;
void* BoxScriptData = nullptr;

}  // namespace

std::u16string SplitLastWord(std::u16string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsBlank(text[start - 1])) --start;
  std::u16string word = text.substr(start);
  text.resize(start);
  return word;
}

// ---- the box

void TFrameMessageBox::Build() {
  TextPanel = new TFramePanel(NewChildFrame());
  ButtonPanel = new TFramePanel(NewChildFrame());
  Icon = new TFrameImage(TextPanel->NewChildFrame());
  Icon->SetSize(0, 0);
  if (TControlStyles* styles = GetStyles()) {
    TextPanel->SetColor(styles->DialogFill);
    ButtonPanel->SetColor(styles->DefFill);
  }
  if (ParentControl) ParentControl->GetEvents()->Subscribe(ceResized, this);
  Layout();
}

void TFrameMessageBox::Dispose() {
  if (ParentControl && ParentControl->Events) ParentControl->Events->UnsubscribeAll(this);
  Buttons.clear();
  TextLines.clear();
  ExtraControls.clear();
  CutMark = nullptr;
  TFormComponent::Dispose();
}

TFrameButton* TFrameMessageBox::AddButton(const std::u16string& caption) {
  if (!ButtonCreator || !ButtonPanel) return nullptr;
  TFrameButton* button = ButtonCreator(ButtonPanel->NewChildFrame(), caption);
  if (!button) return nullptr;
  button->SetWidthSizing(bsAtLeastStyle | bsFollowCaption);
  if (TFrameCaption* c = button->CaptionControl()) c->SetText(StripAmpersands(caption));
  button->GetEvents()->Subscribe(ceClick, this);
  Buttons.push_back(button);
  Layout();
  return button;
}

std::int32_t TFrameMessageBox::AddText(const std::u16string& text, const std::u16string& separator,
                                       std::int32_t maxWidth) {
  {
    // One layout for the whole text: laying out after every piece would place all the lines
    // made so far again and again.
    TLayoutBatch batch(this);
    std::size_t start = 0;
    while (true) {
      const std::size_t at = separator.empty() ? std::u16string::npos : text.find(separator, start);
      AddTextLine(
          text.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start),
          maxWidth);
      if (at == std::u16string::npos) break;
      start = at + separator.size();
    }
  }
  Layout();
  return static_cast<std::int32_t>(TextLines.size());
}

namespace {

// Where a line may end: after the blanks that follow a word, and at the end of the text. Blanks
// before the first word stay with it.
std::vector<std::size_t> LineBreaks(const std::u16string& text) {
  std::vector<std::size_t> ends;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsBlank(text[i])) {
      inWord = true;
    } else if (inWord && (i + 1 == text.size() || !IsBlank(text[i + 1]))) {
      ends.push_back(i + 1);
      inWord = false;
    }
  }
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
  return ends;
}

// The largest n in [lo, hi] with fits(n), given fits(lo) (lo may stand for "nothing"): steps
// that double from lo, then halving, so that the ranges measured stay near the answer and a
// line costs about its own length a few times over, whatever follows it.
template <class TFits>
std::size_t LargestFitting(std::size_t lo, std::size_t hi, const TFits& fits) {
  std::size_t step = 1;
  std::size_t bad = hi + 1;
  while (lo < hi) {
    const std::size_t next = std::min(hi, lo + step);
    if (!fits(next)) {
      bad = next;
      break;
    }
    lo = next;
    step *= 2;
  }
  while (bad - lo > 1) {
    const std::size_t mid = lo + (bad - lo) / 2;
    if (fits(mid))
      lo = mid;
    else
      bad = mid;
  }
  return lo;
}

}  // namespace

void TFrameMessageBox::AddTextLine(const std::u16string& text, std::int32_t maxWidth) {
  if (!TextPanel) return;
  const std::u16string all = StripAmpersands(text);
  TFrameCaption* caption = NewFrameCaption(TextPanel->NewChildFrame(), std::u16string());
  // The whole text is measured once; each line is then a range of it, found by measuring a few
  // ranges near the line's own length. Taking one word off the end and measuring the rest again
  // made a long text cost the square of its length.
  TRef<TTextElement> element;
  if (!all.empty() && caption->Frame)
    element = TDrawFrame::DrawText(caption->Frame, all, 1, static_cast<std::int32_t>(all.size()),
                                   caption->Font, 0);
  auto width = [&](std::size_t from, std::size_t count) {
    return element->MeasureRange(static_cast<std::int32_t>(from + 1),
                                 static_cast<std::int32_t>(count));
  };
  const std::vector<std::size_t> ends = LineBreaks(all);
  std::size_t start = 0, k = 0;
  while (true) {
    std::size_t end = all.size(), next = all.size();
    while (k + 1 < ends.size() && ends[k] <= start) ++k;
    if (element) {
      // The first word is measured by growing ranges too: measured whole, a word of the whole
      // text's length would cost that length on every line it is broken over.
      std::size_t count = LargestFitting(
          0, ends[k] - start, [&](std::size_t n) { return width(start, n) <= maxWidth; });
      if (count == ends[k] - start) {
        // As many words as fit, each with the blanks after it.
        const std::size_t last = LargestFitting(k, ends.size() - 1, [&](std::size_t i) {
          return width(start, ends[i] - start) <= maxWidth;
        });
        end = next = ends[last];
      } else {
        // One word wider than the box is broken where the box ends (never inside a character
        // or a cluster; at least one character a line, so that every line moves on).
        auto inside = [&](std::size_t n) {
          return start + n < all.size() &&
                 (IsLowSurrogate(all[start + n]) ||
                  element->IsClusterContinuation(static_cast<std::int32_t>(start + n + 1)));
        };
        while (count > 0 && inside(count)) --count;
        if (count == 0) {
          count = 1;
          while (inside(count)) ++count;
        }
        end = next = start + count;
        // Blanks where a broken word ends its line are not carried to the next one.
        while (next < ends[k] && IsBlank(all[next])) ++next;
      }
    }
    caption->SetText(all.substr(start, end - start));
    caption->SetWidthAutoHeight(caption->GetWidth());
    TextLines.push_back(caption);
    if (next >= all.size()) break;
    start = next;
    caption = NewFrameCaption(TextPanel->NewChildFrame(), std::u16string());
  }
  if (LayoutBatch == 0) Layout();
}

void TFrameMessageBox::AddExtraControl(TFrameControl* control) {
  if (!control) return;
  ExtraControls.push_back(control);
  Layout();
}

TFrameButton* TFrameMessageBox::Button(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(Buttons.size())) return nullptr;
  return Buttons[index];
}

namespace {

// Room for what a window manager puts around a window: its title bar above, a border on the
// other sides (pixels at 96 DPI).
constexpr std::int32_t FrameAbove = 32, FrameAround = 8;

bool WorkArea(TRect& area) {
  return GetScreen()->GetWorkArea(area) && !IsRectEmpty(area);
}

}  // namespace

std::int32_t TFrameMessageBox::TextHeightLimit(std::int32_t buttonsHeight,
                                               std::int32_t extrasHeight) {
  TRect area;
  if (!WorkArea(area)) return MessageBoxNoTextLimit;
  const std::int32_t frame = ScaleValue(FrameAbove + FrameAround + FrameAround);
  const std::int32_t margins = ScaleValue(24) + ScaleValue(24);
  return std::max(ScaleValue(16),
                  area.bottom - area.top - frame - margins - buttonsHeight - extrasHeight);
}

void TFrameMessageBox::Layout() {
  if (!TextPanel || !ButtonPanel) return;
  auto S = [this](double v) { return ScaleValue(v); };
  std::int32_t minWidth = S(10) + S(10);
  for (std::size_t i = 0; i < Buttons.size(); ++i)
    minWidth += Buttons[i]->Width + (i > 0 ? S(8) : 0);
  std::int32_t buttonsHeight = 0;
  if (!Buttons.empty()) {
    const std::int32_t h = Buttons.front()->Height;
    buttonsHeight = RoundUpEven(h + 2 * (h / 2));
  }
  std::int32_t extrasHeight = ExtraControls.empty() ? 0 : 1;
  for (TFrameControl* extra : ExtraControls) extrasHeight += extra->Height;

  // A text taller than the work area would push the buttons off the screen, and a window taller
  // than the display server allows is never made: the lines that do not fit are left out and a
  // mark under the last one shown says so.
  std::int32_t textHeight = 0, textWidth = 0;
  for (TFrameCaption* line : TextLines) textHeight += line->Height;
  std::size_t shown = TextLines.size();
  if (textHeight > TextHeightLimit(buttonsHeight, extrasHeight)) {
    if (!CutMark) {
      CutMark = NewFrameCaption(TextPanel->NewChildFrame(), std::u16string());
      CutMark->SetText(kCaptionEllipsis);
      CutMark->SetWidthAutoHeight(CutMark->GetWidth());
    }
    const std::int32_t limit = TextHeightLimit(buttonsHeight, extrasHeight);
    textHeight = CutMark->Height;
    shown = 0;
    while (shown < TextLines.size() && textHeight + TextLines[shown]->Height <= limit)
      textHeight += TextLines[shown++]->Height;
  }
  const bool cut = shown < TextLines.size();
  if (CutMark) {
    CutMark->SetFrameVisible(cut);
    if (cut) textWidth = CutMark->Width;
  }
  for (std::size_t i = 0; i < TextLines.size(); ++i) {
    TextLines[i]->SetFrameVisible(i < shown);
    if (i < shown) textWidth = std::max(textWidth, TextLines[i]->Width);
  }
  std::int32_t contentHeight = textHeight;
  std::int32_t textLeft = S(16);
  if (Icon && Icon->Width > 0) {
    contentHeight = std::max(Icon->Height, textHeight);
    Icon->SetPosition(S(24), S(24) + (contentHeight - Icon->Height) / 2);
    textLeft = S(24) + Icon->Width + S(16);
  }
  std::int32_t y = S(24) + (contentHeight - textHeight) / 2;
  for (std::size_t i = 0; i < shown; ++i) {
    TextLines[i]->SetPosition(textLeft, y);
    y += TextLines[i]->Height;
  }
  if (cut) CutMark->SetPosition(textLeft, y);
  if (!ExtraControls.empty()) {
    contentHeight += 1;
    for (TFrameControl* extra : ExtraControls) {
      extra->SetPosition(textLeft, S(24) + S(15) + contentHeight);
      contentHeight += extra->Height;
      textWidth = std::max(textWidth, extra->Width);
    }
  }
  std::int32_t width = std::max(textLeft + textWidth + S(16), minWidth);
  width = RoundUpEven(std::max(width, S(250)));
  TRect area;
  WholeTextShown =
      !cut && (!WorkArea(area) || width + 2 * S(FrameAround) <= area.right - area.left);
  const std::int32_t textPanelHeight = RoundUpEven(S(24) + contentHeight + S(24));
  TextPanel->SetPosition(0, 0);
  TextPanel->SetSize(width, textPanelHeight);

  ButtonPanel->SetPosition(0, textPanelHeight);
  ButtonPanel->SetSize(width, buttonsHeight);
  std::int32_t x = width - S(10);
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(x, (buttonsHeight - b->Height) / 2);
    x -= S(8);
  }
  if (Services) Services->SetClientSize(width, textPanelHeight + buttonsHeight);
}

void TFrameMessageBox::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFormComponent::HandleEvent(sender, tag, param);
  if (tag == ceResized && sender == ParentControl) {
    Layout();
  } else if (tag == ceClick) {
    const auto it = std::find(Buttons.begin(), Buttons.end(), sender);
    if (it == Buttons.end()) return;
    Result = static_cast<std::int32_t>(it - Buttons.begin());
    if (Services) Services->EndModal(1);
  }
}

// ---- making and showing

TFrameMessageBox* CreateMessageBoxForm(TRef<TFormServices>& services) {
  {
    TDrawKindScope scope(0);
    services = CreateFrameForm(3, false);
  }
  if (!services || !services->Root) return nullptr;
  services->Name = "MessageBox";
  return TFormComponent::Create<TFrameMessageBox>(services->Root, false, true, true);
}

void AddMessageText(TFrameMessageBox* box, const std::u16string& text) {
  double sx = 1;
  if (TControlStyles* styles = box->GetStyles()) sx = styles->ScaleX;
  const std::int32_t maxWidth = static_cast<std::int32_t>(
      std::nearbyint(std::min(double(MessageBoxMaxTextWidth) * sx, double(MessageBoxNoTextLimit))));
  // Texts written on this system end their lines with LF, those of stored shows with CR LF or
  // CR: each of the three breaks a line (a LF left in a line would show as a box).
  std::u16string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' && i > 0 && text[i - 1] == u'\r') continue;
    lines.push_back(text[i] == u'\n' ? u'\r' : text[i]);
  }
  box->AddText(lines, u"\r", maxWidth);
}

void PlaceOverOwner(TFormServices* services, TFormServices* owner) {
  if (owner && owner->IsVisible()) {
    TRect r;
    owner->GetWindowRect(r);
    services->CenterInRect(r);
  } else {
    services->CenterOnWorkArea();
  }
  // Centred over a small window near an edge of the screen, the box would reach past it, its
  // buttons with it.
  TRect area, r;
  if (!WorkArea(area) || !services->Root) return;
  services->GetWindowRect(r);
  const auto S = [&](std::int32_t v) { return services->Root->ScaleValue(v); };
  const std::int32_t w = r.right - r.left, h = r.bottom - r.top;
  const std::int32_t left =
      std::clamp(r.left, area.left + S(FrameAround),
                 std::max(area.left + S(FrameAround), area.right - S(FrameAround) - w));
  const std::int32_t top =
      std::clamp(r.top, area.top + S(FrameAbove),
                 std::max(area.top + S(FrameAbove), area.bottom - S(FrameAround) - h));
  if (left != r.left || top != r.top) services->SetWindowRect({left, top, left + w, top + h});
}

void SetImageFromIcon(TFrameImage* image, const TIconImageRec& icon) {
  if (!image) return;
  if (!icon.Image) {
    image->SetImage(nullptr, true, 0);
    return;
  }
  const TSize own = icon.Image->Params.Size;
  image->SetImage(icon.Image.Get(), false, 0);
  if (icon.Width > 0 && icon.Height > 0 && own.cx > 0 && own.cy > 0 &&
      (icon.Width != own.cx || icon.Height != own.cy)) {
    image->SetTransform({0, 0}, {0, 0}, {float(icon.Width) / own.cx, 0},
                        {0, float(icon.Height) / own.cy});
    image->SetSize(icon.Width, icon.Height);
  }
}

void MessageBoxIcon(TIconImageRec& icon, std::int32_t kind) {
  icon = {};
  // The provider asserts on kinds outside its table (file and folder are its own).
  if (kind <= mbiNone || kind > 6) return;
  TIconUtils* provider = GetIconUtils();
  if (!provider) return;
  const std::u16string location = provider->GetDialogIconLocation(static_cast<TDlgIconType>(kind));
  IconImageInfo info = GetIconImageSized(location, 0, 0);
  icon.Image = info.Image;
  icon.Width = info.Width;
  icon.Height = info.Height;
}

std::int32_t FrameMessageBox(TFormServices* owner, const std::u16string& text,
                             const std::u16string& caption,
                             const std::vector<std::u16string>& buttons, const TIconImageRec& icon,
                             std::int32_t defaultIndex, std::int32_t cancelIndex) {
  return FrameMessageBoxEx(owner, text, caption, nullptr, buttons, nullptr, icon, defaultIndex,
                           cancelIndex);
}

void SetMessageBoxScript(TMessageBoxScript script, void* data) {
  BoxScript = script;
  BoxScriptData = data;
}

std::int32_t MessageBoxEscapeAnswer(std::size_t buttonCount, std::int32_t cancelIndex) {
  // No captions give the one "Ok" button, and a single button is also the cancel button. Of
  // more, Escape clicks the cancel button; where none is (the default index given, or one out
  // of range), closing the window answers the same index.
  return buttonCount <= 1 ? 0 : cancelIndex;
}

std::u16string PlainMessageText(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(u'\n');
    if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  return out;
}

namespace {

std::int32_t AnswerHeadless(const std::u16string& text, const std::u16string& caption,
                            const std::vector<std::u16string>& buttons, std::int32_t cancelIndex) {
  const std::int32_t answer = MessageBoxEscapeAnswer(buttons.size(), cancelIndex);
  std::u16string offered;
  for (const std::u16string& b : buttons) offered += (offered.empty() ? u"" : u", ") + b;
  if (buttons.empty()) offered = u"Ok";
  const std::u16string plain = PlainMessageText(text);
  WndAPI().MessageBox(nullptr, plain, caption, 0);
  GetLog()->Write(u"Message box \"" + caption + u"\" (" + StripAmpersands(offered) + u"): " +
                  plain + u" - answered " + UTF8ToUTF16(std::to_string(answer)));
  return answer;
}

}  // namespace

std::int32_t FrameMessageBoxEx(TFormServices* owner, const std::u16string& text,
                               const std::u16string& caption, const std::u16string* checkCaption,
                               const std::vector<std::u16string>& buttons, bool* checked,
                               const TIconImageRec& icon, std::int32_t defaultIndex,
                               std::int32_t cancelIndex) {
  if (BoxScript) {
    const std::int32_t answer =
        BoxScript(BoxScriptData, TMessageBoxRequest{text, caption, buttons, defaultIndex,
                                                    cancelIndex, checkCaption ? checked : nullptr});
    if (answer != MessageBoxRunModal) return answer;
  } else if (win::WindowLayerHeadless()) {
    return AnswerHeadless(text, caption, buttons, cancelIndex);
  }
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  if (!box) return cancelIndex;
  TRef<TFrameMessageBox> hold(box);
  services->SetCaption(caption);
  services->IsMainForm = 0;

  TFrameCheckBox* check = nullptr;
  if (checkCaption && CheckBoxCreator) {
    check = CheckBoxCreator(box->TextPanel->NewChildFrame(), *checkCaption);
    if (check) {
      if (auto* c = dynamic_cast<TFrameCaption*>(check->CaptionControl()))
        c->SetText(StripAmpersands(*checkCaption));
      check->SetChecked(checked && *checked);
      box->AddExtraControl(check);
    }
  }
  SetImageFromIcon(box->Icon, icon);

  const auto count = static_cast<std::int32_t>(buttons.size());
  for (std::int32_t i = 0; i < count; ++i) {
    TFrameButton* b = box->AddButton(buttons[i]);
    if (!b) continue;
    if (i == defaultIndex) {
      b->SetDefault(true);
      b->SetFocus();
    } else if (i == cancelIndex) {
      b->SetCancel(true);
    }
  }
  if (count == 0) {
    if (TFrameButton* b = box->AddButton(u"Ok"); b && defaultIndex == 0) {
      b->SetDefault(true);
      b->SetFocus();
    }
  }
  if (box->Buttons.size() == 1) box->Buttons.front()->SetCancel(true);

  AddMessageText(box, text);
  PlaceOverOwner(services.Get(), owner);
  box->Result = -1;
  const bool ended = services->ExecuteModal(owner) != 0;
  const std::int32_t result = ended ? box->Result : cancelIndex;
  if (check && checked) *checked = check->IsChecked();
  hold.Reset();
  services.Reset();
  return result;
}

}  // namespace kyv
