// kyvforms: a demo drawn form to look at the frame controls on a screen. It shows a caption,
// panels, buttons, check boxes, a radio group and an image, painted with the style sheet's stages
// and icons, on the system drawer or the 3D drawer. Every event it gets is printed as one line on
// stdout, so that a script (or a test under a virtual X server) can drive it and read the result.
//
//   kyvforms [--drawer system|3d] [--dark] [--seconds N]
//
// Lines printed:
//   window X Y W H               the client area on the screen
//   control NAME L T R B         a control's rectangle on the screen
//   ready                        the form is shown and laid out
//   hover NAME                   the mouse came over a button, check box or radio button
//   focus NAME                   the control got the keyboard focus
//   click NAME                   a button was clicked
//   check NAME STATE             a check box changed (0 unchecked, 1 grayed, 2 checked)
//   radio NAME                   a radio button became the checked one
//   key enter|escape handled|unhandled
//   quit ok|cancel|escape|close|timeout
// It quits on Escape, on its OK and Cancel buttons, when its window is closed or after --seconds.
// The form comes from the form services; until the player's own arrive, the small drawn-form
// services of the tests make it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tests/support/SmallFormServices.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/frames/qxDrawFrameForm.h"
#include "ui/services/qxFormServices.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace {

using namespace kyv;

// ---------------------------------------------------------------- output

std::mutex OutputLock;

// One line, flushed at once: a reader waits for it.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(OutputLock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Events are reported once the form is shown; building it sets states too.
bool Reporting = false;

void Report(const std::string& line) {
  if (Reporting) Say(line);
}

std::function<void(const char*)> QuitHandler;

void Quit(const char* why) {
  if (QuitHandler) QuitHandler(why);
}

// ---------------------------------------------------------------- painting helpers

float StylesScale(TFrameControl* control) {
  TControlStyles* styles = control->GetStyles();
  return styles ? static_cast<float>(styles->ScaleX) : 1.0f;
}

TStyleState* StateOf(TFrameControl* control, const char16_t* item, const char16_t* state) {
  TControlStyles* styles = control->GetStyles();
  if (!styles) return nullptr;
  TStyleItem* styleItem = styles->FindItem(item);
  return styleItem ? styleItem->GetState(state, StylesScale(control)) : nullptr;
}

// The state's box at the size, kept in view so that repaints of one size share one image.
void DrawStage(TDrawSurfaceEx* surface, TStyleState* state, TRef<TStageView>& view,
               const TRect& box) {
  TStyleState::UpdateView(state, view, box.right - box.left, box.bottom - box.top);
  if (view) view->Draw(surface, box.left, box.top);
}

// Hover, press and click tracking shared by the demo's buttons, boxes and radio buttons.
struct TPointerState {
  bool Hot = false;
  bool Pressed = false;

  // Answers true when a left click ended inside the control.
  bool Track(TFrameControl* control, const std::string& name, qxDrawFrameUtils::TMouseData* mouse) {
    const bool inside = control->ContainsPoint(mouse->Pos.x, mouse->Pos.y);
    bool clicked = false;
    switch (mouse->Kind) {
      case mkMove:
        break;
      case mkDown:
      case mkDoubleClick:
        if (mouse->Button == mbLeft && control->IsEnabled()) {
          Pressed = true;
          control->SetFocus();
        }
        break;
      case mkUp:
        if (mouse->Button == mbLeft) {
          clicked = Pressed && inside && control->IsEnabled();
          Pressed = false;
        }
        break;
      default:
        break;
    }
    SetHot(control, name, inside);
    TDrawFrame::Invalidate(control);
    return clicked;
  }
  void Leave(TFrameControl* control, const std::string& name) {
    SetHot(control, name, false);
    Pressed = false;
    TDrawFrame::Invalidate(control);
  }
  void SetHot(TFrameControl* control, const std::string& name, bool hot) {
    if (hot == Hot) return;
    Hot = hot;
    if (hot && control->IsEnabled()) Report("hover " + name);
  }
  // The style state's name for the control's look.
  const char16_t* StateName(TFrameControl* control, bool focusLook) const {
    if (!control->IsEnabled()) return u"disabled";
    if (Pressed && Hot) return u"down";
    if (Hot) return u"hot";
    if (focusLook) return u"focused";
    return u"def";
  }
};

