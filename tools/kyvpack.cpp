// kyvpack: lists, extracts and writes show packages.
//
//   kyvpack list PACKAGE
//       Prints "version TEXT", "relocation N", then one line per entry, in directory order:
//       NAME <tab> stored SIZE <tab> METHOD (store, deflate, xor, or the number) <tab>
//       unpacked SIZE (read through the entry, so a damaged entry shows "error: TEXT" instead,
//       and standard error names the package and the entry). A control character in a name
//       is shown as "<" and its code in two hexadecimal digits and ">" (entry names hold no
//       angle brackets: the package stores '[' and ']' as '<' and '>'). The package is opened
//       once for the whole list.
//   kyvpack extract PACKAGE FOLDER [NAME]...
//       Writes every entry (or the named ones) below FOLDER; a name's "\" separators become
//       folders. Names that would leave FOLDER (absolute, with a drive or a ".." part) are
//       refused.
//   kyvpack pack FOLDER PACKAGE [--method store|deflate|xor] [--version TEXT]
//               [--allowmodify 0|1]
//       Packs every file below FOLDER (names relative to it, with "\" separators, in byte
//       order) into a new plain package; deflate by default, allowmodify 1.
//
// The exit status is 0 on success, 1 when something failed (the reason goes to standard
// error, naming the package and the entry) and 2 for a wrong command line.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/os/kvFileStream.h"
#include "core/streams/qxStreamUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/package/qxKyvUnpack.h"
#include "show/package/qxPackMethod.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

constexpr std::int32_t Chunk = 1048576;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kyvpack list PACKAGE\n"
               "       kyvpack extract PACKAGE FOLDER [NAME]...\n"
               "       kyvpack pack FOLDER PACKAGE [--method store|deflate|xor] "
               "[--version TEXT] [--allowmodify 0|1]\n");
  std::exit(2);
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kyvpack: %s\n", message.c_str());
  std::exit(1);
}

std::u16string WinName(const std::string& path) {
  return win::UnixPathToWin(fs::absolute(path).string());
}

const char* MethodName(std::int32_t method) {
  switch (static_cast<TPackMethod>(method)) {
    case TPackMethod::Stored:
      return "store";
    case TPackMethod::Deflated:
      return "deflate";
    case TPackMethod::Enciphered:
      return "xor";
  }
  return nullptr;
}

// The entry name a section stands for (file names hold neither brackets nor control codes, so
// the section's escapes read back without doubt).
std::u16string EntryName(std::u16string_view section) {
  std::u16string name;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char16_t c = section[i];
    auto hex = [](char16_t h) {
      return h >= u'0' && h <= u'9' ? h - u'0' : h >= u'A' && h <= u'F' ? h - u'A' + 10 : -1;
    };
    if (c == u'<') {
      name += u'[';
    } else if (c == u'>') {
      name += u']';
    } else if (c == u'#' && i + 2 < section.size() && hex(section[i + 1]) >= 0 &&
               hex(section[i + 2]) >= 0 && hex(section[i + 1]) * 16 + hex(section[i + 2]) < 32) {
      name += static_cast<char16_t>(hex(section[i + 1]) * 16 + hex(section[i + 2]));
      i += 2;
    } else {
      name += c;
    }
  }
  return name;
}

// A name as it is printed: control characters escaped, so that none is lost or shifts the
// columns.
std::string Shown(const std::u16string& name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::u16string shown;
  for (char16_t c : name) {
    if (c < 32 || c == 127) {
      shown += u'<';
      shown += static_cast<char16_t>(Hex[c >> 4]);
      shown += static_cast<char16_t>(Hex[c & 15]);
      shown += u'>';
    } else {
      shown += c;
    }
  }
  return UTF16ToUTF8(shown);
}

TRef<TKyvUnpack> OpenPackage(const std::string& path) {
  TRef<TKyvUnpack> unpack;
  try {
    unpack = MakeRef<TKyvUnpack>(WinName(path));
  } catch (const std::exception& e) {
    Fail(path + ": " + e.what());
  }
  if (!unpack->IsOpen())
    Fail(path + ": " +
         (unpack->ErrorText.empty() ? std::string("no show package")
                                    : UTF16ToUTF8(unpack->ErrorText)));
  return unpack;
}

