// Show packages: the input is the bytes of a package file. It is opened as the player opens a
// show package (trailer, directory, move checks), and every entry the directory names is opened
// through the package's own read handle and read to its end, then read again from the middle.
// The file lives in a private temporary folder of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/os/WinPath.h"
#include "show/package/qxKyvUnpack.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

// Never destroyed: the clean-up at exit runs after the destructors of statics made later.
const fs::path& PackageFile() {
  static const fs::path* const file = [] {
    std::string pattern = (fs::temp_directory_path() / "kyv-packagefuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new fs::path(fs::path(pattern) / "show.kyvav");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(PackageFile().parent_path(), ignored);
    });
    return made;
  }();
  return *file;
}

void ReadToEnd(TStream* stream) {
  std::vector<std::uint8_t> buffer(65536);
  while (stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()), 0,
                      static_cast<std::int32_t>(buffer.size())) > 0) {
  }
}

void ReadEntry(TKyvUnpack* unpack, const std::u16string& name) {
  std::int64_t position = 0, size = 0;
  std::int32_t method = 0;
  if (!unpack->GetEntryInfo(name, position, size, method)) return;
  TRef<TStream> entry =
      OpenEntryStream(unpack->OpenFile().Get(), position, size, method, true, unpack->Key);
  ReadToEnd(entry.Get());
  entry->SetPosition(entry->GetSize() / 2);
  ReadToEnd(entry.Get());
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& file = PackageFile();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  fuzz::Read([&] {
    auto unpack = MakeRef<TKyvUnpack>(win::UnixPathToWin(file.string()));
    if (fuzz::Verbose())
      std::fprintf(stderr, "open: %d, relocation %lld, error \"%s\"\n", unpack->IsOpen(),
                   static_cast<long long>(unpack->Relocation),
                   std::string(unpack->ErrorText.begin(), unpack->ErrorText.end()).c_str());
    if (!unpack->IsOpen()) return;
    for (const TPackageEntry& entry : unpack->Directory->Entries) {
      // Each entry on its own: a damaged one does not hide the others.
      fuzz::Read([&] { ReadEntry(unpack.Get(), entry.Name); });
    }
  });
}
