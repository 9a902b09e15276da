// kyvgallery: every styled control built so far, each in every state it can show, on one drawn
// form in a real window. Each control kind is one small function in the Sections table below;
// a new control adds its function there.
//
//   kyvgallery [--dark] [--edit-text TEXT] [--png FILE] [--seconds N]
//
// --edit-text puts TEXT (UTF-8) in the first edit box instead of "Some text". With --png, or when
// the window layer runs headless, it paints one frame, writes it as a PNG file (kyvgallery.png
// without --png) and ends with 0. Otherwise it shows the window until it is closed, Escape is
// pressed or --seconds have passed, and ends with 0; after SIGINT, SIGTERM or SIGHUP (which close
// the window), by that signal.
//
// Lines printed:
//   window X Y W H               the client area on the screen
//   control NAME L T R B         a control's rectangle on the screen
//   ready                        the form is shown and laid out
//   caret C anchor A x X         the first edit box's selection changed while it had the focus:
//                                its caret and anchor positions and the caret's column from
//                                the box's left edge
//   png FILE                     the frame was written
//   quit escape|close|timeout
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controls/StartUp.h"
#include "controls/edits/qxFrameEdit.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "controls/styled/qxStyledButton.h"
#include "controls/styled/qxStyledCheckBox.h"
#include "controls/styled/qxStyledRadioButton.h"
#include "controls/styled/qxStyledScrollBar.h"
#include "controls/styled/qxStyledSpeedButton.h"
#include "controls/styled/qxThemedTabControl.h"
#include "core/base/TRef.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "platform/window/WinSignals.h"
#include "platform/window/WinUser.h"
#include "tools/PngFile.h"
#include "ui/app/winApplication.h"
#include "ui/drawn/SysDevDrawer.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/services/qxFormServices.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace {

using namespace kyv;

