#include "platform/os/WinNamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/WinEnv.h"
#include "platform/os/WinError.h"
#include "platform/os/WinSync.h"

namespace win {
namespace {

// Byte 0 of the file is locked exclusively by the owner, byte 1 shared by every process that
// holds the mutex open.
constexpr off_t OwnerByte = 0;
constexpr off_t PresenceByte = 1;

bool SetLock(int fd, short type, off_t at, bool wait = false) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}

// Whether another open file description holds a lock on the byte that conflicts with a write
// lock (our own locks never conflict with themselves).
bool OthersLock(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid() && (st.st_mode & 0077) == 0)
    return runtime;
  return PrivateTempFolderUnix();
}

// A file name for the mutex name: safe characters stay, others are escaped; long names are cut
// and made unique by a hash.
std::string FileNameOf(const std::string& name) {
  std::string escaped;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  if (escaped.size() > 180) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
    escaped = escaped.substr(0, 150) + tail;
  }
  return "kyv-mutex-" + escaped + ".lock";
}

// One per name and process; the handles of the process share it.
struct SharedMutex {
  std::string Name;
  int Fd = -1;
  std::mutex Lock;
  bool Owned = false;
  std::uint32_t Recursion = 0;

  ~SharedMutex() {
    if (Fd < 0) return;
    if (Owned && ftruncate(Fd, 0) != 0) {
      // A stale owner mark only makes the next owner see an abandoned mutex.
    }
    close(Fd);  // drops both locks
  }

  // Takes the owner lock without waiting; answers WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
  // Callers hold Lock.
  DWORD TryTake() {
    if (Owned) {
      ++Recursion;
      return WAIT_OBJECT_0;
    }
    if (!SetLock(Fd, F_WRLCK, OwnerByte)) return WAIT_TIMEOUT;
    Owned = true;
    Recursion = 1;
    // An owner mark left in the file means its owner ended without letting go.
    char mark[32] = {};
    ssize_t n = pread(Fd, mark, sizeof mark - 1, 0);
    std::string own = std::to_string(getpid());
    bool abandoned = n > 0 && own != std::string(mark, static_cast<std::size_t>(n));
    if (ftruncate(Fd, 0) == 0 && pwrite(Fd, own.data(), own.size(), 0) < 0) {
      // Without the mark an abandonment is merely reported as a plain take.
    }
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }
};

struct MutexRegistry {
  std::mutex Lock;
  std::map<std::string, std::weak_ptr<SharedMutex>> Names;
};

MutexRegistry& Names() {
  static MutexRegistry* r = new MutexRegistry;
  return *r;
}

class NamedMutexObject : public WaitableObject {
 public:
  explicit NamedMutexObject(std::shared_ptr<SharedMutex> shared) : FShared(std::move(shared)) {}

  DWORD Wait(DWORD timeout, const std::shared_ptr<WaitableObject>&) override {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::lock_guard guard(FShared->Lock);
        DWORD result = FShared->TryTake();
        if (result != WAIT_TIMEOUT) return result;
      }
      if (timeout != INFINITE &&
          std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout))
        return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::shared_ptr<SharedMutex> FShared;
};

// Opens (or with create, makes) the mutex of the name for this process; existed tells whether
// any process had it before. nullptr with a last error on failure.
std::shared_ptr<SharedMutex> Acquire(const std::string& name, bool create, bool& existed) {
  MutexRegistry& r = Names();
  std::lock_guard guard(r.Lock);
  if (auto shared = r.Names[name].lock()) {
    existed = true;
    return shared;
  }
  std::string folder = RuntimeFolder();
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::string path = folder + "/" + FileNameOf(name);
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Holding the presence lock shared; a prober holds it exclusively only for a moment.
  if (!SetLock(fd, F_RDLCK, PresenceByte, true)) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  existed = OthersLock(fd, PresenceByte);
  if (!existed && !create) {
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto shared = std::make_shared<SharedMutex>();
  shared->Name = name;
  shared->Fd = fd;
  r.Names[name] = shared;
  return shared;
}

}  // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name) {
  if (!name) return CreateMutexW(attributes, initialOwner, nullptr);
  bool existed = false;
  auto shared = Acquire(name, true, existed);
  if (!shared) return nullptr;
  if (initialOwner && !existed) {
    std::lock_guard guard(shared->Lock);
    shared->TryTake();
  }
  HANDLE handle = RegisterHandle(std::make_shared<NamedMutexObject>(shared));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexA(DWORD, BOOL, const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto shared = Acquire(name, false, existed);
  if (!shared) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<NamedMutexObject>(shared));
}

}  // namespace win
