/*
 * Walks the members of a ZIP archive with minizip and writes them out one at a time. Extract gives
 * minizip a table of callbacks, so its reads and seeks land on a TStream, either Source or the
 * opened archive file. Each member's name is decoded and turned into a relative path before
 * anything is written for it, then becomes a folder or a file copied in blocks. minizip keeps the
 * current member as state inside the handle, so ExtractMember works on whichever member the loop
 * last moved to.
 */
#include "show/package/qxFileUnzipper.h"

#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/os/kvFileStream.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinFile.h"

namespace kyv {

namespace {

// The ZIP reader reads the archive through these, over one of the system's streams. They are
// called from C code: nothing may raise out of them.
voidpf ZipOpen(voidpf, const void* stream, int) {
  // minizip passes on the path argument of unzOpen2_64 untouched, and Extract puts the stream
  // pointer there.
  return const_cast<void*>(stream);
}

uLong ZipRead(voidpf, voidpf stream, void* buffer, uLong size) {
  try {
    auto* s = static_cast<TStream*>(stream);
    uLong done = 0;
    while (done < size) {
      // ReadData counts in 32 signed bits while size is unsigned, so a request is split: 3 GiB
      // takes three rounds of 1 GiB.
      const std::int32_t chunk = static_cast<std::int32_t>(std::min<uLong>(size - done, 1 << 30));
      const std::int32_t n = s->ReadData(static_cast<char*>(buffer) + done, chunk, chunk);
      // The end of the stream gives a short count, which minizip takes as the failure sign.
      if (n <= 0) break;
      done += static_cast<uLong>(n);
    }
    return done;
  } catch (...) {
    return 0;
  }
}

uLong ZipWrite(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T ZipTell(voidpf, voidpf stream) {
  try {
    return static_cast<ZPOS64_T>(static_cast<TStream*>(stream)->GetPosition());
  } catch (...) {
    return static_cast<ZPOS64_T>(-1);
  }
}

long ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  try {
    auto* s = static_cast<TStream*>(stream);
    std::int64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
      base = s->GetPosition();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
      base = s->GetSize();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
      return -1;
    // The origin is resolved here because SetPosition takes an absolute position: offset 0 from
    // the end of a 500-byte stream gives 500.
    const std::int64_t position = base + static_cast<std::int64_t>(offset);
    if (position < 0) return -1;
    s->SetPosition(position);
    return 0;
  } catch (...) {
    return -1;
  }
}

// Leaves the stream open: it belongs to the reference held in Extract, not to minizip.
int ZipClose(voidpf, voidpf) {
  return 0;
}

int ZipError(voidpf, voidpf) {
  return 0;
}

// Closes the archive on every way out of Extract, including a raised error. Copying is deleted
// because two owners would call unzClose twice on one handle.
class TZipHandle {
 public:
  explicit TZipHandle(unzFile file) : File(file) {}
  ~TZipHandle() {
    if (File) unzClose(File);
  }
  TZipHandle(const TZipHandle&) = delete;
  TZipHandle& operator=(const TZipHandle&) = delete;
  unzFile File;
};

[[noreturn]] void Damaged(const std::u16string& archive, const std::string& what) {
  throw EFileUnzipError("ZIP archive error: " + what + ": " + UTF16ToUTF8(archive));
}

// Names are UTF-8 as the reader hands them over; other bytes stand for themselves.
std::u16string MemberName(const std::string& bytes) {
  try {
    return UTF8ToUTF16(bytes);
  } catch (const Exception&) {
    // One bad sequence sends the whole name this way, each byte becoming the character of the same
    // code: 0xE9 becomes U+00E9.
    std::u16string name;
    for (unsigned char c : bytes) name.push_back(c);
    return name;
  }
}

// The member's path below the output folder, '\' separated; false for a name that would leave
// it (a root, a drive or a ".." component). Empty and "." components are dropped.
bool MemberPath(const std::u16string& name, std::u16string& path, bool& isFolder) {
  path.clear();
  if (name.empty() || name[0] == u'/' || name[0] == u'\\') return false;
  // A colon is refused anywhere, not just after a drive letter, since Windows also uses it to name
  // a stream within a file.
  if (name.find(u':') != std::u16string::npos) return false;
  isFolder = name.back() == u'/' || name.back() == u'\\';
  std::size_t start = 0;
  // The bound includes name.size() so that the last part is handled too. "a//./b/c.txt" splits
  // into "a", "", ".", "b" and "c.txt" and gives "a\b\c.txt".
  while (start <= name.size()) {
    std::size_t end = name.find_first_of(u"/\\", start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    if (part == u"..") return false;
    if (!part.empty() && part != u".") {
      if (!path.empty()) path.push_back(u'\\');
      path += part;
    }
    start = end + 1;
  }
  // An empty path is accepted just for a folder name such as "./", which means the output folder
  // itself; "." alone is refused.
  return !path.empty() || isFolder;
}

void ExtractMember(unzFile zip, const std::u16string& output, const std::u16string& archive) {
  if (!CreateFolderPath(FileFolderPart(output, false))) Damaged(archive, "no folder for member");
  // Replaced whole: bytes of a longer earlier file must not survive behind the new content.
  TRef<TFileStream> out = MakeRef<TFileStream>(output, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                               static_cast<std::uint8_t>(win::CREATE_ALWAYS));
  if (unzOpenCurrentFile(zip) != UNZ_OK) Damaged(archive, "member cannot be read");
  std::vector<char> buffer(65536);
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      unzCloseCurrentFile(zip);
      Damaged(archive, "member data");
    }
    if (n == 0) break;
    if (out->WriteData(buffer.data(), n, n) != n) {
      unzCloseCurrentFile(zip);
      Damaged(archive, "member not written");
    }
  }
  // minizip compares the checksum on closing, once all data was read, so the output is already
  // written when a mismatch is raised.
  if (unzCloseCurrentFile(zip) != UNZ_OK) Damaged(archive, "wrong checksum");
}

}  // namespace

