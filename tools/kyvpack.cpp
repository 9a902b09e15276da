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
//       folders. Each entry that cannot be written is reported by name and the others are still
//       written: names that would leave FOLDER (absolute, with a drive or a ".." part), names
//       the directory cannot be read by (bytes that are no UTF-8 text), methods other than
//       store, deflate and xor. What lies below FOLDER is taken as named: a link in an entry's
//       way is not followed, and that entry fails.
//   kyvpack pack FOLDER PACKAGE [--method store|deflate|xor] [--version TEXT]
//               [--allowmodify 0|1]
//       Packs every file below FOLDER (names relative to it, with "\" separators, in byte
//       order) into a new plain package; deflate by default, allowmodify 1.
//
// The exit status is 0 on success, 1 when something failed (the reason goes to standard
// error, naming the package and the entry) and 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
// columns, and so are the bytes that are no text (kept as U+DC80..U+DCFF by the file-name
// conversion), so that a bad name shows the bytes it holds.
std::string Shown(const std::u16string& name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::u16string shown;
  for (char16_t c : name) {
    const bool noText = c >= 0xDC80 && c <= 0xDCFF;
    if (c < 32 || c == 127 || noText) {
      const unsigned code = noText ? c - 0xDC00u : c;
      shown += u'<';
      shown += static_cast<char16_t>(Hex[code >> 4]);
      shown += static_cast<char16_t>(Hex[code & 15]);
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

// An entry to list or extract.
struct TEntryRef {
  // The section name GetEntryInfo looks the entry up by.
  std::u16string Section;
  // The entry name as messages show it.
  std::string Shown;
  // Why the entry cannot be read by its name; nil when it can.
  const char* Unreadable = nullptr;
};

// The entries in directory order. A section is read by its decoded name, so a name whose bytes
// are not the UTF-8 form of a text (an overlong form decodes to U+FFFD, a stray byte to
// nothing) finds no section or another entry's: such an entry is marked, and shown by its
// bytes.
std::vector<TEntryRef> Sections(TKyvUnpack* unpack) {
  std::vector<TEntryRef> entries;
  TIniFile* directory = unpack->Directory->Ini.Get();
  TSectionList* sections = directory->Sections();
  for (std::int32_t i = 0; i < TObjectList::Count(sections); ++i) {
    TIniSection* section = TSectionList::GetSection(sections, i);
    TEntryRef entry;
    entry.Section = TIniItem::GetName(section);
    if (SameTextFolded(entry.Section, u"$protection$")) continue;
    TIniSection* found = entry.Section.empty() ? nullptr : directory->FindSection(entry.Section);
    if (found == section) {
      entry.Shown = Shown(EntryName(entry.Section));
    } else {
      const TByteString& bytes = section->Name();
      entry.Shown = Shown(EntryName(win::FileNameToUtf16(std::string_view(
          reinterpret_cast<const char*>(bytes.Data()), static_cast<std::size_t>(bytes.Length())))));
      entry.Unreadable = found ? "the name of another entry" : "name not in UTF-8";
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entry's stream over the package's own handle: the entries are read one after another,
// so one open of the package serves them all.
TRef<TStream> OpenEntry(TKyvUnpack* unpack, std::int64_t position, std::int64_t size,
                        std::int32_t method) {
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
  for (const TEntryRef& entry : Sections(unpack.Get())) {
    std::int64_t position = 0, size = 0;
    std::int32_t method = 0;
    const char* unlisted = entry.Unreadable ? entry.Unreadable
                           : unpack->GetEntryInfo(entry.Section, position, size, method)
                               ? nullptr
                               : "no position or size";
    if (unlisted) {
      std::printf("%s\t%s\n", entry.Shown.c_str(), unlisted);
      EntryFailed(path, entry.Shown, unlisted);
      status = 1;
      continue;
    }
    const char* methodName = MethodName(method);
    std::printf("%s\t%lld\t%s\t", entry.Shown.c_str(), static_cast<long long>(size),
                methodName ? methodName : std::to_string(method).c_str());
    try {
      TRef<TStream> stream = OpenEntry(unpack.Get(), position, size, method);
      std::printf("%lld\n", static_cast<long long>(
                                ReadEntry(stream.Get(), buffer, [](const void*, std::int32_t) {})));
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
      EntryFailed(path, entry.Shown, e.what());
      status = 1;
    }
  }
  return status;
}

// The folders and the file name an entry name stands for, as the file system's bytes; none
// when the name would leave the folder (absolute, with a drive or a ".." part) or holds a
// character no file name can.
std::vector<std::string> SafeRelativeParts(const std::u16string& name) {
  if (name.empty() || name[0] == u'\\' || name[0] == u'/' || name.find(u':') != name.npos)
    return {};
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of(u"\\/", start), name.size());
    const std::u16string_view part = std::u16string_view(name).substr(start, end - start);
    if (part == u"..") return {};
    if (!part.empty() && part != u".") {
      std::string bytes;
      if (part.find(u'\0') != part.npos || !win::FileNameFromUtf16(part, bytes)) return {};
      parts.push_back(std::move(bytes));
    }
    start = end + 1;
  }
  return parts;
}

// A descriptor that is closed with its holder.
class TDescriptor {
 public:
  explicit TDescriptor(int fd = -1) : FFd(fd) {}
  TDescriptor(TDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept {
    std::swap(FFd, other.FFd);
    return *this;
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }

 private:
  int FFd;
};

[[noreturn]] void FileFailed(int error) {
  // The open that refuses a link says ELOOP; a FIFO opened without blocking and without a
  // reader says ENXIO.
  throw std::runtime_error(error == ELOOP   ? "a link in the way is not followed"
                           : error == ENXIO ? "no regular file in the way"
                                            : std::strerror(error));
}

// Creates (or empties) the file that parts name below the folder open as below, making the
// folders as needed. Each part is opened as itself, relative to the one before: links are not
// followed, and the file system is never searched (the entries of a large folder would each
// read the whole folder).
TDescriptor CreateBelow(int below, const std::vector<std::string>& parts) {
  TDescriptor folder;
  int at = below;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, part, FolderFlags);
    if (fd < 0 && errno == ENOENT && (::mkdirat(at, part, 0777) == 0 || errno == EEXIST))
      fd = ::openat(at, part, FolderFlags);
    if (fd < 0) {
      struct stat st;
      FileFailed(errno == ENOTDIR && ::fstatat(at, part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(st.st_mode)
                     ? ELOOP
                     : errno);
    }
    folder = TDescriptor(fd);
    at = fd;
  }
  // Not blocking, so that a FIFO in the way fails at once instead of waiting for a reader.
  TDescriptor file(::openat(
      at, parts.back().c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (file.Get() < 0) FileFailed(errno);
  struct stat st;
  if (::fstat(file.Get(), &st) != 0) FileFailed(errno);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("no regular file in the way");
  return file;
}

void WriteFully(int fd, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) FileFailed(written < 0 ? errno : EIO);
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
}

int Extract(const std::string& path, const std::string& folder,
            const std::vector<std::string>& wanted) {
  TRef<TKyvUnpack> unpack = OpenPackage(path);
  std::vector<TEntryRef> entries;
  if (wanted.empty()) {
    entries = Sections(unpack.Get());
  } else {
    for (const std::string& name : wanted) {
      const std::u16string text = win::FileNameToUtf16(name);
      entries.push_back({PackageSectionName(text), Shown(text)});
    }
  }
  std::error_code error;
  fs::create_directories(folder, error);
  const TDescriptor below(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (below.Get() < 0) Fail(folder + ": " + std::strerror(errno));

  int status = 0;
  std::vector<std::uint8_t> buffer;
  for (const TEntryRef& entry : entries) {
    const std::vector<std::string> parts =
        entry.Unreadable ? std::vector<std::string>() : SafeRelativeParts(EntryName(entry.Section));
    if (parts.empty()) {
      std::fprintf(stderr, "kyvpack: %s: refused entry name %s%s%s\n", path.c_str(),
                   entry.Shown.c_str(), entry.Unreadable ? ": " : "",
                   entry.Unreadable ? entry.Unreadable : "");
      status = 1;
      continue;
    }
    std::int64_t position = 0, size = 0;
    std::int32_t method = 0;
    if (!unpack->GetEntryInfo(entry.Section, position, size, method)) {
      EntryFailed(
          path, entry.Shown,
          unpack->Directory->Ini->FindSection(entry.Section) ? "no position or size" : "no entry");
      status = 1;
      continue;
    }
    // The reader takes any other method for a stored entry; a tool that wrote those bytes as
    // the file would hand on data it cannot know to be the file's.
    if (!MethodName(method)) {
      EntryFailed(path, entry.Shown, ("unknown pack method " + std::to_string(method)).c_str());
      status = 1;
      continue;
    }
    try {
      TRef<TStream> stream = OpenEntry(unpack.Get(), position, size, method);
      const TDescriptor out = CreateBelow(below.Get(), parts);
      ReadEntry(stream.Get(), buffer, [&](const void* bytes, std::int32_t n) {
        WriteFully(out.Get(), static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(n));
      });
    } catch (const std::exception& e) {
      EntryFailed(path, entry.Shown, e.what());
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
