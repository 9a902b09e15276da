/*
 * Carries out the Windows file, search, folder, path and file-time calls with Linux system calls.
 * A path argument is first parsed or resolved to a Linux path and a state (exists, missing, parent
 * missing), and that state decides the Windows error before the disk is changed. Open files and
 * searches become FileObject and FindObject instances behind handles, which later calls look up by
 * type. Sharing between handles rests on flock: CreateFileW takes the lock, closing the descriptor
 * drops it, and DeleteFileW tests for it. Failures leave their code in the thread's last error, so
 * errno must be mapped before another call can change it.
 */
#include "platform/os/WinFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"

namespace win {

namespace {

// A FILETIME counts steps of 100 nanoseconds, which makes ten million to the second.
constexpr std::uint64_t TicksPerSecond = 10000000ULL;
constexpr std::uint64_t TicksPerDay = TicksPerSecond * 86400ULL;
constexpr std::int64_t UnixEpochSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// One mode for the whole process, hence atomic: SetErrorMode swaps it in a single step, so two
// threads cannot both be given the same earlier value.
std::atomic<UINT> ErrorMode{0};

// An open file, folder or link.
class FileObject : public KernelObject {
 public:
  // The descriptor belongs to the object, so the early returns in CreateFileW need no close of
  // their own once the object holds it. Closing also releases the flock taken there.
  ~FileObject() override {
    if (Fd >= 0) ::close(Fd);
  }
  int Fd = -1;
  bool PathOnly = false;  // O_PATH: attributes and reparse data only
  // Set only when Fd stands for the link itself and not for what it leads to; DeviceIoControl
  // reads link data only then.
  bool IsLink = false;
};

// What a search remembers of one entry, taken when the search starts. Name keeps the raw bytes
// from the folder and is converted only when it is handed out.
struct FindEntry {
  std::string Name;
  struct stat Lstat;
  // Meant for links alone; for a real folder it stays false, because the mode in Lstat already
  // tells.
  bool TargetIsDir = false;
};

class FindObject : public KernelObject {
 public:
  std::vector<FindEntry> Entries;
  // Index of the entry the next FindNextFileW call hands out. FindFirstFileW delivers entry 0
  // itself and sets this to 1.
  std::size_t Next = 0;
};

// Returns FALSE so that a BOOL function can store the code and leave in one statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Returns the code and not FALSE. A BOOL function must not pass this result on, since a nonzero
// code would read as success.
DWORD FailErrno() {
  return SetLastErrorFromErrno();
}

// Resolves a path argument; false with the last error set.
bool Resolve(const char16_t* name, ResolvedPath& resolved) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error;
  if (!ResolveWinPath(std::u16string_view(name, WStrLen(name)), resolved, error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

// Resolves a path that must exist: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND otherwise.
bool ResolveExisting(const char16_t* name, ResolvedPath& resolved) {
  if (!Resolve(name, resolved)) return false;
  if (resolved.State == PathState::Missing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (resolved.State == PathState::ParentMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// ENOENT names the last component when its folder exists, else a folder on the way.
DWORD MissingCode(const std::string& path) {
  // For "/a/b/c" the folder tested is "/a/b"; for "/a" it is "/", because cutting at position 0
  // would leave an empty path.
  std::string::size_type slash = path.rfind('/');
  std::string parent = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  struct stat st;
  // stat follows links, so a parent that is a link to a folder counts as a folder.
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                               : ERROR_PATH_NOT_FOUND;
}

// Must run straight after the failed call, while errno is still its own. The code is returned as
// well, so BOOL functions wrap the call in Fail to get their FALSE.
DWORD SetErrnoError(const std::string& path) {
  if (errno == ENOENT) {
    DWORD code = MissingCode(path);
    SetLastError(code);
    return code;
  }
  return FailErrno();
}

// Follows links, so a link to a folder gives true and a dangling link gives false.
bool TargetIsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD AttributesOf(const struct stat& st, bool targetIsDir) {
  // A link is described as a link whatever its permission bits say, since Linux does not use them.
  // The folder bit is added when the target is a folder, as for a Windows directory link.
  if (S_ISLNK(st.st_mode))
    return FILE_ATTRIBUTE_REPARSE_POINT | (targetIsDir ? FILE_ATTRIBUTE_DIRECTORY : 0);
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that the owner's write bit is off: a 0555 folder gives directory and
  // read-only, a 0444 file read-only. A 0644 file sets no bit and becomes NORMAL, which is only
  // reported alone.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

void FillFindData(const FindEntry& e, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW();
  const struct stat& st = e.Lstat;
  data->dwFileAttributes = AttributesOf(st, e.TargetIsDir);
  data->ftLastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  data->ftLastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  // Linux keeps no creation time in struct stat; the older of change and write time stands in.
  const struct timespec& c =
      st.st_ctim.tv_sec < st.st_mtim.tv_sec ||
              (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec < st.st_mtim.tv_nsec)
          ? st.st_ctim
          : st.st_mtim;
  data->ftCreationTime = FileTimeFromUnix(c.tv_sec, c.tv_nsec);
  // Folders and links keep the size from the reset above, since st_size there is no file length.
  if (S_ISREG(st.st_mode)) {
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // The size is split into two 32-bit halves: 5368709120 bytes (5 GiB) is 0x140000000, giving
    // low 0x40000000 and high 1.
    data->nFileSizeLow = static_cast<DWORD>(size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  }
  if (S_ISLNK(st.st_mode)) data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  std::u16string name = FileNameToUtf16(e.Name);
  // Cut to MAX_PATH - 1 units to leave room for the zero. The copy below writes none itself and
  // relies on the reset of the whole structure.
  if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
  name.copy(data->cFileName, name.size());
}

bool HasWildcards(std::u16string_view s) {
  return s.find_first_of(u"*?") != std::u16string_view::npos;
}

// The root already ends in a slash; without the special case its children would come out as
// "//name".
std::string JoinChild(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Another handle holds the file without letting it be deleted (a lock that excludes ours).
bool HeldByAnotherHandle(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a link. A file that
  // cannot be opened counts as not held.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool held = false;
  // An exclusive try fails against a shared lock as well as an exclusive one. flock belongs to the
  // open file and not to the process, so handles of this same process are noticed too. The answer
  // holds only for the moment, because the close below gives up a lock that was won.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0)
    held = errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Copies contents and permission bits, returning false with errno set for the caller to map.
// MoveFileExW uses it when a rename cannot cross file systems.
bool CopyRegularFile(const std::string& from, const std::string& to, bool replace) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    // Set by hand, because fstat succeeds on a folder or device and leaves no error behind; the
    // caller then reports access denied.
    errno = EACCES;
    return false;
  }
  // Without replace, O_EXCL makes the open fail if the target has appeared in the meantime. The
  // mode counts only for a file created here and is narrowed by the umask.
  int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (replace ? O_TRUNC : O_EXCL),
             st.st_mode & 07777);
  if (out < 0) {
    // The close below may change errno, so the reason for the failed open is kept across it.
    int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file and a good result; a negative count is a read error.
      ok = n == 0;
      break;
    }
    // write may take less than it is given. If 65536 bytes were read and 40000 written, the next
    // turn writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        ok = false;
      else
        done += w;
    }
    if (!ok) break;
  }
  int err = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    errno = err;
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handles

HANDLE CreateFileW(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES*, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE) {
  // The order is fixed: the state of the path and the disposition choose the flags, the open
  // follows, then the type check on the open descriptor, the lock, the truncation and last the
  // handle. A handle is registered only when all of these have succeeded.
  ResolvedPath r;
  if (!Resolve(fileName, r)) return INVALID_HANDLE_VALUE;
  if (r.State == PathState::ParentMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool existed = r.State == PathState::Exists;
  // O_NONBLOCK keeps the open from hanging on a FIFO before its type can be checked; it is taken
  // off again below for regular files. O_NOCTTY keeps a terminal from becoming the controlling
  // one.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool create = false, truncate = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      if (existed) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      // The state was read earlier, so O_EXCL covers a file that another process creates between
      // the look and the open.
      flags |= O_CREAT | O_EXCL;
      create = true;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT;
      create = true;
      // Only noted here. O_TRUNC would empty the file during the open, before the lock is asked
      // for.
      truncate = existed;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      create = true;
      break;
    case TRUNCATE_EXISTING:
      // ftruncate needs a descriptor open for writing, so the request is turned down before
      // anything is opened.
      if (!(desiredAccess & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      truncate = true;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (!existed && !create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  bool backup = (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  bool reparse = (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  bool read = (desiredAccess & GENERIC_READ) != 0;
  bool write = (desiredAccess & GENERIC_WRITE) != 0;
  struct stat lst;
  bool isLink = existed && lstat(r.Path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  // Without read or write access an O_PATH descriptor is enough, and it needs no read permission
  // on the file. Creating is left out because O_PATH ignores O_CREAT. A link opened as a reparse
  // point is path-only whatever access was asked for.
  bool pathOnly = (!read && !write && !create) || (reparse && isLink);
  if (pathOnly) {
    // Replaces the flags gathered so far. With O_PATH, O_NOFOLLOW yields a descriptor for the link
    // itself instead of failing with ELOOP.
    flags = O_PATH | O_CLOEXEC | (reparse ? O_NOFOLLOW : 0);
  } else {
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  }
  // Matters only when the open creates the file, and the umask narrows it. The new descriptor can
  // still write to a file created with 0444.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = ::open(r.Path.c_str(), flags, mode);
  if (fd < 0) {
    // ENXIO comes from a socket or from a FIFO without a reader, ELOOP from links that lead in a
    // circle. Turned into EACCES they end as access denied, like the other kinds refused below.
    if (errno == ENXIO || errno == ELOOP) errno = EACCES;
    SetErrnoError(r.Path);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<FileObject>();
  file->Fd = fd;
  file->PathOnly = pathOnly;
  file->IsLink = pathOnly && isLink && reparse;
  struct stat st;
  // The type is asked of the descriptor and not of the path, so the check applies to what was
  // really opened, even if the name has since changed hands.
  if (fstat(fd, &st) != 0) {
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (!file->IsLink) {
    if (S_ISDIR(st.st_mode) ? !backup : !S_ISREG(st.st_mode)) {
      // Folders need backup semantics; devices, FIFOs and sockets are never opened.
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (!pathOnly && S_ISREG(st.st_mode)) {
    // Share mode 0 takes an exclusive lock and any other value a shared one. If A opens with 0,
    // B's shared request fails at once with a sharing violation; LOCK_NB keeps B from waiting. Two
    // opens that both share something succeed together, whatever access they have. Path-only
    // handles take no lock, as flock does not work on them.
    if (flock(fd, (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        SetLastError(ERROR_SHARING_VIOLATION);
      else
        FailErrno();
      return INVALID_HANDLE_VALUE;
    }
    // Truncate only once the lock is ours: a refused open must not destroy the holder's data.
    if (truncate && ftruncate(fd, 0) != 0) {
      FailErrno();
      return INVALID_HANDLE_VALUE;
    }
    int fl = fcntl(fd, F_GETFL);
    // Only this one flag is removed; the others stay as the open set them.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  HANDLE h = RegisterHandle(std::move(file));
  // Set on success as well: a caller using OPEN_ALWAYS or CREATE_ALWAYS learns from
  // ERROR_ALREADY_EXISTS that the file was there before.
  SetLastError(existed &&
                       (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED*) {
  // Cleared first so that every early failure reports zero bytes.
  if (bytesRead) *bytesRead = 0;
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FALSE;
  if (f->PathOnly) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  // Reads until the request is filled or the file ends. Asking for 100 bytes of a 60-byte file
  // reads 60, then 0, and returns TRUE with 60. At the end of the file the result is TRUE with a
  // count of 0, so callers must look at the count.
  while (done < bytesToRead) {
    ssize_t n = ::read(f->Fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (bytesRead) *bytesRead = done;
      // The handle itself was found, so EBADF here means that it was not opened for reading.
      return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED*) {
  if (bytesWritten) *bytesWritten = 0;
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FALSE;
  if (f->PathOnly) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && bytesToWrite) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = ::write(f->Fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as a full disk; trying again could loop for ever. The count
    // written so far is reported together with the failure.
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = done;
      return Fail(n == 0 || errno == ENOSPC ? ERROR_DISK_FULL
                  : errno == EBADF          ? ERROR_ACCESS_DENIED
                                            : ErrorFromErrno(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high part the two halves form one signed 64-bit distance; without it the low part alone
  // is signed. A low part of -1 moves back by one without a high part, but forward by 4294967295
  // with a high part of 0. The low half goes through uint32_t so that its sign does not overwrite
  // the high half.
  std::int64_t move =
      distanceHigh
          ? static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                static_cast<std::uint32_t>(distance))
          : static_cast<std::int64_t>(distance);
  int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
               : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END     ? SEEK_END
                                            : -1;
  if (whence < 0 || f->PathOnly) {
    SetLastError(whence < 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = ::lseek(f->Fd, static_cast<off_t>(move), whence);
  if (pos < 0) {
    // After the checks above, EINVAL means that the new position would lie before the start of the
    // file.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  std::uint64_t p = static_cast<std::uint64_t>(pos);
  // distanceHigh is input and output: it brings the upper half of the distance and leaves with
  // that of the new position.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint32_t>(p >> 32));
  return static_cast<DWORD>(p);
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->Fd, &st) != 0) {
    FailErrno();
    return INVALID_FILE_SIZE;
  }
  // fstat also works on path-only handles, so the size can be had without read access. Anything
  // but a regular file counts as 0.
  std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FALSE;
  if (f->PathOnly) return Fail(ERROR_ACCESS_DENIED);
  // A move by zero only asks for the position, which becomes the new length. The file is cut there
  // or extended with zeros, and the position stays.
  off_t pos = ::lseek(f->Fd, 0, SEEK_CUR);
  if (pos < 0) return Fail(ErrorFromErrno(errno));
  if (::ftruncate(f->Fd, pos) != 0)
    return Fail(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FALSE;
  if (f->PathOnly) return Fail(ERROR_ACCESS_DENIED);
  // EINVAL says that this kind of file cannot be synchronised, so there is nothing to flush and
  // the call succeeds.
  if (::fsync(f->Fd) != 0 && errno != EINVAL) return Fail(ErrorFromErrno(errno));
  return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void*, DWORD, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED*) {
  if (bytesReturned) *bytesReturned = 0;
  auto f = LookupHandleAs<FileObject>(device);
  if (!f) return FALSE;
  if (ioControlCode != FSCTL_GET_REPARSE_POINT) return Fail(ERROR_INVALID_FUNCTION);
  if (!f->IsLink) return Fail(ERROR_NOT_A_REPARSE_POINT);
  std::string target(4096, '\0');
  // An empty name makes readlinkat read the link that the descriptor stands for. It adds no zero,
  // so the count returned sets the length.
  ssize_t n = readlinkat(f->Fd, "", target.data(), target.size());
  if (n < 0) return Fail(ErrorFromErrno(errno));
  target.resize(static_cast<std::size_t>(n));
  bool relative = target.empty() || target[0] != '/';
  std::u16string print;
  if (relative) {
    print = FileNameToUtf16(target);
    std::replace(print.begin(), print.end(), u'/', u'\\');
  } else {
    print = UnixPathToWin(target);
  }
  std::u16string substitute = relative ? print : u"\\??\\" + print;
  // REPARSE_DATA_BUFFER, symbolic-link layout: tag, data length, reserved, substitute-name
  // offset and length, print-name offset and length (bytes), flags, then the path buffer.
  const std::size_t header = 20;
  std::size_t printBytes = print.size() * 2, subBytes = substitute.size() * 2;
  // The 4 bytes are a 16-bit zero after each name. For the relative target "a\b" both names take 6
  // bytes, so the total is 20 + 6 + 6 + 4 = 36.
  std::size_t total = header + printBytes + subBytes + 4;
  // Lengths and offsets are stored in 16-bit fields, so longer names are refused before they could
  // be cut.
  if (total > 0xFFFF || printBytes > 0x7FFF || subBytes > 0x7FFF)
    return Fail(ERROR_CANT_RESOLVE_FILENAME);
  if (!outBuffer || outBufferSize < total) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* out = static_cast<unsigned char*>(outBuffer);
  // Also supplies the reserved field and the zeros after both names, which are not written again
  // below.
  std::memset(out, 0, total);
  // memcpy is used because the caller's buffer need not be aligned for 16-bit or 32-bit values.
  auto put16 = [out](std::size_t at, std::size_t v) {
    std::uint16_t w = static_cast<std::uint16_t>(v);
    std::memcpy(out + at, &w, 2);
  };
  auto put32 = [out](std::size_t at, std::uint32_t v) { std::memcpy(out + at, &v, 4); };
  put32(0, IO_REPARSE_TAG_SYMLINK);
  // The data length leaves out the 8 bytes of tag, length and reserved field; a total of 36 gives
  // 28.
  put16(4, total - 8);
  put16(8, printBytes + 2);  // substitute name follows the print name and its zero
  put16(10, subBytes);
  put16(12, 0);
  put16(14, printBytes);
  put32(16, relative ? SYMLINK_FLAG_RELATIVE : 0);
  std::memcpy(out + header, print.data(), printBytes);
  std::memcpy(out + header + printBytes + 2, substitute.data(), subBytes);
  if (bytesReturned) *bytesReturned = static_cast<DWORD>(total);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Searching

HANDLE FindFirstFileW(const char16_t* fileName, WIN32_FIND_DATAW* findData) {
  // The whole result is gathered here, and FindNextFileW only hands it out. Entries made or
  // removed later therefore do not disturb a running search.
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WinPathParts parts;
  DWORD error;
  if (!ParseWinPath(std::u16string_view(fileName, WStrLen(fileName)), parts, error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // A bare root or a name ending in a separator leaves no last component that could serve as the
  // mask.
  if (parts.Components.empty() || parts.TrailingSeparator) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only the last component is the mask; the others must resolve to an existing folder.
  std::u16string mask = parts.Components.back();
  parts.Components.pop_back();
  ResolvedPath folder;
  if (!ResolveWinParts(parts, folder, error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (folder.State != PathState::Exists || !TargetIsDirectory(folder.Path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  auto find = std::make_shared<FindObject>();
  auto add = [&](const std::string& name) {
    FindEntry e;
    e.Name = name;
    std::string full = JoinChild(folder.Path, name);
    // An entry that vanished between the listing and this look is left out and does not end the
    // search.
    if (lstat(full.c_str(), &e.Lstat) != 0) return;
    e.TargetIsDir = S_ISLNK(e.Lstat.st_mode) && TargetIsDirectory(full);
    find->Entries.push_back(std::move(e));
  };
  if (!HasWildcards(mask)) {
    parts.Components.push_back(mask);
    ResolvedPath one;
    // The name is taken from the resolved path and not from the argument, so the caller gets the
    // spelling the resolver found.
    if (ResolveWinParts(parts, one, error) && one.State == PathState::Exists)
      add(one.Path.substr(one.Path.rfind('/') + 1));
  } else {
    DIR* dir = opendir(folder.Path.c_str());
    if (!dir) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    bool root = folder.Path == "/";
    while (dirent* e = readdir(dir)) {
      std::string_view name(e->d_name);
      // A Windows drive root has no dot entries, so they are dropped for "/".
      if (root && (name == "." || name == "..")) continue;
      // The mask is compared with the UTF-16 form, but the raw bytes are kept, since lstat needs
      // the exact name.
      if (MatchFileMask(FileNameToUtf16(name), mask)) names.emplace_back(name);
    }
    closedir(dir);
    // readdir promises no order. "." comes first, ".." second and the rest in byte order, so the
    // same folder contents give the same sequence.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      auto rank = [](const std::string& s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
      return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    for (const std::string& n : names) add(n);
  }
  if (find->Entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(find->Entries[0], findData);
  find->Next = 1;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData) {
  auto find = LookupHandleAs<FindObject>(findFile);
  if (!find) return FALSE;
  if (!findData) return Fail(ERROR_INVALID_PARAMETER);
  // Next stays where it is at the end, so further calls keep giving the same error.
  if (find->Next >= find->Entries.size()) return Fail(ERROR_NO_MORE_FILES);
  FillFindData(find->Entries[find->Next++], findData);
  return TRUE;
}

BOOL FindClose(HANDLE findFile) {
  // The lookup by type keeps a file handle from being closed through this call.
  if (!LookupHandleAs<FindObject>(findFile)) return FALSE;
  return CloseHandle(findFile);
}

// ---------------------------------------------------------------------------------------------
// Attributes, folders, deleting and moving

DWORD GetFileAttributesW(const char16_t* fileName) {
  ResolvedPath r;
  if (!ResolveExisting(fileName, r)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // lstat describes a link itself, so a dangling link still has attributes.
  if (lstat(r.Path.c_str(), &st) != 0) {
    SetErrnoError(r.Path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st, S_ISLNK(st.st_mode) && TargetIsDirectory(r.Path));
}

BOOL SetFileAttributesW(const char16_t* fileName, DWORD fileAttributes) {
  ResolvedPath r;
  if (!ResolveExisting(fileName, r)) return FALSE;
  struct stat st;
  if (lstat(r.Path.c_str(), &st) != 0) return Fail(SetErrnoError(r.Path));
  // chmod would follow the link and change its target, so a link is left alone and the call
  // succeeds.
  if (S_ISLNK(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only takes write permission from everyone, but clearing it gives it back to the
  // owner alone: 0664 becomes 0444 and then 0644. The other attribute bits have no effect here.
  mode = (fileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  // With no change there is no chmod, which would fail for a user who does not own the file.
  if (mode != (st.st_mode & 07777) && ::chmod(r.Path.c_str(), mode) != 0)
    return Fail(ErrorFromErrno(errno));
  return TRUE;
}

BOOL CreateDirectoryW(const char16_t* pathName, SECURITY_ATTRIBUTES*) {
  ResolvedPath r;
  if (!Resolve(pathName, r)) return FALSE;
  if (r.State == PathState::ParentMissing) return Fail(ERROR_PATH_NOT_FOUND);
  if (r.State == PathState::Exists) return Fail(ERROR_ALREADY_EXISTS);
  // 0777 is narrowed by the umask. If another process creates the folder after the look above,
  // EEXIST still comes out as ERROR_ALREADY_EXISTS.
  if (::mkdir(r.Path.c_str(), 0777) != 0) return Fail(SetErrnoError(r.Path));
  return TRUE;
}

BOOL EnsurePrivateDirectoryW(const char16_t* pathName) {
  ResolvedPath r;
  if (!Resolve(pathName, r)) return FALSE;
  if (r.State == PathState::ParentMissing) return Fail(ERROR_PATH_NOT_FOUND);
  // EEXIST is let through because another process may have created the entry just now; the checks
  // below apply to it just the same.
  if (r.State == PathState::Missing && ::mkdir(r.Path.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(SetErrnoError(r.Path));
  // Checked on the entry itself, never on what a link leads to.
  struct stat st;
  if (lstat(r.Path.c_str(), &st) != 0) return Fail(SetErrnoError(r.Path));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return Fail(ERROR_ACCESS_DENIED);
  // Drops what group and others may do and keeps the owner's bits, so 0755 becomes 0700. A folder
  // that is already private is not touched.
  if ((st.st_mode & 077) && ::chmod(r.Path.c_str(), st.st_mode & 0700) != 0)
    return Fail(SetErrnoError(r.Path));
  return TRUE;
}

BOOL RemoveDirectoryW(const char16_t* pathName) {
  ResolvedPath r;
  if (!ResolveExisting(pathName, r)) return FALSE;
  struct stat st;
  if (lstat(r.Path.c_str(), &st) != 0) return Fail(SetErrnoError(r.Path));
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as a link; its target is never touched.
    if (!TargetIsDirectory(r.Path)) return Fail(ERROR_DIRECTORY);
    if (::unlink(r.Path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // rmdir may report a folder with contents as either EEXIST or ENOTEMPTY. EEXIST is caught here
  // because the general mapping would say that the entry already exists.
  if (::rmdir(r.Path.c_str()) != 0)
    return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  return TRUE;
}

BOOL DeleteFileW(const char16_t* fileName) {
  ResolvedPath r;
  if (!ResolveExisting(fileName, r)) return FALSE;
  struct stat st;
  if (lstat(r.Path.c_str(), &st) != 0) return Fail(SetErrnoError(r.Path));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder counts as a folder, which RemoveDirectoryW removes.
    if (TargetIsDirectory(r.Path)) return Fail(ERROR_ACCESS_DENIED);
  } else {
    // unlink asks only for write permission on the containing folder, so the read-only rule has to
    // be applied here.
    if (!(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    // Linux would remove the name even while the file is open; this check supplies the Windows
    // refusal.
    if (HeldByAnotherHandle(r.Path)) return Fail(ERROR_SHARING_VIOLATION);
  }
  if (::unlink(r.Path.c_str()) != 0) return Fail(SetErrnoError(r.Path));
  return TRUE;
}

BOOL MoveFileExW(const char16_t* existingFileName, const char16_t* newFileName, DWORD flags) {
  ResolvedPath from, to;
  if (!ResolveExisting(existingFileName, from)) return FALSE;
  if (!Resolve(newFileName, to)) return FALSE;
  if (to.State == PathState::ParentMissing) return Fail(ERROR_PATH_NOT_FOUND);
  struct stat fromSt, toSt;
  if (lstat(from.Path.c_str(), &fromSt) != 0) return Fail(SetErrnoError(from.Path));
  if (to.State == PathState::Exists && lstat(to.Path.c_str(), &toSt) == 0) {
    // Device and inode together identify a file, whatever the spelling of its path.
    if (toSt.st_dev == fromSt.st_dev && toSt.st_ino == fromSt.st_ino) {
      // The same entry under another letter case: a rename that only changes the case.
      WinPathParts parts;
      DWORD error;
      std::string last;
      if (ParseWinPath(std::u16string_view(newFileName, WStrLen(newFileName)), parts, error) &&
          !parts.Components.empty() && FileNameFromUtf16(parts.Components.back(), last)) {
        // The resolved path carries the name found on disk, so its last part is replaced by the
        // spelling asked for: with "readme" on disk and "README" wanted, "/a/readme" becomes
        // "/a/README".
        to.Path = to.Path.substr(0, to.Path.rfind('/') + 1) + last;
      }
      if (to.Path == from.Path) return TRUE;
      if (::rename(from.Path.c_str(), to.Path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
      return TRUE;
    }
    // Checked in this order, so an existing folder gives ERROR_ALREADY_EXISTS without the replace
    // flag and access denied with it.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(toSt.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }
  int rc;
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    rc = ::rename(from.Path.c_str(), to.Path.c_str());
  } else {
    // The kernel refuses an existing target in the same step as the rename, so a target that
    // appears after the look above is not overwritten.
    rc = ::renameat2(AT_FDCWD, from.Path.c_str(), AT_FDCWD, to.Path.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File systems without no-replace renames: check, then rename.
      rc = lstat(to.Path.c_str(), &toSt) == 0 ? (errno = EEXIST, -1)
                                              : ::rename(from.Path.c_str(), to.Path.c_str());
    }
  }
  if (rc == 0) return TRUE;
  // rename cannot cross file systems. Only regular files are copied instead; a folder or a link
  // ends with ERROR_NOT_SAME_DEVICE. The source is removed only after the copy has succeeded.
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(fromSt.st_mode)) {
    if (!CopyRegularFile(from.Path, to.Path, (flags & MOVEFILE_REPLACE_EXISTING) != 0))
      return Fail(ErrorFromErrno(errno));
    if (::unlink(from.Path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
  }
  return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
}

// ---------------------------------------------------------------------------------------------
// Path queries

DWORD GetFullPathNameW(const char16_t* fileName, DWORD bufferLength, char16_t* buffer,
                       char16_t** filePart) {
  // Works on the text of the path without resolving it on disk, so the file need not exist.
  if (filePart) *filePart = nullptr;
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WinPathParts parts;
  DWORD error;
  if (!ParseWinPath(std::u16string_view(fileName, WStrLen(fileName)), parts, error)) {
    SetLastError(error);
    return 0;
  }
  std::u16string full = JoinWinPath(parts);
  DWORD n = CopyToBuffer(full, buffer, bufferLength);
  // The pointer leads into the caller's buffer, so it is set only when the whole text was copied.
  // For "Z:\a\b.txt" (10 units) the last component has 5, which gives buffer + 5.
  if (n == full.size() && filePart && !parts.TrailingSeparator && !parts.Components.empty())
    *filePart = buffer + (full.size() - parts.Components.back().size());
  return n;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer) {
  std::string cwd(4096, '\0');
  while (!getcwd(cwd.data(), cwd.size())) {
    // ERANGE means that the buffer is too small, and it is doubled from 4096 units. Once it is
    // past 1 MiB and still too small, the call fails.
    if (errno != ERANGE || cwd.size() > (1u << 20)) {
      FailErrno();
      return 0;
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return CopyToBuffer(UnixPathToWin(cwd), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(const char16_t* pathName) {
  ResolvedPath r;
  if (!ResolveExisting(pathName, r)) return FALSE;
  // The working folder belongs to the process, so this changes how relative paths are read on
  // every thread. ENOTDIR means that the entry exists but is no folder.
  if (::chdir(r.Path.c_str()) != 0)
    return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : SetErrnoError(r.Path));
  return TRUE;
}

DWORD GetShortPathNameW(const char16_t* longPath, char16_t* shortPath, DWORD bufferLength) {
  ResolvedPath r;
  if (!ResolveExisting(longPath, r)) return 0;
  // There are no short names here: an existing path comes back as it was written.
  return CopyToBuffer(std::u16string_view(longPath, WStrLen(longPath)), shortPath, bufferLength);
}

DWORD GetCompressedFileSizeW(const char16_t* fileName, DWORD* fileSizeHigh) {
  ResolvedPath r;
  struct stat st;
  if (!ResolveExisting(fileName, r)) return INVALID_FILE_SIZE;
  // stat follows a link, so the size is that of the target, unlike the link's own data from a
  // search.
  if (stat(r.Path.c_str(), &st) != 0) {
    SetErrnoError(r.Path);
    return INVALID_FILE_SIZE;
  }
  std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  // A low half can equal INVALID_FILE_SIZE for a valid size; a last error of success lets the
  // caller tell that from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

UINT SetErrorMode(UINT mode) {
  // Gives back the earlier mode, so that a caller can put it back later.
  return ErrorMode.exchange(mode);
}

UINT GetErrorMode() {
  return ErrorMode.load();
}

UINT GetSystemWindowsDirectoryW(char16_t*, UINT) {
  SetLastError(ERROR_PATH_NOT_FOUND);
  return 0;
}

UINT GetWindowsDirectoryW(char16_t*, UINT) {
  SetLastError(ERROR_PATH_NOT_FOUND);
  return 0;
}

UINT GetDriveTypeW(const char16_t* rootPathName) {
  std::u16string_view root(rootPathName ? rootPathName : u"", WStrLen(rootPathName));
  // Accepts only the bare root of the one drive, in either case: "Z:", "Z:\" or "Z:/". A longer
  // path such as "Z:\a" gives DRIVE_NO_ROOT_DIR.
  if (root.size() >= 2 && (root[0] == UnixDriveLetter || root[0] == u'z') && root[1] == u':' &&
      (root.size() == 2 || (root.size() == 3 && (root[2] == u'\\' || root[2] == u'/'))))
    return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

DWORD GetFileVersionInfoSizeW(const char16_t*, DWORD* handle) {
  if (handle) *handle = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfoW(const char16_t*, DWORD, DWORD, void*) {
  return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

BOOL VerQueryValueW(const void*, const char16_t*, void** buffer, UINT* length) {
  // The outputs are cleared so that a caller who ignores the result does not use stale values.
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Times

std::uint64_t FileTimeValue(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

static FILETIME FileTimeOf(std::uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t s = seconds + UnixEpochSeconds;
  // Times before 1601 cannot be expressed; they become the epoch itself.
  if (s < 0) return FILETIME{};
  // Unix time 0 becomes 116444736000000000. The division drops what is finer than 100 nanoseconds.
  return FileTimeOf(static_cast<std::uint64_t>(s) * TicksPerSecond +
                    static_cast<std::uint64_t>(nanoseconds / 100));
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t v = FileTimeValue(*fileTime);
  std::time_t unix =
      static_cast<std::time_t>(static_cast<std::int64_t>(v / TicksPerSecond) - UnixEpochSeconds);
  std::tm tm{};
  // The offset is the one in force at the given moment, so summer time follows the date being
  // converted. One hour east adds 36000000000 ticks; if the conversion fails, the time stays
  // unshifted.
  long offset = localtime_r(&unix, &tm) ? tm.tm_gmtoff : 0;
  std::int64_t ticks = static_cast<std::int64_t>(v) + static_cast<std::int64_t>(offset) *
                                                          static_cast<std::int64_t>(TicksPerSecond);
  *localFileTime = FileTimeOf(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  // Values with the top bit set lie outside the range accepted here.
  if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u))
    return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t v = FileTimeValue(*fileTime);
  std::uint64_t days = v / TicksPerDay;
  std::uint64_t rest = v % TicksPerDay;
  SYSTEMTIME st{};
  // Sunday is 0, so day 0 gives 1.
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st.wHour = static_cast<WORD>(rest / (TicksPerSecond * 3600));
  st.wMinute = static_cast<WORD>(rest / (TicksPerSecond * 60) % 60);
  st.wSecond = static_cast<WORD>(rest / TicksPerSecond % 60);
  st.wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
  // Civil date of a day count (proleptic Gregorian), counted in eras from 0000-03-01.
  std::int64_t z = static_cast<std::int64_t>(days) + 584694;  // 0000-03-01 to 1601-01-01
  // An era is 400 years or 146097 days, after which the calendar repeats. Starting the year in
  // March puts the leap day at its end, where it does not shift the months.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year within the
  // era, 0 to 399.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from there take 153 days. For 1601-01-01, z is
  // 584694, era 4, doe 306, yoe 0 and doy 306, so mp is 10 and m is 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year: 1600
  // becomes 1601 in that example, and the day comes out as 306 - 306 + 1 = 1.
  st.wYear = static_cast<WORD>(m <= 2 ? y + 1 : y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(doy - (153 * mp + 2) / 5 + 1);
  *systemTime = st;
  return TRUE;
}

}  // namespace win
