// A style sheet as it would lie beside the program: read for the light and the dark set, every
// state of every section asked unscaled, at 1 and at 1.5 and its box rendered small, the form
// palette read, and the icons rendered small. Then every styled control is made on a headless
// drawn form that answers this sheet, sized, and painted once, so that a sheet's sizes, margins,
// colours and icons reach the controls that read them.
#include <mutex>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameDialogForm.h"
#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/edits/qxFrameEdit.h"
#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListBox.h"
#include "controls/options/qxFrameOptionsList.h"
#include "controls/options/qxFrameOptionsProps.h"
#include "controls/popups/qxFrameComboBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "controls/styled/qxFrameScrollBox.h"
#include "controls/styled/qxStyledButton.h"
#include "controls/styled/qxStyledCheckBox.h"
#include "controls/styled/qxStyledRadioButton.h"
#include "controls/styled/qxStyledScrollBar.h"
#include "controls/styled/qxStyledSpeedButton.h"
#include "controls/styled/qxThemedTabControl.h"
#include "core/containers/qxStrings.h"
#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"
#include "image/store/qxImage.h"
#include "ui/app/winApplication.h"
#include "ui/drawn/qxDrawForm.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

// fontconfig's own losses on the first match of the sheet's font names are suppressed for every
// target in FuzzEntry.cpp.