// ---------------------------------------------------------------- controls

class TDemoButton : public TFrameButton {
 public:
  TDemoButton(TDrawFrame* frame, std::string name, std::u16string caption)
      : TFrameButton(frame), Name(std::move(name)) {
    if (TFrameCaption* text = CaptionControl()) text->SetText(caption);
  }
  std::string Name;
  std::function<void()> OnClick;
  TPointerState Pointer;
  TRef<TStageView> View;

  // The caption paints the text; the button paints its box under it.
  void Paint(TDrawSurfaceEx* surface) override {
    TStyleState* state = StateOf(this, u"btn", Pointer.StateName(this, ShowsDefault()));
    if (Down && IsEnabled()) state = StateOf(this, u"btn", u"down");
    DrawStage(surface, state, View, TRect{0, 0, Width, Height});
  }
  void Resized() override {
    if (Caption) Caption->SetBoundsRect(TRect{1, 1, Width - 1, Height - 1});
    TFrameButton::Resized();
  }
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override {
    TRef<TDemoButton> hold(this);
    const bool clicked = Pointer.Track(this, Name, mouse);
    TFrameButton::MouseEvent(mouse);
    if (clicked) Click();
  }
  void MouseLeave() override {
    Pointer.Leave(this, Name);
    TFrameButton::MouseLeave();
  }
  void FocusChanged() override {
    if (Focused) Report("focus " + Name);
    TFrameButton::FocusChanged();
    TDrawFrame::Invalidate(this);
  }
  void Click() override {
    Report("click " + Name);
    TFrameButton::Click();
    if (OnClick) OnClick();
  }

 protected:
  void Dispose() override {
    View.Reset();
    TFrameButton::Dispose();
  }
};

// The glyph (a styled box or circle with its icon) at the left, the caption after it.
template <class TBase>
class TDemoGlyphControl : public TBase {
 public:
  TDemoGlyphControl(TDrawFrame* frame, std::string name, std::u16string caption,
                    const char16_t* item)
      : TBase(frame), Name(std::move(name)), FItem(item) {
    if (TDrawFrame* textFrame = this->NewChildFrame()) {
      FCaption = NewFrameCaption(textFrame, caption);
      FCaption->TextFilter = CaptionTextFilter;
      FCaption->SetText(caption);
      FCaption->SetLayoutMode(caLeft);
    }
  }
  std::string Name;
  TPointerState Pointer;
  TRef<TStageView> View;
  TRef<TImage> Icon;
  std::u16string IconName;
  std::int32_t IconSize = 0;
  TColorARGB IconColor = 0;  // the icon takes the state's colour

  TFrameControl* CaptionControl() override { return FCaption; }

  void Paint(TDrawSurfaceEx* surface) override {
    const std::int32_t size = this->ScaleX(13);
    const std::int32_t top = (this->Height - size) / 2;
    TStyleState* state = StateOf(this, FItem, Pointer.StateName(this, this->Focused != 0));
    DrawStage(surface, state, View, TRect{0, top, size, top + size});
    if (const char16_t* icon = IconFor()) {
      TControlStyles* styles = this->GetStyles();
      const TColorARGB color = state ? state->FrameColor : styles ? styles->DefColor : 0;
      if (IconName != icon || IconSize != size || IconColor != color) {
        IconName = icon;
        IconSize = size;
        IconColor = color;
        Icon = styles ? styles->Store->ReadIcon(icon, size, size, 0, color) : nullptr;
      }
      if (Icon) surface->DrawImage(Icon.Get(), TRect{0, top, size, top + size}, 0, top);
    }
  }
  void Resized() override {
    if (FCaption) {
      const std::int32_t left = this->ScaleX(13 + 6);
      FCaption->SetBoundsRect(TRect{left, 0, std::max(left, this->Width), this->Height});
    }
    TBase::Resized();
  }
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override {
    TRef<TFrameControl> hold(this);
    const bool clicked = Pointer.Track(this, Name, mouse);
    TBase::MouseEvent(mouse);
    if (clicked) Activate();
  }
  void MouseLeave() override {
    Pointer.Leave(this, Name);
    TBase::MouseLeave();
  }
  void FocusChanged() override {
    if (this->Focused) Report("focus " + Name);
    TBase::FocusChanged();
    TDrawFrame::Invalidate(this);
  }