// The entries' section names in directory order.
std::vector<std::u16string> Sections(TKyvUnpack* unpack) {
  std::vector<std::u16string> names;
  TSectionList* sections = unpack->Directory->Ini->Sections();
  for (std::int32_t i = 0; i < TObjectList::Count(sections); ++i) {
    std::u16string name = TIniItem::GetName(TSectionList::GetSection(sections, i));
    if (!SameTextFolded(name, u"$protection$")) names.push_back(std::move(name));
  }
  return names;
}

// The entry's stream over the package's own handle: the entries are read one after another,
// so one open of the package serves them all.
TRef<TStream> OpenEntry(const std::string& path, TKyvUnpack* unpack, const std::u16string& name) {
  std::int64_t position = 0, size = 0;
  std::int32_t method = 0;
  if (!unpack->GetEntryInfo(name, position, size, method))
    Fail(path + ": no entry " + Shown(EntryName(name)));
  return OpenEntryStream(unpack->Stream.Get(), position, size, method, true, unpack->Key);
}

// Reads an entry through, handing each chunk of buffer to sink.
template <class F>
std::int64_t ReadEntry(TStream* entry, std::vector<std::uint8_t>& buffer, F&& sink) {
  buffer.resize(Chunk);
  std::int64_t total = 0;
  for (std::int32_t got; (got = entry->Read(buffer.data(), Chunk, 0, Chunk)) > 0; total += got)
    sink(buffer.data(), got);
  return total;
}

void EntryFailed(const std::string& path, const std::string& name, const char* error) {
  std::fprintf(stderr, "kyvpack: %s: %s: %s\n", path.c_str(), name.c_str(), error);
}

int List(const std::string& path) {
  TRef<TKyvUnpack> unpack = OpenPackage(path);
  std::printf("version %s\nrelocation %lld\n", UTF16ToUTF8(unpack->Version).c_str(),
              static_cast<long long>(unpack->Relocation));
  int status = 0;
  std::vector<std::uint8_t> buffer;
  for (const std::u16string& section : Sections(unpack.Get())) {
    std::int64_t position = 0, size = 0;
    std::int32_t method = 0;
    const std::string name = Shown(EntryName(section));
    if (!unpack->GetEntryInfo(section, position, size, method)) {
      std::printf("%s\tno position or size\n", name.c_str());
      EntryFailed(path, name, "no position or size");
      status = 1;
      continue;
    }
    const char* methodName = MethodName(method);
    std::printf("%s\t%lld\t%s\t", name.c_str(), static_cast<long long>(size),
                methodName ? methodName : std::to_string(method).c_str());
    try {
      TRef<TStream> entry = OpenEntry(path, unpack.Get(), section);
      std::printf("%lld\n", static_cast<long long>(
                                ReadEntry(entry.Get(), buffer, [](const void*, std::int32_t) {})));
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
      EntryFailed(path, name, e.what());
      status = 1;
    }
  }
  return status;
}

// The relative path an entry name stands for; empty when it would leave the folder.
fs::path SafeRelativePath(const std::u16string& name) {
  fs::path relative;
  std::string part;
  const std::string utf8 = UTF16ToUTF8(name);
  if (utf8.empty() || utf8[0] == '\\' || utf8[0] == '/' || utf8.find(':') != std::string::npos)
    return {};
  for (std::size_t i = 0; i <= utf8.size(); ++i) {
    if (i == utf8.size() || utf8[i] == '\\' || utf8[i] == '/') {
      if (part == "..") return {};
      if (!part.empty() && part != ".") relative /= part;
      part.clear();
    } else {
      part += utf8[i];
    }
  }
  return relative;
}

int Extract(const std::string& path, const std::string& folder,
            const std::vector<std::string>& wanted) {
  TRef<TKyvUnpack> unpack = OpenPackage(path);
  std::vector<std::u16string> sections;
  if (wanted.empty())
    sections = Sections(unpack.Get());
  else
    for (const std::string& name : wanted)
      sections.push_back(PackageSectionName(UTF8ToUTF16(name)));
  int status = 0;
  std::vector<std::uint8_t> buffer;
  for (const std::u16string& section : sections) {
    const std::u16string name = EntryName(section);
    const fs::path relative = SafeRelativePath(name);
    if (relative.empty()) {
      std::fprintf(stderr, "kyvpack: %s: refused entry name %s\n", path.c_str(),
                   Shown(name).c_str());
      status = 1;
      continue;
    }
    const fs::path target = fs::path(folder) / relative;
    try {
      TRef<TStream> entry = OpenEntry(path, unpack.Get(), section);
      fs::create_directories(target.parent_path());
      auto out = MakeRef<TFileStream>(WinName(target.string()), win::GENERIC_WRITE,
                                      static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                      static_cast<std::uint8_t>(win::CREATE_ALWAYS));
      ReadEntry(entry.Get(), buffer, [&](const void* bytes, std::int32_t n) {
        if (out->Write(bytes, n, 0, n) != n) throw EStreamWriteError("short write");
      });
    } catch (const std::exception& e) {
      EntryFailed(path, Shown(name), e.what());
      status = 1;
    }
  }
  return status;
}

