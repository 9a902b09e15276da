// Probes of the file and folder dialogs with a scripted chooser: the option table, what a run
// asks the chooser (filters, start folder, proposed name, several files, folders), what the
// descriptions of drawn forms keep after a choice and after a cancel, and the reading of the
// choosers' answers, which are outside data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/window/WinFileDialog.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/winApplication.h"
#include "ui/dialogs/qxFrameDialogs.h"
#include "ui/dialogs/winDialogs.h"
#include "ui/dialogs/winFrameDialogs.h"
#include "ui/services/qxFormServices.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// Drives the file dialogs with a scripted function in place of a real chooser and checks both
// directions: what each dialog asks for and what it keeps from the answer. The fixture installs
// the script, the window layer records a request per run, and taking the requests empties that
// record, so each check must follow exactly one run. Other tests need no dialog and check the
// option table, the reading of URIs and zenity output, and zenity's arguments. The last ones use
// scripts that throw or change the current folder, to see that process state is restored.
TEST(FileDialogOptionsProbe, EveryOptionMapsAsTheTableSays) {
  struct Case {
    std::int32_t Option;
    win::DWORD Flag;
  } const cases[] = {
      {ofReadOnly, 0},
      {ofOverwritePrompt, win::FOS_OVERWRITEPROMPT},
      {ofHideReadOnly, 0},
      {ofNoChangeDir, win::FOS_NOCHANGEDIR},
      {ofShowHelp, 0},
      {ofNoValidate, win::FOS_NOVALIDATE},
      {ofAllowMultiSelect, win::FOS_ALLOWMULTISELECT},
      {ofExtensionDifferent, win::FOS_STRICTFILETYPES},
      {ofPathMustExist, win::FOS_PATHMUSTEXIST},
      {ofFileMustExist, win::FOS_FILEMUSTEXIST},
      {ofCreatePrompt, win::FOS_CREATEPROMPT},
      {ofShareAware, win::FOS_SHAREAWARE},
      {ofNoReadOnlyReturn, win::FOS_NOREADONLYRETURN},
      {ofNoTestFileCreate, win::FOS_NOTESTFILECREATE},
      {ofNoNetworkButton, 0},
      {ofNoLongNames, 0},
      {ofNoDereferenceLinks, win::FOS_NODEREFERENCELINKS},
      {ofEnableIncludeNotify, 0},
      {ofEnableSizing, 0},
      {ofDontAddToRecent, win::FOS_DONTADDTORECENT},
      {ofForceShowHidden, win::FOS_FORCESHOWHIDDEN},
  };
  win::DWORD all = 0;
  std::int32_t allOptions = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is also the bit number, so the table's order matters: entry 6, ofAllowMultiSelect,
    // must be 1 << 6 = 64.
    EXPECT_EQ(cases[i].Option, std::int32_t(1) << i);
    EXPECT_EQ(FileDialogOptionFlags(cases[i].Option), cases[i].Flag) << "bit " << i;
    all |= cases[i].Flag;
    allOptions |= cases[i].Option;
  }
  // With all options set at once the result must be the plain union of the flags, so no option may
  // suppress another.
  EXPECT_EQ(FileDialogOptionFlags(allOptions), all);
  // The option values as the drawn forms' dialogs name them.
  EXPECT_EQ(ofNoChangeDir, 8);
  EXPECT_EQ(ofAllowMultiSelect, 64);
  EXPECT_EQ(ofEnableSizing, 262144);
  EXPECT_EQ(ofOverwritePrompt, 2);
}

// The scripted chooser: records nothing itself (the layer does), answers the paths or cancels.
struct Answer {
  // False makes the run a cancel, and Paths is then ignored.
  bool Choose = true;
  std::vector<std::u16string> Paths;
  int Calls = 0;
  // The data pointer is the Answer that was registered with the script. On a cancel the paths stay
  // untouched, and Calls counts both outcomes.
  static bool Run(void* data, const win::FileDialogRequest&, std::vector<std::u16string>& paths) {
    auto* self = static_cast<Answer*>(data);
    ++self->Calls;
    if (!self->Choose) return false;
    paths = self->Paths;
    return true;
  }
};