 protected:
  virtual const char16_t* IconFor() = 0;
  virtual void Activate() = 0;
  void Dispose() override {
    View.Reset();
    Icon.Reset();
    TBase::Dispose();
  }

 private:
  const char16_t* FItem;
  TFrameCaption* FCaption = nullptr;  // a child: the frame tree holds it
};

class TDemoCheckBox : public TDemoGlyphControl<TFrameCheckBox> {
 public:
  TDemoCheckBox(TDrawFrame* frame, std::string name, std::u16string caption)
      : TDemoGlyphControl(frame, std::move(name), std::move(caption), u"checkbox") {}
  void StateChanged() override {
    Report("check " + Name + " " + std::to_string(State));
    TFrameCheckBox::StateChanged();
    TDrawFrame::Invalidate(this);
  }

 protected:
  const char16_t* IconFor() override {
    if (State == cbChecked) return u"Check";
    if (State == cbGrayed) return u"CheckNet";
    return nullptr;
  }
  void Activate() override { Toggle(); }
};

class TDemoRadioButton : public TDemoGlyphControl<TFrameRadioButton> {
 public:
  TDemoRadioButton(TDrawFrame* frame, std::string name, std::u16string caption)
      : TDemoGlyphControl(frame, std::move(name), std::move(caption), u"radiobtn") {}
  void CheckedChanged() override {
    if (Checked) Report("radio " + Name);
    TFrameRadioButton::CheckedChanged();
    TDrawFrame::Invalidate(this);
  }

 protected:
  const char16_t* IconFor() override { return Checked ? u"CheckOpt" : nullptr; }
  void Activate() override { Select(); }
};

// ---------------------------------------------------------------- the form

// An opaque picture of a sunset: a vertical gradient with a disc, so that it reads as a picture.
TRef<TImage> DemoPicture(std::int32_t width, std::int32_t height) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8);
  if (!bitmap) return nullptr;
  const std::int32_t cx = width / 2, cy = height * 3 / 5, r = height / 4;
  for (std::int32_t y = 0; y < height; ++y) {
    TFColorA* row = bitmap->View32(y);
    const std::uint8_t t = static_cast<std::uint8_t>(255 * y / std::max(1, height - 1));
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy <= r * r)
        row[x] = TFColorA{40, 200, 250, 255};
      else if (y > height * 3 / 4)
        row[x] = TFColorA{120, 70, 30, 255};
      else
        row[x] =
            TFColorA{static_cast<std::uint8_t>(200 - t / 2), static_cast<std::uint8_t>(90 + t / 3),
                     static_cast<std::uint8_t>(60 + t / 2), 255};
    }
  }
  return ImageFromBitmap(bitmap.Get(), false, u"demo");
}

void PrintRect(const std::string& name, TFrameControl* control) {
  const TPoint screen = TFrameControl::ClientToDevice(control, 0, 0);
  Say("control " + name + " " + std::to_string(screen.x) + " " + std::to_string(screen.y) + " " +
      std::to_string(screen.x + control->Width) + " " + std::to_string(screen.y + control->Height));
}

struct TOptions {
  std::uint8_t Drawer = DrawerSoftware;
  bool Dark = false;
  double Seconds = 0;  // 0 = no limit
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--drawer" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value == "system")
        options.Drawer = DrawerSoftware;
      else if (value == "3d")
        options.Drawer = DrawerDirect3D;
      else
        return false;
    } else if (arg == "--dark") {
      options.Dark = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      options.Seconds = std::strtod(argv[++i], &end);
      if (!end || *end || !(options.Seconds > 0) || options.Seconds > 86400) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Ends the run after the time limit unless the run ended first.
class TTimeLimit {
 public:
  explicit TTimeLimit(double seconds) {
    if (seconds <= 0) return;
    FThread = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(FLock);
      const auto limit = std::chrono::duration<double>(seconds);
      if (!FWake.wait_for(lock, limit, [this] { return FDone; })) {
        lock.unlock();
        Quit("timeout");
      }
    });
  }
  ~TTimeLimit() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  std::thread FThread;
};