void TFileUnzipper::Extract(const std::u16string& archiveFileName, const std::u16string& folder) {
  // A local reference keeps the stream alive for the whole call and leaves Source unset when the
  // file is opened here.
  TRef<TStream> source = Source;
  if (!source)
    source = MakeRef<TFileStream>(archiveFileName, win::GENERIC_READ,
                                  static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                  static_cast<std::uint8_t>(win::OPEN_EXISTING));
  source->SetPosition(0);

  zlib_filefunc64_def io{};
  io.zopen64_file = ZipOpen;
  io.zread_file = ZipRead;
  io.zwrite_file = ZipWrite;
  io.ztell64_file = ZipTell;
  io.zseek64_file = ZipSeek;
  io.zclose_file = ZipClose;
  io.zerror_file = ZipError;
  // Declared after source, so it is destroyed first and unzClose still finds a live stream.
  TZipHandle zip(unzOpen2_64(source.Get(), &io));
  if (!zip.File) Damaged(archiveFileName, "not an archive");

  const std::u16string root = RemovePathDelimiter(folder);
  if (!CreateFolderPath(root)) Damaged(archiveFileName, "no output folder");
  int result = unzGoToFirstFile(zip.File);
  while (result == UNZ_OK) {
    unz_file_info64 info{};
    // The first call gets the name's length, the second fills a string of exactly that size.
    if (unzGetCurrentFileInfo64(zip.File, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      Damaged(archiveFileName, "member header");
    std::string bytes(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip.File, &info, bytes.data(), info.size_filename, nullptr, 0,
                                nullptr, 0) != UNZ_OK)
      Damaged(archiveFileName, "member header");
    std::u16string path;
    bool isFolder = false;
    if (!MemberPath(MemberName(bytes), path, isFolder))
      Damaged(archiveFileName, "member outside the folder: " + bytes);
    const std::u16string output = path.empty() ? root : root + u"\\" + path;
    if (isFolder) {
      if (!CreateFolderPath(output)) Damaged(archiveFileName, "no folder for member");
    } else {
      ExtractMember(zip.File, output, archiveFileName);
    }
    result = unzGoToNextFile(zip.File);
  }
  // The loop stops at any result other than UNZ_OK; just the end-of-list code means that all
  // members were visited.
  if (result != UNZ_END_OF_LIST_OF_FILE) Damaged(archiveFileName, "directory");
}

void TFileUnzipper::Dispose() {
  Source.Reset();
  TRefObject::Dispose();
}

}  // namespace kyv