// Gives each test a scripted chooser and an empty request record. Tests set Script before they run
// a dialog.
class FileDialogProbe : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The layer keeps a pointer into this fixture, so BeforeFinalize takes the script out again
    // before the object goes away.
    win::SetFileDialogScript(&Answer::Run, &Script);
    // Discards requests left over from earlier runs, which would upset the count in OnlyRequest.
    win::TakeFileDialogRequests();
  }
  void BeforeFinalize() override { win::SetFileDialogScript(nullptr, nullptr); }
  // Takes the recorded requests and expects exactly one. If there is none, a default request is
  // returned, so the caller's checks fail without reading from an empty vector.
  win::FileDialogRequest OnlyRequest() {
    std::vector<win::FileDialogRequest> all = win::TakeFileDialogRequests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? win::FileDialogRequest{} : all.front();
  }
  // Hands the caller a reference that it must give up with Release. A failure is reported here,
  // but the pointer may then be null, so callers that go on test it themselves.
  static win::IFileDialog* Make(const win::GUID& clsid) {
    void* object = nullptr;
    const win::HRESULT hr =
        win::CoCreateInstance(clsid, nullptr, win::CLSCTX_INPROC_SERVER, clsid, &object);
    EXPECT_EQ(hr, 0);
    return static_cast<win::IFileDialog*>(object);
  }
  Answer Script;
};

TEST_F(FileDialogProbe, RunnerSendsFiltersFolderNameAndCollectsEveryChoice) {
  Script.Paths = {u"Z:\\home\\u\\pics\\a.png", u"Z:\\home\\u\\pics\\b.jpg",
                  u"Z:\\home\\u\\pics\\c d.png"};
  win::IFileDialog* dialog = Make(win::CLSID_FileOpenDialog);
  ASSERT_NE(dialog, nullptr);
  auto results = MakeRef<TStringList>();
  // An old entry that must be gone afterwards: the count of three below proves that the list is
  // replaced and not appended to.
  results->Add(u"stale");
  std::u16string fileName = u"Z:\\home\\u\\pics\\start.png";
  // The filter text alternates names and pattern lists, separated by bars. "Pictures|*.png;
  // *.jpg|All files|*.*" gives two filters, and the blank after the semicolon must not end up in
  // the second pattern.
  const bool ok = RunFileDialog(nullptr, dialog, ofAllowMultiSelect | ofFileMustExist, 0,
                                u"Pictures|*.png; *.jpg|All files|*.*", 2, true, u"Pick", u"png",
                                u"", results.Get(), fileName);
  dialog->Release();
  ASSERT_TRUE(ok);
  ASSERT_EQ(results->GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results->Get(i), Script.Paths[i]) << i;
  // With several choices the name becomes the first of them, while the list holds all.
  EXPECT_EQ(fileName, Script.Paths[0]);

  win::FileDialogRequest r = OnlyRequest();
  EXPECT_FALSE(r.Save);
  EXPECT_FALSE(r.Folder);
  EXPECT_TRUE(r.Multiple);
  // The first two flags come from the options; the preview flag comes from the separate true
  // argument, as no option in the table maps to it.
  EXPECT_EQ(r.Options,
            win::FOS_ALLOWMULTISELECT | win::FOS_FILEMUSTEXIST | win::FOS_FORCEPREVIEWPANEON);
  ASSERT_EQ(r.Filters.size(), 2u);
  EXPECT_EQ(r.Filters[0].Name, u"Pictures");
  EXPECT_EQ(r.Filters[0].Patterns, (std::vector<std::u16string>{u"*.png", u"*.jpg"}));
  EXPECT_EQ(r.Filters[1].Name, u"All files");
  EXPECT_EQ(r.Filters[1].Patterns, (std::vector<std::u16string>{u"*.*"}));
  EXPECT_EQ(r.FilterIndex, 2u);
  // No initial folder: the folder of the proposed name, and its name part proposed.
  EXPECT_EQ(r.StartFolder, u"Z:\\home\\u\\pics\\");
  // The proposed name is split after its last backslash, so the folder keeps its trailing one and
  // only "start.png" is left as the name.
  EXPECT_EQ(r.FileName, u"start.png");
  EXPECT_EQ(r.DefaultExtension, u"png");
  EXPECT_EQ(r.Title, u"Pick");
}