std::vector<std::uint8_t> RawDeflate(const std::vector<std::uint8_t>& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Fail("deflate cannot start");
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) Fail("deflate failed");
  return out;
}

void WriteAll(TStream* stream, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Chunk, bytes.size() - done));
    if (stream->Write(bytes.data() + done, n, 0, n) != n) throw EStreamWriteError("short write");
    done += static_cast<std::size_t>(n);
  }
}

int Pack(const std::string& folder, const std::string& path, TPackMethod method,
         const std::string& version, const std::string& allowModify) {
  if (!fs::is_directory(folder)) Fail(folder + ": no folder");
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), folder).generic_string());
  std::sort(files.begin(), files.end());

  auto out = MakeRef<TFileStream>(WinName(path), win::GENERIC_READ | win::GENERIC_WRITE,
                                  static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                  static_cast<std::uint8_t>(win::CREATE_ALWAYS));
  auto directory = MakeRef<TIniFile>();
  TIniSection* protection = directory->ForceSection(u"$protection$");
  const std::string key = PackageCipherKey();
  for (const std::string& file : files) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::vector<std::uint8_t> bytes;
    if (!kyv::ReadFileBytes(WinName((fs::path(folder) / file).string()), bytes))
      Fail(file + ": cannot be read");
    const std::int64_t position = out->GetPosition();
    TRef<TPackStream> store = FindPackMethod(u"Store")(out.Get(), 0);
    if (method == TPackMethod::Deflated) {
      WriteAll(store.Get(), RawDeflate(bytes));
    } else if (method == TPackMethod::Enciphered) {
      // The cipher counts from the entry's first byte: the store stream's own positions.
      WriteAll(MakeRef<TCryptStream>(store.Get(), false, key).Get(), bytes);
    } else {
      WriteAll(store.Get(), bytes);
    }
    TIniSection* section = directory->ForceSection(PackageSectionName(UTF8ToUTF16(name)));
    TIniItem::WriteInt64(section->ForceItem(u"_ps"), position);
    TIniItem::WriteInt64(section->ForceItem(u"_sz"), store->GetSize());
    TIniItem::WriteInteger(section->ForceItem(u"_pm"), static_cast<std::int32_t>(method));
  }
  const std::int64_t dirPos = out->GetPosition();
  TIniItem::WriteInt64(protection->ForceItem(u"strucpos"), dirPos);
  protection->WriteString(u"allowmodify", UTF8ToUTF16(allowModify));
  protection->WriteString(u"kyvversion", UTF8ToUTF16(version));
  const TByteString text = directory->SaveToBytes(true);
  WriteAll(out.Get(),
           RawDeflate(std::vector<std::uint8_t>(text.Data(), text.Data() + text.Length())));
  std::vector<std::uint8_t> trailer;
  for (int i = 0; i < 8; ++i)
    trailer.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(dirPos) >> (8 * i)));
  for (char c : std::string_view(".dne")) trailer.push_back(static_cast<std::uint8_t>(c));
  WriteAll(out.Get(), trailer);
  std::printf("%zu entries\n", files.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  StartShowUnits();
  const std::string_view command = argv[1];
  try {
    if (command == "list" && argc == 3) return List(argv[2]);
    if (command == "extract" && argc >= 4)
      return Extract(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (command == "pack" && argc >= 4) {
      TPackMethod method = TPackMethod::Deflated;
      std::string version = "kyvpack", allowModify = "1";
      for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) Usage();
        const std::string value = argv[++i];
        if (arg == "--method" && value == "store")
          method = TPackMethod::Stored;
        else if (arg == "--method" && value == "deflate")
          method = TPackMethod::Deflated;
        else if (arg == "--method" && value == "xor")
          method = TPackMethod::Enciphered;
        else if (arg == "--version")
          version = value;
        else if (arg == "--allowmodify" && (value == "0" || value == "1"))
          allowModify = value;
        else
          Usage();
      }
      return Pack(argv[2], argv[3], method, version, allowModify);
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  Usage();
}
