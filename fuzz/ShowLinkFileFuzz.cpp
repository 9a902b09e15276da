// Link files of a project's store folders: the input is the text of a link file. It is put
// beside a missing name in the first store folder and in the second, and beside the name its
// own "item1" gives when that is a plain name (so every input also links back into itself),
// then names are resolved through the virtual file system of the two folders (the first one the
// default) as the file accessor resolves show names. The folders live in a private temporary
// folder of their own and are emptied before every input.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "fuzz/FuzzTarget.h"
#include "platform/os/WinPath.h"
#include "show/package/qxVirtFileResSys.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

struct TStore {
  fs::path Dir;
  std::u16string A, B;
};

const TStore& Store() {
  static const TStore store = [] {
    TStore s;
    std::string pattern = (fs::temp_directory_path() / "kyv-linkfuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    s.Dir = pattern;
    s.A = win::UnixPathToWin((s.Dir / "A").string());
    s.B = win::UnixPathToWin((s.Dir / "B").string());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Store().Dir, ignored);
    });
    return s;
  }();
  return store;
}

void PutFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// item1 of the text when it names a file right in the folder.
std::string PlainItem(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  if (!doc->LoadFromStream(stream.Get())) return std::string();
  std::u16string item = TIniItem::ReadString(doc->FindIndexedItem(u"item", 1));
  if (item.empty() || item.size() > 100 || item == u"." || item == u".." ||
      item.find_first_of(u"/\\:\0", 0, 4) != std::u16string::npos)
    return std::string();
  return UTF16ToUTF8(item);
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  const TStore& store = Store();
  const std::string text = BytesOf(data, size);
  std::error_code ignored;
  for (const char* folder : {"A", "B"}) {
    fs::remove_all(store.Dir / folder, ignored);
    fs::create_directories(store.Dir / folder / "sub", ignored);
    PutFile(store.Dir / folder / "real.jpg", "data");
    PutFile(store.Dir / folder / "sub" / "real.jpg", "data");
  }
  PutFile(store.Dir / "A" / "x.jpg.kyvlnk", text);
  PutFile(store.Dir / "B" / "z.jpg.kyvlnk", text);
  const std::string item = PlainItem(text);
  if (!item.empty()) PutFile(store.Dir / "A" / (item + ".kyvlnk"), text);

  SetupVirtualFileSystem({store.A, store.B}, 0);
  for (const char16_t* name : {u"x.jpg", u"%store%x.jpg", u"z.jpg", u"%styles%\\z.jpg"}) {
    Read([&] {
      std::u16string path = ResolveVirtualPath(name);
      if (Verbose()) std::fprintf(stderr, "resolved to %zu units\n", path.size());
    });
  }
  Read([&] { ResolveVirtualPath(store.A + u"\\x.jpg"); });
  Read([&] { TFileLinker::Create(store.A, u"x.jpg", true)->GetTarget(); });
  SetupVirtualFileSystem({}, 0);
}