// A cancel and a null dialog both return false and empty the list, but the caller's file name
// survives a cancel.
TEST_F(FileDialogProbe, RunnerCancelAndMissingDialog) {
  Script.Choose = false;
  auto results = MakeRef<TStringList>();
  results->Add(u"stale");
  std::u16string fileName = u"Z:\\tmp\\keep.txt";
  win::IFileDialog* dialog = Make(win::CLSID_FileSaveDialog);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(RunFileDialog(nullptr, dialog, 0, 0, u"", 0, false, u"", u"", u"Z:\\tmp",
                             results.Get(), fileName));
  dialog->Release();
  // The list is emptied even though nothing was chosen, so a caller can't mistake old entries for
  // a result.
  EXPECT_EQ(results->GetCount(), 0);
  EXPECT_EQ(fileName, u"Z:\\tmp\\keep.txt");
  win::FileDialogRequest r = OnlyRequest();
  EXPECT_TRUE(r.Save);
  EXPECT_EQ(r.Options, 0u);
  EXPECT_TRUE(r.Filters.empty());
  EXPECT_EQ(r.StartFolder, u"Z:\\tmp");  // the initial folder wins over the name's
  EXPECT_EQ(r.FileName, u"keep.txt");

  results->Add(u"stale");
  EXPECT_FALSE(
      RunFileDialog(nullptr, nullptr, 0, 0, u"", 0, false, u"", u"", u"", results.Get(), fileName));
  EXPECT_EQ(results->GetCount(), 0);
  // Still one call, from the cancelled run above: without a dialog the chooser is not asked at
  // all.
  EXPECT_EQ(Script.Calls, 1);

  // Any other class is not registered.
  void* object = reinterpret_cast<void*>(1);
  // An arbitrary id that matches neither dialog class; creation must report an error for it.
  const win::GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_NE(win::CoCreateInstance(other, nullptr, win::CLSCTX_INPROC_SERVER, other, &object), 0);
}

TEST_F(FileDialogProbe, DrawnFormOpenDescriptionTakesEveryFile) {
  Script.Paths = {u"Z:\\d\\1.kyv", u"Z:\\d\\2.kyv", u"Z:\\d\\3.kyv"};
  auto open = MakeRef<TWinOpenDialog>(nullptr);
  // Bit 0 of Flags asks for several files. The no-change-folder flag is sent with and without it,
  // as both option checks show.
  open->Flags = 1;
  open->Filter = u"Shows|*.kyv";
  open->FilterIndex = 1;
  open->InitialDir = u"Z:\\d";
  ASSERT_TRUE(open->ExecuteSingle());
  ASSERT_EQ(open->Files->GetCount(), 3);
  EXPECT_EQ(open->Files->Get(2), u"Z:\\d\\3.kyv");
  EXPECT_EQ(open->FileName, u"Z:\\d\\1.kyv");
  win::FileDialogRequest r = OnlyRequest();
  EXPECT_TRUE(r.Multiple);
  EXPECT_EQ(r.Options, win::FOS_NOCHANGEDIR | win::FOS_ALLOWMULTISELECT);
  EXPECT_EQ(r.StartFolder, u"Z:\\d");
  EXPECT_EQ(r.FilterIndex, 1u);

  // Single choice without bit 0; a cancel leaves the list empty and the name empty.
  open->Flags = 0;
  Script.Choose = false;
  EXPECT_FALSE(open->ExecuteSingle());
  EXPECT_EQ(open->Files->GetCount(), 0);
  // The name held the first file of the earlier run, so the cancel really clears it. The save and
  // folder descriptions below keep their values instead.
  EXPECT_EQ(open->FileName, u"");
  r = OnlyRequest();
  EXPECT_FALSE(r.Multiple);
  EXPECT_EQ(r.Options, win::FOS_NOCHANGEDIR);
}

