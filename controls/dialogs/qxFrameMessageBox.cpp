#include "controls/dialogs/qxFrameMessageBox.h"

#include <algorithm>
#include <cmath>

#include "controls/services/qxDrawFormServices.h"
#include "core/logs/kvLog.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxUTF8.h"
#include "core/values/qxFloatTypes.h"
#include "image/icons/qxIconUtils.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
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
  std::size_t start = 0;
  while (true) {
    const std::size_t at = separator.empty() ? std::u16string::npos : text.find(separator, start);
    AddTextLine(text.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start),
                maxWidth);
    if (at == std::u16string::npos) break;
    start = at + separator.size();
  }
  return static_cast<std::int32_t>(TextLines.size());
}

void TFrameMessageBox::AddTextLine(const std::u16string& text, std::int32_t maxWidth) {
  if (!TextPanel) return;
  std::u16string current = StripAmpersands(text);
  // Each pass makes one caption line; what did not fit goes on to the next.
  while (true) {
    TFrameCaption* caption = NewFrameCaption(TextPanel->NewChildFrame(), std::u16string());
    std::u16string remainder;
    std::int32_t width = 0;
    while (true) {
      caption->SetText(current);
      width = caption->GetWidth();
      if (width <= maxWidth) break;
      std::u16string shorter = current;
      std::u16string word = SplitLastWord(shorter);
      // A single word wider than the limit stays alone on its line.
      if (shorter.empty()) break;
      current = shorter;
      remainder = word + remainder;
    }
    caption->SetWidthAutoHeight(width);
    TextLines.push_back(caption);
    if (remainder.empty()) break;
    current = remainder;
  }
  Layout();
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

void TFrameMessageBox::Layout() {
  if (!TextPanel || !ButtonPanel) return;
  auto S = [this](double v) { return ScaleValue(v); };
  std::int32_t minWidth = S(10) + S(10);
  for (std::size_t i = 0; i < Buttons.size(); ++i)
    minWidth += Buttons[i]->Width + (i > 0 ? S(8) : 0);

  std::int32_t textHeight = 0, textWidth = 0;
  for (TFrameCaption* line : TextLines) {
    textHeight += line->Height;
    textWidth = std::max(textWidth, line->Width);
  }
  std::int32_t contentHeight = textHeight;
  std::int32_t textLeft = S(16);
  if (Icon && Icon->Width > 0) {
    contentHeight = std::max(Icon->Height, textHeight);
    Icon->SetPosition(S(24), S(24) + (contentHeight - Icon->Height) / 2);
    textLeft = S(24) + Icon->Width + S(16);
  }
  std::int32_t y = S(24) + (contentHeight - textHeight) / 2;
  for (TFrameCaption* line : TextLines) {
    line->SetPosition(textLeft, y);
    y += line->Height;
  }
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
  const std::int32_t textPanelHeight = RoundUpEven(S(24) + contentHeight + S(24));
  TextPanel->SetPosition(0, 0);
  TextPanel->SetSize(width, textPanelHeight);

  std::int32_t buttonsHeight = 0;
  if (!Buttons.empty()) {
    const std::int32_t h = Buttons.front()->Height;
    buttonsHeight = RoundUpEven(h + 2 * (h / 2));
  }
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

  double sx = 1;
  if (TControlStyles* styles = box->GetStyles()) sx = styles->ScaleX;
  const std::int32_t maxWidth = static_cast<std::int32_t>(
      std::nearbyint(std::min(double(MessageBoxMaxTextWidth) * sx, double(MessageBoxNoTextLimit))));
  // A LF after a CR stays at the start of the next line, where wrapping sees it as a blank.
  box->AddText(text, u"\r", maxWidth);

  if (owner && owner->IsVisible()) {
    TRect r;
    owner->GetWindowRect(r);
    services->CenterInRect(r);
  } else {
    services->CenterOnWorkArea();
  }
  box->Result = -1;
  const bool ended = services->ExecuteModal(owner) != 0;
  const std::int32_t result = ended ? box->Result : cancelIndex;
  if (check && checked) *checked = check->IsChecked();
  hold.Reset();
  services.Reset();
  return result;
}

}  // namespace kyv
