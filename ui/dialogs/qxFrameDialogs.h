// Open, save and folder dialogs as drawn forms ask for them: descriptions of what the caller
// wants, run by the window side through three replaceable factory hooks. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"

namespace kyv {

class TFormServices;
class TFrameControl;

class TFrameFormOpenDialog : public TRefObject {
 public:
  explicit TFrameFormOpenDialog(TFormServices* services);

  TRef<TFormServices> Services;      // may be nil
  TFrameControl* Control = nullptr;  // not counted: the services' root at creation
  TRef<TStringList> Files;
  std::int32_t Flags = 0;  // bit 0: several files may be chosen
  std::u16string FileName;
  std::u16string InitialDir;
  std::u16string Filter;
  std::int32_t FilterIndex = 0;
  // Set by Execute when no dialog could be shown at all (no file chooser, no display), so that
  // a false is no cancel of the user's.
  bool Unavailable = false;

  // True when the user confirmed.
  virtual bool Execute(TFrameControl* control) = 0;
  // Clears Files and runs Execute with Control; true when it confirmed with at least one file.
  // FileName becomes the first file, or empty.
  bool ExecuteSingle();
};

class TFrameFormSaveDialog : public TRefObject {
 public:
  explicit TFrameFormSaveDialog(TFormServices* services);

  TRef<TFormServices> Services;
  TFrameControl* Control = nullptr;
  std::u16string FileName;
  std::int32_t Flags = 0;  // bit 0: ask before overwriting
  std::u16string Filter;
  std::int32_t FilterIndex = 0;
  std::u16string InitialDir;
  std::u16string DefaultExt;

  virtual bool Execute(TFrameControl* control) = 0;
};

class TFrameFormFolderDialog : public TRefObject {
 public:
  explicit TFrameFormFolderDialog(TFormServices* services);

  TRef<TFormServices> Services;
  TFrameControl* Control = nullptr;
  std::u16string Folder;  // the initial folder in, the chosen one out

  virtual bool Execute(TFrameControl* control) = 0;
};

// Installed by the window side; nil (no dialog) until then. Each returns a new description with
// one reference for the caller.
extern TFrameFormOpenDialog* (*NewFrameFormOpenDialog)(TFormServices* services);
extern TFrameFormSaveDialog* (*NewFrameFormSaveDialog)(TFormServices* services);
extern TFrameFormFolderDialog* (*NewFrameFormFolderDialog)(TFormServices* services);

}  // namespace kyv