TEST_F(FileDialogProbe, DrawnFormSaveAsksBeforeOverwritingOnlyWithBit0) {
  // The same bit 0 means something else for saving: 0 sends no options at all, 1 sends the
  // overwrite prompt.
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    Script.Choose = true;
    Script.Paths = {u"Z:\\out\\slide.bmp"};
    auto save = MakeRef<TWinSaveDialog>(nullptr);
    save->Flags = flags;
    save->FileName = u"Z:\\out\\old.bmp";
    save->DefaultExt = u"bmp";
    ASSERT_TRUE(save->Execute(nullptr));
    EXPECT_EQ(save->FileName, u"Z:\\out\\slide.bmp");
    win::FileDialogRequest r = OnlyRequest();
    EXPECT_TRUE(r.Save);
    EXPECT_EQ(r.Options, flags ? win::FOS_OVERWRITEPROMPT : 0u);
    EXPECT_EQ(r.DefaultExtension, u"bmp");
    // Only the name part is proposed; "Z:\out\old.bmp" arrives as "old.bmp".
    EXPECT_EQ(r.FileName, u"old.bmp");

    Script.Choose = false;
    save->FileName = u"Z:\\out\\keep.bmp";
    EXPECT_FALSE(save->Execute(nullptr));
    EXPECT_EQ(save->FileName, u"Z:\\out\\keep.bmp");
    // Drops the request of the cancelled run, since OnlyRequest in the next round expects a single
    // one.
    win::TakeFileDialogRequests();
  }
}

// Cancels first and chooses second on the same object, which shows that the old folder is both the
// start of the request and what remains until a new choice replaces it.
TEST_F(FileDialogProbe, DrawnFormFolderKeepsItsFolderOnCancel) {
  auto folder = MakeRef<TWinFolderDialog>(nullptr);
  folder->Folder = u"Z:\\start";
  Script.Choose = false;
  EXPECT_FALSE(folder->Execute(nullptr));
  EXPECT_EQ(folder->Folder, u"Z:\\start");
  win::FileDialogRequest r = OnlyRequest();
  EXPECT_TRUE(r.Folder);
  EXPECT_FALSE(r.Save);
  EXPECT_EQ(r.Options, win::FOS_PICKFOLDERS);
  EXPECT_EQ(r.StartFolder, u"Z:\\start");

  Script.Choose = true;
  Script.Paths = {u"Z:\\chosen"};
  EXPECT_TRUE(folder->Execute(nullptr));
  EXPECT_EQ(folder->Folder, u"Z:\\chosen");
}

TEST_F(FileDialogProbe, NativeSaveDialogDefaultsMapToNoDialogFlags) {
  Script.Paths = {u"Z:\\x.txt"};
  auto save = MakeRef<TSaveDialog>();
  // 0x40004 is 262144 + 4, that is ofEnableSizing and ofHideReadOnly. Both map to 0 in the option
  // table, so the request below carries no flags.
  EXPECT_EQ(save->Options, 0x40004);
  ASSERT_TRUE(save->Execute());
  EXPECT_EQ(save->FileName, u"Z:\\x.txt");
  ASSERT_EQ(save->Files->GetCount(), 1);
  EXPECT_EQ(OnlyRequest().Options, 0u);

  auto open = MakeRef<TOpenDialog>();
  // Folder choice and preview are properties of their own, not option bits; their flags are added
  // to the one from Options.
  open->SelectFolder = true;
  open->ShowPreview = true;
  open->Options = ofNoChangeDir;
  Script.Paths = {u"Z:\\dir"};
  ASSERT_TRUE(open->Execute());
  EXPECT_EQ(open->FileName, u"Z:\\dir");
  win::FileDialogRequest r = OnlyRequest();
  EXPECT_TRUE(r.Folder);
  EXPECT_EQ(r.Options, win::FOS_NOCHANGEDIR | win::FOS_PICKFOLDERS | win::FOS_FORCEPREVIEWPANEON);
}

