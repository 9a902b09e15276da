/*
 * Decides whether a show may start by asking for its password, and prints a picture by way of a
 * temporary BMP file. The prompt takes its texts and the expected password from section "Main" of
 * the show's project. Printing shares one folder, made on first use and kept in PrintFolder.
 */
#include "player/app/qxKyvDialogUtils.h"

#include <algorithm>

#include "controls/dialogs/qxFrameInputBox.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "image/store/qxImage.h"
#include "player/base/qxBitmapSaver.h"
#include "player/base/qxKyvShellCommands.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/package/qxTempManager.h"

namespace kyv {

std::u16string PrintFolder;

namespace {

// Overwrites the characters before the text is let go, so the answer does not linger in freed
// memory longer than needed.
void Wipe(std::u16string& text) {
  // The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
  // The loop must precede clear(), which sets the size to 0.
  volatile char16_t* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

bool StartupChecks(TFormServices* owner, TKyvShowLocator* show) {
  if (!show || !show->Project) return false;
  // PasswordPrompt answers true for a refusal, hence the negation. The nil test above keeps its
  // assertion from firing.
  return !PasswordPrompt(owner, show->Project.Get());
}

bool PasswordPrompt(TFormServices* owner, TIniFile* ini) {
  KYV_ASSERT(ini, "qxKyvDialogUtils: the password prompt needs the show's project");
  if (!ini->ReadBool(u"Main", u"opt_usepass", false)) return false;
  const std::u16string prompt =
      ini->ReadString(u"Main", u"opt_lng_password_label", u"Enter password:");
  const std::u16string caption =
      ini->ReadString(u"Main", u"opt_lng_password_caption", u"Password required");
  const std::u16string ok = ini->ReadString(u"Main", u"opt_lng_button_ok", u"OK");
  const std::u16string cancel = ini->ReadString(u"Main", u"opt_lng_button_cancel", u"Cancel");

  std::u16string answer;
  if (!InputBox(owner, answer, std::u16string(), prompt, caption, ok, cancel, true)) {
    Wipe(answer);
    return true;
  }
  // Starts as refused, so a project without "opt_pass" stays closed. Looking up the item itself,
  // not a read with a default, makes its absence visible.
  bool refused = true;
  const TIniSection* main = ini->FindSection(u"Main");
  if (const TIniItem* item = main ? main->FindItem(u"opt_pass") : nullptr) {
    std::u16string password = TIniItem::ReadString(item);
    refused = password != answer;
    Wipe(password);
  }
  Wipe(answer);
  return refused;
}

void PrintImage(TFormServices* /*owner*/, TImage* image) {
  if (!image) return;
  if (PrintFolder.empty()) {
    std::u16string folder;
    CreateLockedTempFolder(folder, true);
    // PrintFolder is set only on success, so after a failure the next print tries again.
    if (folder.empty()) {
      GetLog()->Write(u"Print: no temporary folder for the picture");
      return;
    }
    PrintFolder = folder;
  }
  TGUID guid;
  NewGUID(guid);
  const std::u16string file = PrintFolder + GUIDToText(guid) + u".bmp";
  TBitmap* bitmap = image->GetBitmap();
  // A picture that yields no bitmap takes the same logged path as a failed write, so PrintFile
  // only gets a file that was saved.
  if (bitmap && SaveBitmapToFile(bitmap, file))
    PrintFile(file);
  else
    GetLog()->Write(u"Print: the picture could not be written to " + file);
}

}  // namespace kyv
