/*
 * Runs the open, save and folder dialogs with a scripted chooser in place of a user. The tests
 * check both what comes back in the dialog objects and the request that went down to the window
 * layer: owner, options, start folder and filters. The fixture points the script at its own
 * chooser during set-up, and tests fill in the paths it answers with. Requests collect in a queue
 * shared by all dialogs, so a test that inspects one takes it before the next run it wants to
 * inspect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../AppFixture.h"
#include "../frames/FrameProbes.h"
#include "core/os/kvFileUtils.h"
#include "platform/window/WinFileDialog.h"
#include "ui/app/winApplication.h"
#include "ui/dialogs/qxFrameDialogs.h"
#include "ui/dialogs/winDialogs.h"
#include "ui/dialogs/winFrameDialogs.h"
#include "ui/services/qxFormServices.h"

using namespace kyv;

namespace {

// Form services with a window of their own and nothing else.
class TWindowedServices : public TFormServices {
 public:
  explicit TWindowedServices(win::HWND window) : TFormServices(0), Window(window) {}
  win::HWND Window;
  // The answer the owner checks depend on; the handle is only stored and compared here, so a
  // made-up value will do.
  win::HWND__* WindowHandle() override { return Window; }
  void GetCaption(std::u16string&) override {}
  void SetCaption(const std::u16string&) override {}
  bool GetState(std::int32_t) override { return false; }
  void SetState(std::int32_t, bool) override {}
  void GetWindowRect(TRect&) override {}
  void SetWindowRect(const TRect&) override {}
  bool FormRequest(std::intptr_t, std::intptr_t, std::intptr_t) override { return false; }
  std::int32_t RunModal(TFormServices*) override { return 0; }
  void EndModal(std::int32_t) override {}
};

// The scripted user: answers with Paths (nothing: cancels) and notes what it saw meanwhile.
struct TChooser {
  std::vector<std::u16string> Paths;
  // Stays at -1 if the chooser was never asked, which no real loop depth could be mistaken for.
  std::int32_t ModalDepthSeen = -1;
  std::u16string MoveTo;  // a current folder the chooser leaves behind

  static bool Answer(void* data, const win::FileDialogRequest&,
                     std::vector<std::u16string>& paths) {
    // The pointer registered with the script in SetUp comes back here.
    auto* self = static_cast<TChooser*>(data);
    self->ModalDepthSeen = ModalLoopCount;
    if (!self->MoveTo.empty()) SetCurrentFolder(self->MoveTo);
    paths = self->Paths;
    // No paths means a cancel, so clearing Paths turns the next run into one.
    return !paths.empty();
  }
};

class FileDialogsTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The script keeps the address of a fixture member, so BeforeFinalize has to take it out
    // before the fixture goes.
    win::SetFileDialogScript(&TChooser::Answer, &Chooser);
    // Drops requests left from before, so that OnlyRequest counts this test's alone.
    win::TakeFileDialogRequests();
  }
  void BeforeFinalize() override {
    win::SetFileDialogScript(nullptr, nullptr);
    win::TakeFileDialogRequests();
  }
  // Takes the queue and so empties it, which lets a test call this once after each run. With no
  // request the check fails, but the test goes on with a default one instead of reading the front
  // of an empty list.
  win::FileDialogRequest OnlyRequest() {
    auto requests = win::TakeFileDialogRequests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? win::FileDialogRequest{} : requests.front();
  }
  TChooser Chooser;
  win::HWND FormWindow = reinterpret_cast<win::HWND>(0x1234);
};

TEST_F(FileDialogsTest, ThreeChosenFilesGiveThreeFullPathsAndTheFirstAsFileName) {
  auto services = MakeRef<TWindowedServices>(FormWindow);
  TRef<TFrameFormOpenDialog> dialog =
      TRef<TFrameFormOpenDialog>::Adopt(NewFrameFormOpenDialog(services.Get()));
  ASSERT_TRUE(dialog);
  // For the open dialog this flag shows up below as Multiple and FOS_ALLOWMULTISELECT; for the
  // save dialog the same value asks for the overwrite prompt.
  dialog->Flags = 1;
  dialog->FileName = u"Z:\\shows\\old.kyv";
  // Names and pattern lists alternate between the bars. The semicolon splits a list and the blank
  // after it is dropped, so the first entry yields "*.jpg" and "*.png".
  dialog->Filter = u"Pictures|*.jpg; *.png|All files|*.*";
  dialog->FilterIndex = 2;
  // The blank in the last name shows that a path is not split at spaces.
  Chooser.Paths = {u"Z:\\pics\\a.jpg", u"Z:\\pics\\b.jpg", u"Z:\\pics\\c d.png"};

  ASSERT_TRUE(dialog->ExecuteSingle());
  ASSERT_EQ(dialog->Files->GetCount(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(dialog->Files->Get(i), Chooser.Paths[static_cast<std::size_t>(i)]);
  EXPECT_EQ(dialog->FileName, u"Z:\\pics\\a.jpg");
  // One modal loop was counted while the chooser ran, and none is left once the dialog has
  // returned.
  EXPECT_EQ(Chooser.ModalDepthSeen, 1);
  EXPECT_EQ(ModalLoopCount, 0);

  const win::FileDialogRequest request = OnlyRequest();
  EXPECT_FALSE(request.Save);
  EXPECT_TRUE(request.Multiple);
  EXPECT_FALSE(request.Folder);
  EXPECT_EQ(request.Owner, FormWindow);
  EXPECT_EQ(request.Options, win::FOS_NOCHANGEDIR | win::FOS_ALLOWMULTISELECT);
  // No initial folder: the proposed name's folder, and its name part proposed.
  EXPECT_EQ(request.StartFolder, u"Z:\\shows\\");
  EXPECT_EQ(request.FileName, u"old.kyv");
  ASSERT_EQ(request.Filters.size(), 2u);
  EXPECT_EQ(request.Filters[0].Name, u"Pictures");
  EXPECT_EQ(request.Filters[0].Patterns, (std::vector<std::u16string>{u"*.jpg", u"*.png"}));
  EXPECT_EQ(request.Filters[1].Patterns, (std::vector<std::u16string>{u"*.*"}));
  // The index counts from one, so 2 means "All files", which is Filters[1].
  EXPECT_EQ(request.FilterIndex, 2u);
}

TEST_F(FileDialogsTest, CancelledDialogsKeepWhatTheCallerHad) {
  auto services = MakeRef<TWindowedServices>(FormWindow);
  auto folder = TRef<TFrameFormFolderDialog>::Adopt(NewFrameFormFolderDialog(services.Get()));
  folder->Folder = u"Z:\\keep\\me";
  // Paths is still empty here, so this run and the save run below are cancelled.
  EXPECT_FALSE(folder->Execute(nullptr));
  EXPECT_EQ(folder->Folder, u"Z:\\keep\\me");
  win::FileDialogRequest request = OnlyRequest();
  EXPECT_TRUE(request.Folder);
  EXPECT_EQ(request.StartFolder, u"Z:\\keep\\me");
  EXPECT_EQ(request.Options, win::FOS_PICKFOLDERS);

  auto save = TRef<TFrameFormSaveDialog>::Adopt(NewFrameFormSaveDialog(services.Get()));
  save->FileName = u"Z:\\out\\show.kyv";
  EXPECT_FALSE(save->Execute(nullptr));
  EXPECT_EQ(save->FileName, u"Z:\\out\\show.kyv");
  OnlyRequest();

  // A cancelled open run leaves no names from an earlier one.
  auto open = TRef<TFrameFormOpenDialog>::Adopt(NewFrameFormOpenDialog(services.Get()));
  Chooser.Paths = {u"Z:\\a.kyv"};
  ASSERT_TRUE(open->ExecuteSingle());
  Chooser.Paths.clear();
  EXPECT_FALSE(open->ExecuteSingle());
  EXPECT_FALSE(open->Unavailable);  // the user was asked
  EXPECT_EQ(open->Files->GetCount(), 0);
  // The first run had set this to "Z:\a.kyv". The open dialog clears it on a cancel, whereas the
  // save dialog above keeps its name.
  EXPECT_EQ(open->FileName, u"");
  EXPECT_EQ(ModalLoopCount, 0);
  // Without a chooser nobody was asked, which is no cancel.
  win::SetFileDialogScript(nullptr, nullptr);
  EXPECT_FALSE(open->ExecuteSingle());
  // Both outcomes return false; only Unavailable tells a missing chooser from a user who
  // cancelled.
  EXPECT_TRUE(open->Unavailable);
}

TEST_F(FileDialogsTest, ChosenFolderAndSavedNameComeBack) {
  auto folder = TRef<TFrameFormFolderDialog>::Adopt(NewFrameFormFolderDialog(nullptr));
  folder->Folder = u"Z:\\old";
  Chooser.Paths = {u"Z:\\new folder"};
  ASSERT_TRUE(folder->Execute(nullptr));
  EXPECT_EQ(folder->Folder, u"Z:\\new folder");
  // No services and no control: the application's window owns it.
  EXPECT_EQ(OnlyRequest().Owner, App->Handle());

  struct Case {
    std::int32_t Flags;
    win::DWORD Options;
  };
  // A new dialog for each case, so no flag or name carries over from the one before.
  for (const Case& c : {Case{0, 0}, Case{1, win::FOS_OVERWRITEPROMPT}}) {
    auto save = TRef<TFrameFormSaveDialog>::Adopt(NewFrameFormSaveDialog(nullptr));
    save->Flags = c.Flags;
    save->DefaultExt = u"kyv";
    save->InitialDir = u"Z:\\shows";
    Chooser.Paths = {u"Z:\\shows\\new.kyv"};
    ASSERT_TRUE(save->Execute(nullptr));
    EXPECT_EQ(save->FileName, u"Z:\\shows\\new.kyv");
    const win::FileDialogRequest request = OnlyRequest();
    EXPECT_TRUE(request.Save);
    EXPECT_EQ(request.Options, c.Options) << "flags " << c.Flags;
    EXPECT_EQ(request.DefaultExtension, u"kyv");
    // The initial folder goes through as written, while a folder cut from a proposed name keeps
    // its trailing backslash, as in "Z:\shows\" above.
    EXPECT_EQ(request.StartFolder, u"Z:\\shows");
  }
}

TEST_F(FileDialogsTest, NativeDialogDefaultsAndTheCurrentFolderSurvive) {
  auto dialog = MakeRef<TOpenDialog>();
  EXPECT_EQ(dialog->Options, 0x40004);
  EXPECT_EQ(dialog->OwnerWindow, App->Handle());

  // A chooser that changes the current folder does not change ours.
  const std::u16string before = GetCurrentFolder(true);
  // The chooser moves to this folder before it answers, so the old one is current again only if
  // the dialog puts it back.
  Chooser.MoveTo = u"Z:\\";
  Chooser.Paths = {u"Z:\\x.jpg", u"Z:\\y.jpg"};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(GetCurrentFolder(true), before);
  // Without multiple selection only one name counts.
  EXPECT_EQ(dialog->Files->GetCount(), 1);
  EXPECT_EQ(dialog->FileName, u"Z:\\x.jpg");
  OnlyRequest();

  // Headless without a script there is no chooser: false, nothing listed, the name kept.
  win::SetFileDialogScript(nullptr, nullptr);
  dialog->FileName = u"Z:\\kept.jpg";
  EXPECT_FALSE(dialog->Execute());
  EXPECT_TRUE(dialog->Unavailable);
  // The earlier run had left one name in the list, so zero shows that even a run without a chooser
  // empties it.
  EXPECT_EQ(dialog->Files->GetCount(), 0);
  EXPECT_EQ(dialog->FileName, u"Z:\\kept.jpg");
  EXPECT_EQ(ModalLoopCount, 0);
}

TEST_F(FileDialogsTest, WithoutServicesTheControlsFormOwnsTheDialog) {
  kyvtest::ProbeTree tree;
  auto services = MakeRef<TWindowedServices>(FormWindow);
  // Ties the services to the tree, which is how the child control's form, and through it the
  // window, can be found.
  services->SetRoot(tree.Root.Get());
  kyvtest::Probe* child = tree.Add(tree.Root.Get(), "child", {0, 0, 10, 10});
  EXPECT_EQ(OwnerWindowOf(nullptr, child), FormWindow);
  auto open = TRef<TFrameFormOpenDialog>::Adopt(NewFrameFormOpenDialog(nullptr));
  Chooser.Paths = {u"Z:\\x.kyv"};
  ASSERT_TRUE(open->Execute(child));
  EXPECT_EQ(OnlyRequest().Owner, FormWindow);
  // Services given at creation win over the control's form.
  auto other = MakeRef<TWindowedServices>(reinterpret_cast<win::HWND>(0x5678));
  EXPECT_EQ(OwnerWindowOf(other.Get(), child), reinterpret_cast<win::HWND>(0x5678));
  // Unties the services from the root before the tree and its controls are destroyed.
  services->SetRoot(nullptr);
}

TEST(FileDialogOptions, MapToTheDialogObjectFlags) {
  // These three have no counterpart among the dialog object's flags and add nothing to the result.
  EXPECT_EQ(FileDialogOptionFlags(ofHideReadOnly | ofEnableSizing | ofReadOnly), 0u);
  EXPECT_EQ(FileDialogOptionFlags(ofExtensionDifferent), win::FOS_STRICTFILETYPES);
  // Combined options are mapped one by one and joined, so each must appear in the result.
  EXPECT_EQ(FileDialogOptionFlags(ofFileMustExist | ofForceShowHidden),
            win::FOS_FILEMUSTEXIST | win::FOS_FORCESHOWHIDDEN);
  EXPECT_EQ(FileDialogOptionFlags(ofDontAddToRecent | ofNoDereferenceLinks),
            win::FOS_DONTADDTORECENT | win::FOS_NODEREFERENCELINKS);
}

}  // namespace
