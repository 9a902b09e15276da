// The file open, file save and folder dialogs behind CoCreateInstance(CLSID_FileOpenDialog /
// CLSID_FileSaveDialog). The dialog object asks the desktop's file chooser portal over the
// session bus, else runs zenity (an argument vector, never a shell), else fails. A chooser's
// answer is outside data: only file:// URIs of absolute paths count, percent-decoded; anything
// else is a cancel whose reason the object keeps. Headless runs choose nothing unless the
// program installed a script, which then answers every request. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/WinUser.h"

namespace win {

inline constexpr GUID CLSID_FileOpenDialog = {
    0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
inline constexpr GUID CLSID_FileSaveDialog = {
    0xC0B4E2F3, 0xBA21, 0x4773, {0x8D, 0xBA, 0x33, 0x5E, 0xC9, 0x46, 0xEB, 0x8B}};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
// HRESULT_FROM_WIN32(ERROR_CANCELLED): what Show answers when the user chose nothing.
constexpr HRESULT HRESULT_CANCELLED = static_cast<HRESULT>(0x800704C7u);

constexpr DWORD FOS_OVERWRITEPROMPT = 0x2;
constexpr DWORD FOS_STRICTFILETYPES = 0x4;
constexpr DWORD FOS_NOCHANGEDIR = 0x8;
constexpr DWORD FOS_PICKFOLDERS = 0x20;
constexpr DWORD FOS_FORCEFILESYSTEM = 0x40;
constexpr DWORD FOS_ALLNONSTORAGEITEMS = 0x80;
constexpr DWORD FOS_NOVALIDATE = 0x100;
constexpr DWORD FOS_ALLOWMULTISELECT = 0x200;
constexpr DWORD FOS_PATHMUSTEXIST = 0x800;
constexpr DWORD FOS_FILEMUSTEXIST = 0x1000;
constexpr DWORD FOS_CREATEPROMPT = 0x2000;
constexpr DWORD FOS_SHAREAWARE = 0x4000;
constexpr DWORD FOS_NOREADONLYRETURN = 0x8000;
constexpr DWORD FOS_NOTESTFILECREATE = 0x10000;
constexpr DWORD FOS_NODEREFERENCELINKS = 0x100000;
constexpr DWORD FOS_DONTADDTORECENT = 0x2000000;
constexpr DWORD FOS_FORCESHOWHIDDEN = 0x10000000;
constexpr DWORD FOS_FORCEPREVIEWPANEON = 0x40000000;

struct COMDLG_FILTERSPEC {
  const char16_t* pszName = nullptr;
  const char16_t* pszSpec = nullptr;
};

// What one dialog run asks; paths in Z: form as the caller gave them.
struct FileDialogRequest {
  bool Save = false;
  bool Folder = false;    // FOS_PICKFOLDERS
  bool Multiple = false;  // FOS_ALLOWMULTISELECT on an open dialog
  DWORD Options = 0;
  std::u16string Title;
  struct Filter {
    std::u16string Name;
    std::vector<std::u16string> Patterns;  // the ";"-separated patterns, each trimmed
  };
  std::vector<Filter> Filters;
  std::uint32_t FilterIndex = 0;  // 1-based as SetFileTypeIndex got it; 0 for none
  std::u16string StartFolder;
  std::u16string FileName;
  std::u16string DefaultExtension;
  HWND Owner = nullptr;
};

// The layer's dialog object: IFileOpenDialog and IFileSaveDialog in one, reference-counted the
// COM way (created with one reference).
class IFileDialog {
 public:
  virtual UINT AddRef() = 0;
  virtual UINT Release() = 0;
  virtual HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) = 0;
  virtual HRESULT SetFileTypeIndex(UINT index) = 0;
  virtual HRESULT SetOptions(DWORD options) = 0;
  // The start folder in Z: form (the layer's stand-in for a shell item).
  virtual HRESULT SetFolder(const char16_t* path) = 0;
  virtual HRESULT SetDefaultExtension(const char16_t* extension) = 0;
  virtual HRESULT SetFileName(const char16_t* name) = 0;
  virtual HRESULT SetTitle(const char16_t* title) = 0;
  // Runs the dialog modally; S_OK when the user chose, HRESULT_CANCELLED when not, another
  // failure when no chooser could be run.
  virtual HRESULT Show(HWND owner) = 0;
  // The chosen paths in Z: form (the file-system display names of the chosen items).
  virtual HRESULT GetResults(std::vector<std::u16string>& paths) = 0;
  // Why the last Show chose nothing ("" after a plain cancel or a choice).
  virtual std::u16string LastProblem() = 0;

 protected:
  ~IFileDialog() = default;
};

// The file dialog classes only; every other class gives REGDB_E_CLASSNOTREG. The interface
// asked for is not checked (the object answers both dialog interfaces).
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid,
                         void** object);

// A test's or headless run's chooser: fills paths (Z: form) and answers true for a choice.
using FileDialogScript = bool (*)(void* data, const FileDialogRequest& request,
                                  std::vector<std::u16string>& paths);
void SetFileDialogScript(FileDialogScript script, void* data);
// Every request made since the last call, in order.
std::vector<FileDialogRequest> TakeFileDialogRequests();

// Which choosers Show tries: the portal and zenity, or (for tests) only one of them.
enum class FileChooserKind { Any, Portal, Zenity, None };
void SetFileChooserKind(FileChooserKind kind);
// How long Show waits for the portal's answer, in milliseconds; 0 (the default) waits for as
// long as the user takes. Tests bound their waits with it.
void SetFileChooserPatience(int milliseconds);

// Chooser answers. A portal's "uris": every entry a file:// URI with an empty or "localhost"
// host and an absolute, percent-decoded path without NUL; false (with the reason) otherwise.
bool FilePathsFromUris(const std::vector<std::string>& uris, std::vector<std::u16string>& paths,
                       std::u16string& problem);
// zenity's standard output: absolute paths, one a line (the separator we ask for), the last
// newline optional. Empty output or a relative path is false.
bool FilePathsFromZenity(std::string_view output, std::vector<std::u16string>& paths,
                         std::u16string& problem);
// zenity's argument vector for a request (program name first).
std::vector<std::string> ZenityArguments(const FileDialogRequest& request);

}  // namespace win