// A list is accepted only if every URI in it names a local file. An empty host or "localhost" is
// local, "server" is not. Escapes are decoded as UTF-8 with hex digits in either case, so
// "%C3%BC%c3%a4" becomes "üä". Cut-off or non-hex escapes, an encoded zero byte, relative paths
// and bare paths are refused.
TEST(ChooserAnswerProbe, PortalUris) {
  struct Case {
    std::vector<std::string> Uris;
    bool Ok;
    std::vector<std::u16string> Want;
  } const cases[] = {
      {{"file:///home/a/x.png"}, true, {u"Z:\\home\\a\\x.png"}},
      {{"file:///home/a/b%20c.png"}, true, {u"Z:\\home\\a\\b c.png"}},
      {{"file://localhost/tmp/x"}, true, {u"Z:\\tmp\\x"}},
      {{"file:///tmp/%C3%BC%c3%a4.txt"}, true, {u"Z:\\tmp\\üä.txt"}},
      {{"file:///tmp/a", "file:///tmp/b"}, true, {u"Z:\\tmp\\a", u"Z:\\tmp\\b"}},
      {{"https://example.org/x.png"}, false, {}},
      {{"file:///tmp/a", "https://example.org/x.png"}, false, {}},
      {{"file://server/share/x"}, false, {}},
      {{"file:///tmp/%zz"}, false, {}},
      {{"file:///tmp/a%2"}, false, {}},
      {{"file:///tmp/a%"}, false, {}},
      {{"file:///tmp/%00x"}, false, {}},
      {{"file:relative/x"}, false, {}},
      {{"/tmp/x"}, false, {}},
      {{""}, false, {}},
  };
  for (const Case& k : cases) {
    // Traces the last URI, which is the one that gets the mixed list refused.
    SCOPED_TRACE(k.Uris.back());
    std::vector<std::u16string> paths;
    std::u16string problem;
    EXPECT_EQ(win::FilePathsFromUris(k.Uris, paths, problem), k.Ok);
    if (k.Ok) {
      EXPECT_EQ(paths, k.Want);
      EXPECT_EQ(problem, u"");
    } else {
      // A refusal must come with a reason, whereas an accepted list leaves the text empty.
      EXPECT_FALSE(problem.empty());
    }
  }
}

// The output holds one path per line, and the final newline may be missing. Blanks belong to the
// path. No path at all, or a single relative one among absolute ones, makes the whole answer fail.
TEST(ChooserAnswerProbe, ZenityOutput) {
  struct Case {
    std::string Out;
    bool Ok;
    std::vector<std::u16string> Want;
  } const cases[] = {
      {"/tmp/a\n", true, {u"Z:\\tmp\\a"}},
      {"/tmp/a", true, {u"Z:\\tmp\\a"}},
      {"/tmp/a b\n/home/\xC3\xBC/c\n", true, {u"Z:\\tmp\\a b", u"Z:\\home\\ü\\c"}},
      {"", false, {}},
      {"\n", false, {}},
      {"relative/x\n", false, {}},
      {"/tmp/a\nrelative\n", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Out);
    std::vector<std::u16string> paths;
    std::u16string problem;
    EXPECT_EQ(win::FilePathsFromZenity(k.Out, paths, problem), k.Ok);
    if (k.Ok) {
      EXPECT_EQ(paths, k.Want);
    }
  }
}