std::mutex OutputLock;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(OutputLock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::function<void(const char*)> QuitHandler;

void Quit(const char* why) {
  if (QuitHandler) QuitHandler(why);
}

// ---------------------------------------------------------------- the gallery

// Where the sections put their controls: one row each, a title at the left, the controls after
// it from left to right.
struct TGallery {
  TFrameControl* Page = nullptr;  // borrowed from the tree
  std::int32_t Top = 8;
  std::int32_t RowTop = 8;
  std::int32_t X = 0;
  std::vector<std::pair<std::string, TFrameControl*>> Named;  // borrowed from the tree
  std::u16string EditText = u"Some text";
  TFrameEdit* Edit = nullptr;  // the first edit box, borrowed from the tree

  static constexpr std::int32_t TitleWidth = 110;
  static constexpr std::int32_t Gap = 10;

  // Starts a row of that height under the previous one.
  void Row(const std::u16string& title, std::int32_t height) {
    RowTop = Top;
    Top += height + Gap;
    X = 12 + TitleWidth;
    TFrameCaption* caption = NewFrameCaption(Page->NewChildFrame(), title);
    caption->SetText(title);  // the shown text, beside the control text
    caption->SetLayoutMode(caLeft);
    caption->SetBoundsRect({12, RowTop, 12 + TitleWidth - 4, RowTop + 20});
  }
  // A new child frame for the next control of the row.
  TDrawFrame* Frame() { return Page->NewChildFrame(); }
  // Puts the control at the next place of the row, at its own size, and names it.
  void Place(const std::string& name, TFrameControl* control, std::int32_t dy = 0) {
    control->SetPosition(X, RowTop + dy);
    X += control->Width + Gap;
    Named.emplace_back(name, control);
  }
};

TStyledButton* NewButton(TGallery& g, const std::u16string& caption) {
  return static_cast<TStyledButton*>(StyledButtonCreator(g.Frame(), caption));
}

void AddButtons(TGallery& g) {
  g.Row(u"Button", 28);
  const char* names[] = {"button-def", "button-hot", "button-down", "button-focused",
                         "button-disabled"};
  const char16_t* captions[] = {u"Normal", u"Hot", u"Down", u"Focused", u"Disabled"};
  for (int i = 0; i < 5; ++i) {
    TStyledButton* b = NewButton(g, captions[i]);
    switch (i) {
      case 1:
        b->Hot = true;
        b->Restyle();
        break;
      case 2:
        b->SetDown(true);
        break;
      case 3:
        b->SetTabStop(true);
        b->SetFocus();
        break;
      case 4:
        b->SetEnabled(false);
        break;
    }
    g.Place(names[i], b);
  }
}

void AddCheckBoxes(TGallery& g) {
  g.Row(u"Check box", 20);
  struct {
    const char* Name;
    const char16_t* Caption;
    std::uint8_t State;
    bool Enabled;
  } boxes[] = {{"check-off", u"Off", cbUnchecked, true},
               {"check-on", u"On", cbChecked, true},
               {"check-grayed", u"Grayed", cbGrayed, true},
               {"check-disabled", u"Disabled", cbChecked, false}};
  for (const auto& b : boxes) {
    auto* box = static_cast<TStyledCheckBox*>(StyledCheckBoxCreator(g.Frame(), b.Caption));
    box->AllowGrayed = true;
    box->SetState(b.State);
    box->SetEnabled(b.Enabled);
    g.Place(b.Name, box, 3);
  }
}

void AddRadioButtons(TGallery& g) {
  g.Row(u"Radio button", 20);
  struct {
    const char* Name;
    const char16_t* Caption;
    bool Checked;
    bool Enabled;
  } radios[] = {{"radio-off", u"Off", false, true},
                {"radio-on", u"On", true, true},
                {"radio-disabled", u"Disabled", true, false}};
  for (const auto& r : radios) {
    // A panel each: checking a radio button unchecks its siblings.
    TFramePanel* panel = NewFramePanel(g.Frame());
    auto* radio = static_cast<TStyledRadioButton*>(
        StyledRadioButtonCreator(panel->NewChildFrame(), r.Caption));
    radio->SetChecked(r.Checked);
    radio->SetEnabled(r.Enabled);
    panel->SetSize(radio->Width, std::max<std::int32_t>(radio->Height, 20));
    radio->SetPosition(0, (panel->Height - radio->Height) / 2);
    g.Place(r.Name, panel);
  }
}

void AddSpeedButtons(TGallery& g) {
  g.Row(u"Speed button", 27);
  const char* names[] = {"speed-flat",   "speed-hot",      "speed-down",
                         "speed-raised", "speed-disabled", "speed-drop"};
  const char16_t* captions[] = {u"Flat", u"Hot", u"Down", u"Raised", u"Off", u"Drop"};
  for (int i = 0; i < 6; ++i) {
    auto* b = static_cast<TStyledSpeedButton*>(StyledSpeedButtonCreator(g.Frame(), captions[i]));
    b->AutoWidth = true;
    switch (i) {
      case 1:
        b->Hot = true;
        b->Restyle();
        break;
      case 2:
        b->SetDown(true);
        break;
      case 3:
        b->SetFlat(false);
        break;
      case 4:
        b->SetFlat(false);
        b->SetEnabled(false);
        break;
      case 5:
        b->SetFlat(false);
        b->HasDropDown = true;
        break;
    }
    b->LayoutChanged();
    g.Place(names[i], b);
  }
}

void AddScrollBars(TGallery& g) {
  g.Row(u"Scroll bar", 60);
  struct {
    const char* Name;
    std::uint8_t Kind;
    std::int32_t W, H;
    bool Enabled;
  } bars[] = {{"scroll-horizontal", 1, 200, 16, true},
              {"scroll-vertical", 0, 16, 60, true},
              {"scroll-disabled", 1, 200, 16, false}};
  for (const auto& b : bars) {
    TFrameScrollBar* bar = StyledScrollBarCreator(g.Frame(), b.Kind, u"");
    bar->SetSize(b.W, b.H);
    bar->SetParams(0.5f, 0.25f, false);
    bar->SetEnabled(b.Enabled);
    g.Place(b.Name, bar);
  }
}

void AddEdits(TGallery& g) {
  g.Row(u"Edit box", 24);
  struct {
    const char* Name;
    const char16_t* Text;
    bool Enabled;
  } edits[] = {{"edit-def", g.EditText.c_str(), true}, {"edit-disabled", u"Disabled", false}};
  for (const auto& e : edits) {
    auto* edit = new TFrameEdit(g.Frame());
    edit->SetText(e.Text);
    edit->SetSize(140, edit->Height);
    edit->SetEnabled(e.Enabled);
    g.Place(e.Name, edit);
    if (!g.Edit) g.Edit = edit;
  }
}

void AddLists(TGallery& g) {
  g.Row(u"List, list box", 90);
  auto* list = new TFrameList(g.Frame());
  list->BeginUpdate();
  list->AddItem(u"First item");
  list->AddItem(u"Selected item")->SetSelected(true);
  list->InsertDivider(list->Count(), 7);
  list->AddItem(u"Disabled item")->SetEnabled(false);
  list->AddItem(u"Last item");
  list->EndUpdate();
  list->SetSize(160, 90);
  g.Place("list", list);
  // A list box longer than its view brings its scroll bar.
  auto* box = new TFrameListBox(g.Frame());
  if (TFrameList* items = box->List()) {
    items->BeginUpdate();
    for (int i = 1; i <= 20; ++i)
      items->AddItem(u"Line " + std::u16string(1, u'0' + i / 10) +
                     std::u16string(1, u'0' + i % 10));
    items->EndUpdate();
  }
  box->FitList();
  box->SetSize(160, 90);
  g.Place("listbox", box);
}

TThemedTabControl* NewTabs(TGallery& g, std::int32_t width, std::int32_t height,
                           std::initializer_list<const char16_t*> captions) {
  auto* tabs = static_cast<TThemedTabControl*>(ThemedTabControlCreator(g.Frame()));
  tabs->SetSize(width, height);
  for (const char16_t* caption : captions)
    if (TFramePage* page = tabs->AddPage())
      static_cast<TFrameCaption*>(page->TabCaption())->SetText(caption);
  return tabs;
}

void AddTabControls(TGallery& g) {
  g.Row(u"Tab control", 90);
  TThemedTabControl* fit = NewTabs(g, 220, 90, {u"General", u"Slides", u"Music"});
  fit->SelectPage(fit->Pages[1]);
  TFrameCaption* note = NewFrameCaption(fit->Pages[1]->NewChildFrame(), u"The second page");
  note->SetText(u"The second page");
  note->SetLayoutMode(caLeft);
  note->SetBoundsRect({4, 4, 150, 24});
  g.Place("tabs-fit", fit);
  TThemedTabControl* scroll = NewTabs(g, 150, 90, {u"First", u"Second", u"Third", u"Fourth"});
  scroll->SelectPage(scroll->Pages[0]);
  g.Place("tabs-arrows", scroll);
  TThemedTabControl* stretched = NewTabs(g, 160, 90, {u"One tab", u"Another", u"Last one"});
  stretched->SetLayoutMode(tlStretched);
  stretched->SelectPage(stretched->Pages[2]);
  g.Place("tabs-stretched", stretched);
}

using TSection = void (*)(TGallery& gallery);
// One function per control kind, top to bottom.
const TSection Sections[] = {AddButtons,    AddCheckBoxes, AddRadioButtons, AddSpeedButtons,
                             AddScrollBars, AddEdits,      AddTabControls,  AddLists};

// The form's contents: the dialog fill under the gallery.
class TGalleryPage : public TFormComponent {
 public:
  TGalleryPage(TFrameControl* parent, TGallery* gallery)
      : TFormComponent(parent), Gallery(gallery) {}
  TGallery* Gallery;

  void Paint(TDrawSurfaceEx* surface) override {
    if (TControlStyles* styles = GetStyles())
      surface->FillRect({0, 0, Width, Height}, ColorToFColorA(styles->DialogFill));
  }
  void Build() override {
    Gallery->Page = this;
    for (TSection section : Sections) section(*Gallery);
  }
};

// ---------------------------------------------------------------- running

struct TOptions {
  bool Dark = false;
  std::string EditText = "Some text";
  std::string Png;
  double Seconds = 0;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dark") {
      options.Dark = true;
    } else if (arg == "--edit-text" && i + 1 < argc) {
      options.EditText = argv[++i];
    } else if (arg == "--png" && i + 1 < argc) {
      options.Png = argv[++i];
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
      if (!FWake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return FDone; })) {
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

// The software drawer's back buffer as RGB rows.
bool WritePng(TDrawFrameForm* form, std::int32_t width, std::int32_t height,
              const std::string& path) {
  TDevDrawSurface* surface = form->Surface.Get();
  auto* drawer = surface ? dynamic_cast<TSysDevDrawer*>(surface->Drawer.Get()) : nullptr;
  if (!drawer || !drawer->BackBuffer) return false;
  // Paint the whole client area now, whatever the window system has asked for.
  surface->PaintRect({0, 0, width, height});
  TSysBitmap* back = drawer->BackBuffer.Get();
  width = std::min(width, back->Width);
  height = std::min(height, back->Height);
  if (width <= 0 || height <= 0) return false;
  const bool bgr = back->PixelFormat != PixelFormatR8G8B8;
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = back->ScanLines[y];
    for (std::int32_t x = 0; x < width; ++x) {
      // "R8G8B8" keeps blue in the lowest byte.
      const std::uint8_t* p = row + x * 3;
      std::uint8_t* out = &rgb[(std::size_t(y) * width + x) * 3];
      out[0] = bgr ? p[0] : p[2];
      out[1] = p[1];
      out[2] = bgr ? p[2] : p[0];
    }
  }
  std::ofstream file(path, std::ios::binary);
  const std::string png = kyvtools::EncodePng(width, height, 3, rgb);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file);
}

