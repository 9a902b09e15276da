/*
 * Runs the native open, save and folder dialogs. Execute raises the modal counter and calls the
 * derived DoExecute, which remembers the current folder, creates the dialog object and hands it to
 * RunFileDialog together with its own fields. RunFileDialog sets the object up, shows it and
 * writes the choice straight into Files and FileName, which it receives by pointer and reference.
 * A false result can mean a cancel or a failure, and Unavailable is what tells a dialog that never
 * ran from a cancel.
 */
#include "ui/dialogs/winDialogs.h"

#include <vector>

#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "platform/window/WinFileDialog.h"
#include "platform/window/WinInput.h"
#include "ui/app/winApplication.h"

namespace kyv {
namespace {

// Options without a row here add nothing: ofNoChangeDir | ofEnableSizing comes out as
// FOS_NOCHANGEDIR alone.
constexpr std::pair<std::int32_t, win::DWORD> OptionFlags[] = {
    {ofOverwritePrompt, win::FOS_OVERWRITEPROMPT},
    {ofNoChangeDir, win::FOS_NOCHANGEDIR},
    {ofNoValidate, win::FOS_NOVALIDATE},
    {ofAllowMultiSelect, win::FOS_ALLOWMULTISELECT},
    {ofExtensionDifferent, win::FOS_STRICTFILETYPES},
    {ofPathMustExist, win::FOS_PATHMUSTEXIST},
    {ofFileMustExist, win::FOS_FILEMUSTEXIST},
    {ofCreatePrompt, win::FOS_CREATEPROMPT},
    {ofShareAware, win::FOS_SHAREAWARE},
    {ofNoReadOnlyReturn, win::FOS_NOREADONLYRETURN},
    {ofNoTestFileCreate, win::FOS_NOTESTFILECREATE},
    {ofNoDereferenceLinks, win::FOS_NODEREFERENCELINKS},
    {ofDontAddToRecent, win::FOS_DONTADDTORECENT},
    {ofForceShowHidden, win::FOS_FORCESHOWHIDDEN},
};

win::HWND ApplicationWindow() {
  // The cast gives null when there is no application object or it is of another kind; the dialog
  // then gets a null owner.
  auto* app = dynamic_cast<TCustomWinApplication*>(Application);
  return app ? app->Handle() : nullptr;
}

// Releases the layer's object however the run ends.
struct DialogRef {
  win::IFileDialog* Dialog = nullptr;
  ~DialogRef() {
    if (Dialog) Dialog->Release();
  }
};

// Null on failure, which RunFileDialog reports as unavailable. On success the caller owns the
// object and has to release it, which DialogRef does.
win::IFileDialog* CreateDialog(const win::GUID& clsid) {
  void* object = nullptr;
  if (win::FAILED(
          win::CoCreateInstance(clsid, nullptr, win::CLSCTX_INPROC_SERVER, clsid, &object))) {
    return nullptr;
  }
  return static_cast<win::IFileDialog*>(object);
}

// The current folder as it was before a dialog ran, put back afterwards.
struct KeepCurrentFolder {
  std::u16string Folder = GetCurrentFolder(true);
  ~KeepCurrentFolder() { SetCurrentFolder(Folder); }
};

}  // namespace

win::DWORD FileDialogOptionFlags(std::int32_t options) {
  win::DWORD flags = 0;
  for (const auto& [option, flag] : OptionFlags) {
    if (options & option) flags |= flag;
  }
  return flags;
}

TCommonDialog::TCommonDialog(win::HWND owner) : OwnerWindow(owner ? owner : ApplicationWindow()) {}

bool TCommonDialog::Execute() {
  Unavailable = false;
  ++ModalLoopCount;
  // The counter goes down in a destructor, so it is balanced even when DoExecute throws.
  struct Lower {
    ~Lower() { --ModalLoopCount; }
  } lower;
  return DoExecute();
}

TSaveDialog::TSaveDialog(win::HWND owner) : TCommonDialog(owner), Files(MakeRef<TStringList>()) {}

bool TSaveDialog::DoExecute() {
  // Declared before the dialog so that it is destroyed after it: the dialog object is released
  // first, then the folder is put back. This happens whether or not ofNoChangeDir is set.
  KeepCurrentFolder keep;
  DialogRef dialog{CreateDialog(win::CLSID_FileSaveDialog)};
  return RunFileDialog(OwnerWindow, dialog.Dialog, Options, 0, Filter, FilterIndex, false, u"",
                       DefaultExt, InitialDir, Files.Get(), FileName, &Unavailable);
}

bool TOpenDialog::DoExecute() {
  KeepCurrentFolder keep;
  DialogRef dialog{CreateDialog(win::CLSID_FileOpenDialog)};
  // Folder picking has no option bit of its own, so it travels as an extra flag beside the
  // translated options.
  return RunFileDialog(OwnerWindow, dialog.Dialog, Options, SelectFolder ? win::FOS_PICKFOLDERS : 0,
                       Filter, FilterIndex, ShowPreview, u"", DefaultExt, InitialDir, Files.Get(),
                       FileName, &Unavailable);
}

bool RunFileDialog(win::HWND owner, win::IFileDialog* dialog, std::int32_t options,
                   win::DWORD extraFlags, const std::u16string& filter, std::int32_t filterIndex,
                   bool preview, const std::u16string& title, const std::u16string& defaultExt,
                   const std::u16string& initialDir, TStringList* results, std::u16string& fileName,
                   bool* unavailable) {
  results->Clear();
  if (unavailable) *unavailable = !dialog;
  if (!dialog) return false;
  if (!filter.empty()) {
    // Cut at each "|": a description, then its patterns. A description without patterns still
    // counts as an entry, so that the filter index keeps pointing where the caller meant.
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (true) {
      const std::size_t bar = filter.find(u'|', start);
      // For the last part bar is npos, and the huge count makes substr take the rest of the
      // string. "Text|*.txt|All" gives three parts, and from them two entries: Text with *.txt,
      // and All with an empty pattern.
      parts.push_back(filter.substr(start, bar - start));
      if (bar == std::u16string::npos) break;
      start = bar + 1;
    }
    // The entries point into the strings of parts, so parts must stay alive and unchanged until
    // SetFileTypes has been called.
    std::vector<win::COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
      win::COMDLG_FILTERSPEC spec;
      spec.pszName = parts[i].c_str();
      spec.pszSpec = i + 1 < parts.size() ? parts[i + 1].c_str() : u"";
      specs.push_back(spec);
    }
    dialog->SetFileTypes(static_cast<win::UINT>(specs.size()), specs.data());
    dialog->SetFileTypeIndex(static_cast<win::UINT>(filterIndex));
  }
  dialog->SetOptions(FileDialogOptionFlags(options) | extraFlags |
                     (preview ? win::FOS_FORCEPREVIEWPANEON : 0));
  // InitialDir wins; the folder in the proposed name is used only when InitialDir is empty. The
  // name itself is passed on below without its folder.
  const std::u16string folder = !initialDir.empty() ? initialDir : FileFolderPart(fileName, true);
  if (!folder.empty()) dialog->SetFolder(folder.c_str());
  if (!defaultExt.empty()) dialog->SetDefaultExtension(defaultExt.c_str());
  if (!fileName.empty()) {
    const std::u16string name = FileNamePart(fileName);
    dialog->SetFileName(name.c_str());
  }
  if (!title.empty()) dialog->SetTitle(title.c_str());
  bool read = false;
  const win::HRESULT shown = dialog->Show(owner);
  // Anything but a choice or the user's cancel means that no chooser ran.
  if (unavailable) *unavailable = win::FAILED(shown) && shown != win::HRESULT_CANCELLED;
  if (win::SUCCEEDED(shown)) {
    std::vector<std::u16string> paths;
    // Only a successful read makes the run count as confirmed; if it fails, the list stays empty
    // and fileName keeps its old value. An empty path list still returns true, also without
    // touching fileName.
    if (win::SUCCEEDED(dialog->GetResults(paths))) {
      // Without multiple selection only the one result counts.
      if (!(options & ofAllowMultiSelect) && paths.size() > 1) paths.resize(1);
      for (const std::u16string& path : paths) results->Add(path);
      if (!paths.empty()) fileName = paths.front();
      read = true;
    }
  } else if (const std::u16string problem = dialog->LastProblem(); !problem.empty()) {
    LogWrite(u"File dialog chose nothing: " + problem);
  }
  // Activation goes back to the owner after every run of Show, including a cancelled or failed
  // one.
  if (owner) win::SetActiveWindow(owner);
  return read;
}

}  // namespace kyv