TEST(ChooserAnswerProbe, ZenityIsAskedForWhatTheRequestWants) {
  // Finds a switch either alone or with a value: "--save" matches "--save" and "--save=x", but not
  // "--save-other".
  auto has = [](const std::vector<std::string>& args, const std::string& a) {
    for (const auto& x : args)
      if (x == a || x.rfind(a + "=", 0) == 0) return true;
    return false;
  };
  win::FileDialogRequest open;
  open.Multiple = true;
  std::vector<std::string> args = win::ZenityArguments(open);
  ASSERT_FALSE(args.empty());
  // The list starts with the program's name, as an argument vector does.
  EXPECT_EQ(args[0], "zenity");
  EXPECT_TRUE(has(args, "--file-selection"));
  EXPECT_TRUE(has(args, "--multiple"));
  EXPECT_FALSE(has(args, "--save"));
  EXPECT_FALSE(has(args, "--directory"));

  win::FileDialogRequest save;
  save.Save = true;
  args = win::ZenityArguments(save);
  EXPECT_TRUE(has(args, "--save"));
  EXPECT_FALSE(has(args, "--multiple"));

  win::FileDialogRequest folder;
  folder.Folder = true;
  args = win::ZenityArguments(folder);
  EXPECT_TRUE(has(args, "--directory"));
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

struct Thrower {
  int Calls = 0;
  // Counts before throwing, so the test can tell that the chooser was reached even though no
  // answer came back.
  static bool Run(void* data, const win::FileDialogRequest&, std::vector<std::u16string>&) {
    ++static_cast<Thrower*>(data)->Calls;
    throw std::runtime_error("chooser failed");
  }
};

// The save and folder descriptions turn an exception from the chooser into false and keep their
// values, as on a cancel. The open description lets it through to its caller. All three must bring
// the modal count back.
TEST_F(FileDialogProbe, ErrorsReachTheOpenCallerOnlyAndTheModalCountIsRestored) {
  Thrower thrower;
  win::SetFileDialogScript(&Thrower::Run, &thrower);
  // Compared with the value on entry and not with 0, so the check does not depend on loops that
  // are already running.
  const std::int32_t depth = ModalLoopCount;

  auto save = MakeRef<TWinSaveDialog>(nullptr);
  save->FileName = u"Z:\\keep.txt";
  EXPECT_FALSE(save->Execute(nullptr));
  EXPECT_EQ(save->FileName, u"Z:\\keep.txt");
  EXPECT_EQ(ModalLoopCount, depth);

  auto folder = MakeRef<TWinFolderDialog>(nullptr);
  folder->Folder = u"Z:\\keep";
  EXPECT_FALSE(folder->Execute(nullptr));
  EXPECT_EQ(folder->Folder, u"Z:\\keep");
  EXPECT_EQ(ModalLoopCount, depth);

  auto open = MakeRef<TWinOpenDialog>(nullptr);
  EXPECT_THROW(open->Execute(nullptr), std::runtime_error);
  EXPECT_EQ(ModalLoopCount, depth);
  // One call per dialog shows that the false results above come from the exception and not from a
  // run that never reached the chooser.
  EXPECT_EQ(thrower.Calls, 3);
}

// Ignores its data pointer, which is why the test registers it with null.
struct Wanderer {
  static bool Run(void*, const win::FileDialogRequest&, std::vector<std::u16string>& paths) {
    EXPECT_EQ(::chdir("/"), 0);  // a chooser that changes the current folder
    paths = {u"Z:\\tmp\\x"};
    return true;
  }
};

// The current folder belongs to the whole process, so a chooser that moves it would change how
// later relative paths resolve. Both the save and the open dialog must undo the move to "/".
TEST_F(FileDialogProbe, TheCurrentFolderIsPutBack) {
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  const std::string tmp = ::testing::TempDir();
  ASSERT_EQ(::chdir(tmp.c_str()), 0);
  char start[4096];
  // Read back after the change instead of using the temporary directory's own text, because getcwd
  // gives the resolved path, without links or a trailing slash.
  ASSERT_NE(::getcwd(start, sizeof start), nullptr);
  win::SetFileDialogScript(&Wanderer::Run, nullptr);
  auto save = MakeRef<TSaveDialog>();
  EXPECT_TRUE(save->Execute());
  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_EQ(std::string(after), std::string(start));
  auto open = MakeRef<TOpenDialog>();
  EXPECT_TRUE(open->Execute());
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_EQ(std::string(after), std::string(start));
  // Puts the folder from before the test back, for the tests that follow in the same process.
  ASSERT_EQ(::chdir(before), 0);
}

}  // namespace
}  // namespace kyvprobe