void PrintRect(const std::string& name, TFrameControl* control) {
  const TPoint screen = TFrameControl::ClientToDevice(control, 0, 0);
  Say("control " + name + " " + std::to_string(screen.x) + " " + std::to_string(screen.y) + " " +
      std::to_string(screen.x + control->Width) + " " + std::to_string(screen.y + control->Height));
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kyvgallery [--dark] [--edit-text TEXT] [--png FILE] [--seconds N]\n");
    return 2;
  }
  StartControlsUnits();
  CreateApplicationHook();
  if (!WinApp) {
    std::fprintf(stderr, "kyvgallery: no application object\n");
    return 1;
  }
  const bool oneFrame = !options.Png.empty() || win::WindowLayerHeadless();
  if (options.Png.empty()) options.Png = "kyvgallery.png";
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
  int result = 0;
  {
    CurrentStyleSet = options.Dark ? 1 : 0;
    TGallery gallery;
    gallery.EditText = UTF8ToUTF16(options.EditText);
    TRef<TFormServices> services = CreateFrameForm(1, false);
    auto* drawn = dynamic_cast<TDrawFormServices*>(services.Get());
    if (!drawn || !drawn->Form || !services->Root) {
      std::fprintf(stderr, "kyvgallery: the form services made no drawn form\n");
      return 1;
    }
    // Held until the end of the run: a close by the window system (its close button, Alt+F4,
    // an end signal) frees the main form before the run loop returns.
    const TRef<TDrawFrameForm> form = drawn->Form;
    services->SetCaption(u"KyvGallery");
    services->SetWindowRect({60, 60, 60 + 760, 60 + 520});
    services->OnCloseQuery = {[](void*, TFormServices*) {
                                Quit("close");
                                return true;
                              },
                              nullptr};
    form->OnKey = [route = form->OnKey](TKeyboardData* key) {
      if (route) route(key);
      if (key->State == ksDown && key->Key == 27) Quit("escape");
    };
    // The frame is read back from the software drawer's buffer.
    if (oneFrame) services->SetState(fsDirect3DDrawer, false);
    TFormComponent::Create<TGalleryPage>(services->Root, true, true, false, &gallery);
    services->Show();
    form->BeginUpdate(1);
    form->EndUpdate();
    const TPoint origin = form->ClientToScreen(TPoint{0, 0});
    Say("window " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
        std::to_string(services->Root->Width) + " " + std::to_string(services->Root->Height));
    for (const auto& [name, control] : gallery.Named) PrintRect(name, control);
    Say("ready");
    // Every move of the caret repaints the edit: its selection is told as the form paints.
    form->UpdateHooks.push_back([&gallery, told = std::string()](TRect&) mutable {
      TFrameEditText* text = gallery.Edit ? gallery.Edit->EditText : nullptr;
      if (!text || !text->Focused) return false;
      const std::int32_t x = gallery.Edit->Layout.TextRect.left + text->CaretX;
      const std::string line = "caret " + std::to_string(text->Caret) + " anchor " +
                               std::to_string(text->Anchor) + " x " + std::to_string(x);
      if (line != told) Say(told = line);
      return false;
    });
    if (oneFrame) {
      if (WritePng(form.Get(), services->Root->Width, services->Root->Height, options.Png)) {
        Say("png " + options.Png);
      } else {
        std::fprintf(stderr, "kyvgallery: the picture could not be written to %s\n",
                     options.Png.c_str());
        result = 1;
      }
    } else {
      // The limit's thread is joined at the end of this block, before the form goes.
      TTimeLimit limit(options.Seconds);
      WinApp->Run();
    }
    services->SetState(fsVisible, false);
    form->UpdateHooks.clear();
    gallery.Named.clear();
    gallery.Edit = nullptr;
  }
  QuitHandler = nullptr;
  if (!WinApp->Finalized()) WinApp->Finalize();
  WinApp->Free();
  // Closed by an end signal, the gallery ends by that signal, as the player does.
  if (win::EndSignalArrived()) win::EndProcess(result);
  return result;
}