namespace {

using namespace kyv;

TFormServices* KeptForm = nullptr;  // reachable for the whole run

constexpr std::int32_t FormWidth = 640, FormHeight = 420;

// Places the controls in rows over the form so that each one is painted.
struct TPlacer {
  std::int32_t X = 4, Y = 4, RowHeight = 0;
  void Place(TFrameControl* control, std::int32_t width, std::int32_t height) {
    if (!control) return;
    control->SetSize(width, height);
    if (X + control->Width > FormWidth) {
      X = 4;
      Y += RowHeight + 4;
      RowHeight = 0;
    }
    control->SetPosition(X, Y);
    X += std::max<std::int32_t>(control->Width, 1) + 4;
    RowHeight = std::max(RowHeight, control->Height);
  }
};

void BuildButtons(TFrameControl* root, TPlacer& at) {
  for (int i = 0; i < 3; ++i) {
    TFrameButton* b = StyledButtonCreator(root->NewChildFrame(), u"Button");
    auto* styled = dynamic_cast<TStyledButton*>(b);
    if (styled) styled->SetWidthSizing(static_cast<std::uint8_t>(3 + i));
    if (i == 1 && styled) styled->SetDown(true);
    if (i == 2) b->SetEnabled(false);
    at.Place(b, b->Width, b->Height);
  }
  auto* check =
      static_cast<TStyledCheckBox*>(StyledCheckBoxCreator(root->NewChildFrame(), u"Check"));
  check->AllowGrayed = true;
  check->SetState(cbGrayed);
  at.Place(check, check->Width, check->Height);
  auto* panel = NewFramePanel(root->NewChildFrame());
  auto* radio = StyledRadioButtonCreator(panel->NewChildFrame(), u"Radio");
  radio->SetChecked(true);
  at.Place(panel, radio->Width + 2, radio->Height + 2);
  for (int i = 0; i < 2; ++i) {
    auto* speed =
        static_cast<TStyledSpeedButton*>(StyledSpeedButtonCreator(root->NewChildFrame(), u"Speed"));
    speed->AutoWidth = true;
    speed->SetFlat(i == 0);
    speed->HasDropDown = i == 1;
    speed->LayoutChanged();
    at.Place(speed, speed->Width, speed->Height);
  }
  // A push button turned into a drop-down choice, with the sheet's arrow.
  TFrameButton* combo = StyledButtonCreator(root->NewChildFrame(), u"One");
  if (TComboHelper* helper = GetComboHelper(root, combo, true)) {
    helper->Entries->Add(u"One");
    helper->Entries->Add(u"-");
    helper->Entries->Add(u"Two");
    helper->Step(combo, 1);
  }
  at.Place(combo, 120, combo->Height);
}

void BuildScrolling(TFrameControl* root, TPlacer& at) {
  for (std::uint8_t kind = 0; kind < 2; ++kind) {
    TFrameScrollBar* bar = StyledScrollBarCreator(root->NewChildFrame(), kind, u"");
    bar->SetParams(0.5f, 0.25f, false);
    at.Place(bar, kind ? 160 : 16, kind ? 16 : 80);
  }
  auto* box = new TFrameScrollBox(root->NewChildFrame());
  at.Place(box, 100, 80);
  auto* content = new TFrameControl(box->NewChildFrame());
  content->SetSize(101, 200);
  box->Layout();

  auto* list = new TFrameList(root->NewChildFrame());
  list->BeginUpdate();
  list->AddItem(u"First")->SetSelected(true);
  list->InsertDivider(list->Count(), 7);
  list->AddItem(u"Disabled")->SetEnabled(false);
  list->EndUpdate();
  at.Place(list, 120, 80);
  auto* listBox = new TFrameListBox(root->NewChildFrame());
  if (TFrameList* items = listBox->List()) {
    items->BeginUpdate();
    for (int i = 0; i < 12; ++i) items->AddItem(u"Line");
    items->EndUpdate();
  }
  listBox->FitList();
  at.Place(listBox, 120, 80);
}

void BuildPagesAndEdits(TFrameControl* root, TPlacer& at) {
  auto* tabs = static_cast<TThemedTabControl*>(ThemedTabControlCreator(root->NewChildFrame()));
  for (const char16_t* caption : {u"General", u"Slides", u"Music", u"More"})
    if (TFramePage* page = tabs->AddPage())
      static_cast<TFrameCaption*>(page->TabCaption())->SetText(caption);
  at.Place(tabs, 150, 80);
  if (!tabs->Pages.empty()) tabs->SelectPage(tabs->Pages.back());

  auto* edit = new TFrameEdit(root->NewChildFrame());
  edit->SetText(u"Text");
  at.Place(edit, 120, edit->Height);
  edit->SetFocus();

  auto* options = TFormComponent::Create<TFrameOptionsList>(root, false, true, false);
  const std::u16string prompt = u"Value";
  options->LastLine()->AddCell(NewCaptionCell, &prompt);
  options->AddLine(0)->AddCell(NewEditCell);
  at.Place(options, 200, 80);
  options->Relayout(0);
}

void BuildDialogs(TFrameControl* root, TPlacer& at) {
  auto* dialog = TFormComponent::Create<TFrameDialogForm>(root, false, true, false);
  dialog->ButtonsPanel()->AddButton(u"OK", DialogOkId, nullptr);
  dialog->ButtonsPanel()->AddButton(u"Cancel", DialogCancelId, nullptr);
  at.Place(dialog, 260, 80);
  dialog->Layout();

  auto* box = TFormComponent::Create<TFrameMessageBox>(root, false, true, false);
  box->AddText(u"A message\r\nover two lines", u"\n", MessageBoxMaxTextWidth);
  box->AddButton(u"Yes");
  box->AddButton(u"No");
  box->Layout();
  at.Place(box, box->Width, box->Height);
}

// Every styled control on a headless drawn form that answers the sheet, painted once.
void BuildControls(TStylesStore* store) {
  TRef<TFormServices> services = CreateFrameForm(1, false);
  auto* drawn = dynamic_cast<TDrawFormServices*>(services.Get());
  if (!drawn || !drawn->Form || !drawn->Form->Root) return;
  TServiceForm* form = drawn->Form.Get();
  services->IsMainForm = 0;
  services->SetState(fsDirect3DDrawer, false);
  TRootControl* root = form->Root.Get();
  if (root->Frame && root->Frame->Device)
    root->Styles = MakeRef<TControlStyles>(store, *root->Frame->Device);
  services->SetClientSize(FormWidth, FormHeight);
  services->Show();
  form->BeginUpdate(1);
  TPlacer at;
  BuildButtons(root, at);
  BuildScrolling(root, at);
  BuildPagesAndEdits(root, at);
  BuildDialogs(root, at);
  form->EndUpdate();
  if (TDevDrawSurface* surface = form->Surface.Get())
    surface->PaintRect({0, 0, FormWidth, FormHeight});
  services->SetState(fsVisible, false);
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  static std::once_flag started;
  std::call_once(started, [] {
    StartControlsUnits();
    CreateApplicationHook();
    // One form stays open for the run (the program would end with its last drawn form); it is
    // never released, since the window layer's thread queue is gone by the time statics go.
    KeptForm = CreateFrameForm(0, false).Detach();
  });
  fuzz::Read([&] {
    for (std::int32_t set = 0; set < StyleSetCount; ++set) {
      TRef<TStylesStore> store =
          TStylesStore::Create(fuzz::StreamOf(data, size).Get(), StyleSchemeName(set));
      if (!store) continue;
      for (float scale : {0.0f, 1.0f, 1.5f}) {
        (void)MakeRef<TColorStyles>(store.Get(), scale);
        const TSectionList* sections = store->Ini->Sections();
        for (std::int32_t s = 0; s < TObjectList::Count(sections); ++s) {
          TIniSection* section = sections->GetSection(s);
          for (std::int32_t i = 0; i < section->Count(); ++i) {
            const TIniItem* item = section->Item(i);
            if (item->Name().Length() == 0) continue;
            std::u16string name = TIniItem::GetName(item);
            TStyleState* state = store->FindState(TIniItem::GetName(section), name, scale);
            if (state->Generator) {
              TRef<TStageView> view = state->GetView(7, 5);
              (void)TStageView::HitTest(view.Get(), 3, 2);
            }
            (void)store->FindItem(TIniItem::GetName(section))->GetState(name, scale);
          }
        }
      }
      TIniSection* icons = store->Ini->FindSection(u"icons");
      for (TIniObject* icon = TIniList::FirstObject(icons); icon; icon = icons->NextObject(icon))
        for (std::int32_t rotation = 0; rotation < 2; ++rotation)
          (void)store->ReadIcon(TIniItem::GetName(icon), 9, 7, rotation, 0xFF000000);
      BuildControls(store.Get());
    }
  });
}