// The form's contents, stretched over the services' root control: the dialog fill under the
// controls.
class TDemoPage : public TFormComponent {
 public:
  using TNamed = std::vector<std::pair<std::string, TFrameControl*>>;
  explicit TDemoPage(TFrameControl* parent, TNamed* named) : TFormComponent(parent), Named(named) {}

  TNamed* Named;  // the caller's list of the controls, borrowed from the tree

  void Paint(TDrawSurfaceEx* surface) override {
    if (TControlStyles* styles = GetStyles())
      surface->FillRect(TRect{0, 0, Width, Height}, ColorToFColorA(styles->DialogFill));
  }

  void Build() override {
    TControlStyles* styles = GetStyles();
    if (!styles) return;
    auto s = [this](std::int32_t v) { return ScaleX(v); };
    auto place = [&](TFrameControl* c, std::int32_t l, std::int32_t t, std::int32_t w,
                     std::int32_t h) {
      c->SetBoundsRect(TRect{s(l), s(t), s(l + w), s(t + h)});
    };

    TFrameCaption* caption = NewFrameCaption(NewChildFrame(), u"KYV Forms");
    caption->SetText(caption->GetText());  // the shown text, beside the base text
    TFontParams titleFont = styles->AccentDialogFont;
    titleFont.Size = titleFont.Size > 0 ? titleFont.Size * 1.5f : 13.5f;
    titleFont.Style |= 1;
    titleFont.TransparentBack = true;
    caption->SetFont(titleFont, 0);
    caption->SetLayoutMode(caLeft);
    place(caption, 12, 6, 456, 32);
    Named->emplace_back("caption", caption);

    // The tree's order is the Tab order: the radio group, the options, then the buttons.
    TFramePanel* group = NewFramePanel(NewChildFrame());
    group->SetColor(styles->HighlightColor);
    place(group, 248, 44, 220, 106);
    Named->emplace_back("group", group);
    const std::pair<const char*, const char16_t*> radios[] = {
        {"small", u"&Small"}, {"medium", u"&Medium"}, {"large", u"&Large"}};
    for (std::size_t i = 0; i < 3; ++i) {
      auto* radio = new TDemoRadioButton(group->NewChildFrame(), radios[i].first, radios[i].second);
      place(radio, 10, 8 + 32 * static_cast<std::int32_t>(i), 200, 26);
      radio->SetTabStop(true);
      if (i == 1) radio->SetChecked(true);
      Named->emplace_back(radios[i].first, radio);
    }

    TFramePanel* optionsPanel = NewFramePanel(NewChildFrame());
    optionsPanel->SetColor(styles->TextFill);
    place(optionsPanel, 12, 44, 224, 106);
    Named->emplace_back("options", optionsPanel);
    auto* loop = new TDemoCheckBox(optionsPanel->NewChildFrame(), "loop", u"&Loop the show");
    place(loop, 10, 8, 204, 26);
    auto* shuffle = new TDemoCheckBox(optionsPanel->NewChildFrame(), "shuffle", u"S&huffle slides");
    place(shuffle, 10, 40, 204, 26);
    auto* captions = new TDemoCheckBox(optionsPanel->NewChildFrame(), "captions", u"Show captions");
    place(captions, 10, 72, 204, 26);
    captions->AllowGrayed = true;
    captions->SetState(cbGrayed);
    captions->SetEnabled(false);
    for (TDemoCheckBox* box : {loop, shuffle, captions}) {
      box->SetTabStop(true);
      Named->emplace_back(box->Name, box);
    }

    TFrameImage* image = NewFrameImage(NewChildFrame());
    image->SetImage(DemoPicture(s(96), s(72)).Get(), false, 0);
    image->SetPosition(s(12), s(162));
    Named->emplace_back("image", image);

    const std::pair<const char*, const char16_t*> buttons[] = {
        {"apply", u"&Apply"}, {"ok", u"OK"}, {"cancel", u"Cancel"}};
    for (std::size_t i = 0; i < 3; ++i) {
      auto* button = new TDemoButton(NewChildFrame(), buttons[i].first, buttons[i].second);
      place(button, 193 + 95 * static_cast<std::int32_t>(i), 278, 85, 28);
      Named->emplace_back(buttons[i].first, button);
      if (i == 1) {
        button->SetDefault(true);
        button->OnClick = [] { Quit("ok"); };
      }
      if (i == 2) {
        button->SetCancel(true);
        button->OnClick = [] { Quit("cancel"); };
      }
    }
  }
};

