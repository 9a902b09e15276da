// The native file and folder dialogs: the option set of the open and save dialogs and the
// runner of the window layer's dialog object. The layer reports a current system version, so
// every dialog takes the dialog-object path. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"
#include "platform/window/WinUser.h"

namespace win {
class IFileDialog;
}

namespace kyv {

// Option bits (the values of the classic dialog's flags).
enum : std::int32_t {
  ofReadOnly = 1 << 0,
  ofOverwritePrompt = 1 << 1,
  ofHideReadOnly = 1 << 2,
  ofNoChangeDir = 1 << 3,
  ofShowHelp = 1 << 4,
  ofNoValidate = 1 << 5,
  ofAllowMultiSelect = 1 << 6,
  ofExtensionDifferent = 1 << 7,
  ofPathMustExist = 1 << 8,
  ofFileMustExist = 1 << 9,
  ofCreatePrompt = 1 << 10,
  ofShareAware = 1 << 11,
  ofNoReadOnlyReturn = 1 << 12,
  ofNoTestFileCreate = 1 << 13,
  ofNoNetworkButton = 1 << 14,
  ofNoLongNames = 1 << 15,
  ofNoDereferenceLinks = 1 << 16,
  ofEnableIncludeNotify = 1 << 17,
  ofEnableSizing = 1 << 18,
  ofDontAddToRecent = 1 << 19,
  ofForceShowHidden = 1 << 20,
};

// The dialog-object flags of an option set (options without one are dropped).
win::DWORD FileDialogOptionFlags(std::int32_t options);

class TCommonDialog : public TRefObject {
 public:
  // No owner given: the application's window.
  explicit TCommonDialog(win::HWND owner = nullptr);

  win::HWND OwnerWindow;
  // The last Execute could show no dialog at all (no file chooser, no display): false then
  // means no one was asked, not that the user cancelled.
  bool Unavailable = false;

  // Runs the dialog with the native modal counter raised; true when the user confirmed.
  bool Execute();

 protected:
  virtual bool DoExecute() = 0;
};

class TSaveDialog : public TCommonDialog {
 public:
  explicit TSaveDialog(win::HWND owner = nullptr);

  std::int32_t Options = ofHideReadOnly | ofEnableSizing;
  std::u16string InitialDir;
  std::u16string FileName;  // the proposed name in, the first chosen one out
  std::u16string DefaultExt;
  std::int32_t FilterIndex = 0;  // 1-based
  std::u16string Filter;         // "description|patterns|description|patterns..."
  TRef<TStringList> Files;       // every chosen name of the last confirmed run

 protected:
  bool DoExecute() override;
};

class TOpenDialog : public TSaveDialog {
 public:
  using TSaveDialog::TSaveDialog;

  bool ShowPreview = false;
  bool SelectFolder = false;

 protected:
  bool DoExecute() override;
};

// Runs the layer's dialog object (nil when its creation failed: false at once). The result
// list is cleared first; on a choice it takes every chosen path and fileName the first one.
// A cancel or failure leaves fileName alone. unavailable (when given) tells whether no dialog
// could be shown at all, as opposed to a user's cancel.
bool RunFileDialog(win::HWND owner, win::IFileDialog* dialog, std::int32_t options,
                   win::DWORD extraFlags, const std::u16string& filter, std::int32_t filterIndex,
                   bool preview, const std::u16string& title, const std::u16string& defaultExt,
                   const std::u16string& initialDir, TStringList* results, std::u16string& fileName,
                   bool* unavailable = nullptr);

}  // namespace kyv