struct TDemo {
  TRef<TFormServices> Services;
  TDrawFrameForm* Form = nullptr;                             // borrowed from the services
  std::vector<std::pair<std::string, TFrameControl*>> Named;  // borrowed from the tree

  bool Build(const TOptions& options) {
    CurrentStyleSet = options.Dark ? 1 : 0;
    InstallDrawFormServices();
    DefaultFormParams.DrawerMode = options.Drawer;
    Services = CreateFrameForm(1, false);
    auto* drawn = dynamic_cast<TDrawFormServices*>(Services.Get());
    if (!drawn || !drawn->Form || !Services->Root) return false;
    Form = drawn->Form.Get();
    Services->SetCaption(u"KyvForms");
    Services->SetWindowRect(TRect{100, 100, 580, 420});
    Services->OnCloseQuery = {[](void*, TFormServices*) {
                                Quit("close");
                                return true;
                              },
                              nullptr};
    // The services route the keys to the root; what is left of Enter and Escape is reported.
    Form->OnKey = [this, route = Form->OnKey](TKeyboardData* key) {
      if (route) route(key);
      OnKey(key);
    };
    TFormComponent::Create<TDemoPage>(Services->Root, true, true, false, &Named);
    return true;
  }

  void OnKey(TKeyboardData* key) {
    constexpr std::uint16_t vkReturn = 13, vkEscape = 27;
    if (key->State != ksDown || (key->Key != vkReturn && key->Key != vkEscape)) return;
    const bool escape = key->Key == vkEscape;
    Report(std::string("key ") + (escape ? "escape " : "enter ") +
           (key->Handled ? "handled" : "unhandled"));
    if (escape) Quit("escape");
  }

  void Show() {
    Services->Show();
    // One bracket lays the tree out and paints it before the positions are printed.
    Form->BeginUpdate(1);
    Form->EndUpdate();
    const TPoint origin = Form->ClientToScreen(TPoint{0, 0});
    Say("window " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
        std::to_string(Services->Root->Width) + " " + std::to_string(Services->Root->Height));
    for (const auto& [name, control] : Named) PrintRect(name, control);
    Say("ready");
    Reporting = true;
  }

  void Close() {
    if (Services) Services->SetState(fsVisible, false);
    Named.clear();
    Form = nullptr;
    Services.Reset();
  }
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: kyvforms [--drawer system|3d] [--dark] [--seconds N]\n");
    return 2;
  }
  StartUIUnits();
  CreateApplicationHook();
  if (!WinApp) {
    std::fprintf(stderr, "kyvforms: no application object\n");
    return 1;
  }
  bool quitSaid = false;
  std::mutex quitLock;
  QuitHandler = [&](const char* why) {
    {
      std::lock_guard<std::mutex> lock(quitLock);
      if (quitSaid) return;
      quitSaid = true;
    }
    Say(std::string("quit ") + why);
    Application->Terminate();
  };
  {
    TDemo demo;
    if (!demo.Build(options)) {
      std::fprintf(stderr, "kyvforms: the form services made no drawn form\n");
      return 1;
    }
    demo.Show();
    {
      // The limit's thread is joined at the end of this block, before the form goes.
      TTimeLimit limit(options.Seconds);
      WinApp->Run();
    }
    demo.Close();
  }
  QuitHandler = nullptr;
  if (!WinApp->Finalized()) WinApp->Finalize();
  WinApp->Free();
  return 0;
}
