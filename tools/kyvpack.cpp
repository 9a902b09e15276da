// kyvpack: lists, extracts and writes show packages.
//
//   kyvpack list PACKAGE
//       Prints "version TEXT", "relocation N", then one line per entry, in directory order:
//       NAME <tab> stored SIZE <tab> METHOD (store, deflate, xor, the number, or the text in
//       double quotes when it is no whole number) <tab> unpacked SIZE as the player reads the
//       entry, a deflated one inflated only up to 1 MiB (1048576 bytes; a larger one shows
//       "over 1048576"), or "error: TEXT" for an entry the player does not serve or that is
//       damaged within what was read (standard error names the package and the entry). A
//       control character in a name is shown as "<" and its code in two hexadecimal digits and
//       ">", a C1 character by the two bytes of its UTF-8 form (entry names hold no angle
//       brackets: the package stores '[' and ']' as '<' and '>'). An entry that extract leaves
//       out because of its place in the directory is shown as NAME <tab> REASON: a second
//       entry of a name (names are compared without regard to case) or of a file ("\" and "/"
//       separators alike), by its own spelling, after the first; a name that is empty or no
//       UTF-8 text; no position or size. The package is opened once for the whole list.
//   kyvpack extract PACKAGE FOLDER [NAME]...
//       Writes every entry (or the named ones, with "\" or "/" separators) below FOLDER; a
//       name's "\" and "/" separators become folders. Each entry that cannot be written is
//       reported by name and the others are still written: names that would leave FOLDER
//       (absolute, with a drive or a ".." part), names with a control character (C0, DEL or
//       C1), empty names, names the directory cannot be read by (bytes that are no UTF-8 text),
//       methods other than store, deflate and xor (a method is a whole number), a second entry
//       of a name or of a file (the first is written; each second one is reported by its own
//       spelling), entries whose stored bytes overlap another entry's or the directory's (all
//       of them: the package is damaged), a deflated entry that inflates past 1 GiB
//       (1073741824 bytes, the player's limit too), and every entry that would take the whole
//       extraction past 8 GiB (8589934592 bytes). The environment variables
//       KYVPACK_MAX_ENTRY_BYTES and KYVPACK_MAX_EXTRACT_BYTES may lower these two limits, never
//       raise them; each is a whole number of bytes in decimal digits alone (an empty one is
//       none), and any other value ends the tool with 1 before anything is written, naming the
//       variable. Each file is written as a new file that
//       takes its name only once it is whole: a file already there is replaced, never written
//       through (a hard link to it keeps its bytes), and a file that cannot be written whole
//       (a full disk, the file size limit) leaves nothing behind. Every signal that ends the
//       tool by default and comes from outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
//       SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the
//       real-time signals) removes the file being written and ends the tool by the signal
//       (status 128 + N): no file is left cut short, and a file that was there keeps its old
//       bytes. SIGXFSZ is ignored: a write past the file size limit fails and is reported. What
//       lies below FOLDER is taken as named: a link in an entry's way is not followed, and that
//       entry fails; so does an entry whose folder is append-only or immutable (chattr +a, +i),
//       before it is written: no file could take its name there. Before it writes the first
//       file into a folder, extract removes from it the files that a pack or an extraction ended
//       by SIGKILL or a crash left under a passing name (".kyvpack-", a process number, "-", a
//       number) and that no running kyvpack writes (a writer holds its file locked).
//   kyvpack pack FOLDER PACKAGE [--method store|deflate|xor] [--version TEXT]
//               [--allowmodify 0|1]
//       Packs every file below FOLDER (names relative to it, with "\" separators, in byte
//       order) into a new plain package; deflate by default, allowmodify 1. The files are read
//       and written in chunks, so a file of any size takes memory of a fixed size. A file whose
//       name extract would refuse or the package cannot give back as it is (a control
//       character, ':', bytes that are no UTF-8 text, blanks at either end, the directory's own
//       section name "$protection$", any name the directory's reader reads as another, a
//       second name that differs from one before only in case) is reported by name and left
//       out, the others are packed, and the exit status is 1. Files of a passing name (see
//       extract) are left out too, as files in the making or left by a tool that died; one that
//       a running kyvpack writes is reported by name, with the exit status 1 (the folder is being
//       written meanwhile). The package is written as a new file beside PACKAGE that takes its
//       name only once it is whole, as extract writes a file: a package that was there keeps its
//       bytes when the new one cannot be written whole (the new one is removed) or a signal ends
//       the tool (the new one is removed and the tool ends by the signal, as in extract). It
//       gets the owner, group, mode (set-user-ID and set-group-ID bits too) and extended
//       attributes (access control list, the user's own attributes, file capabilities, security
//       labels) of the package it replaces, or those of a new file; a package without an access
//       control list stays without one, whatever its folder's default list. A package is not
//       replaced, and the pack is refused before anything is written, the message naming what
//       stands in the way, when it or its folder is immutable or append-only (chattr +i, +a),
//       this user may not write it, cannot give a new file its owner, group, mode or an extended
//       attribute (each named), or may not replace it in its folder: one where this user may not
//       make files, or a sticky one where neither the package nor the folder is this user's.
//       A PACKAGE that is a link leads to the file it names, which is replaced; the link stays.
//       Before it writes, pack removes from the package's folder the dead files of a passing
//       name, as extract does.
//
// The exit status is 0 on success, 1 when something failed (the reason goes to standard
// error, naming the package and the entry) and 2 for a wrong command line. Output that cannot be
// written whole (a full disk, a pipe that no one reads any more) is a failure too, reported on
// standard error; a pack's package is written whole all the same, and the message says so.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/limits.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/os/kvFileStream.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStreamUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinError.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "show/StartUp.h"
#include "show/package/qxKyvUnpack.h"
#include "show/package/qxPackMethod.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

constexpr std::int32_t Chunk = 1048576;
// The most a list inflates of one deflated entry to tell its size.
constexpr std::int64_t ListInflateLimit = 1048576;
// The most one extraction writes, all its files together: a package of a few megabytes may
// stand for far more, and a disk filled up to it is left for the user to free.
constexpr std::int64_t MaxExtractBytes = std::int64_t{8} << 30;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kyvpack list PACKAGE\n"
               "       kyvpack extract PACKAGE FOLDER [NAME]...\n"
               "       kyvpack pack FOLDER PACKAGE [--method store|deflate|xor] "
               "[--version TEXT] [--allowmodify 0|1]\n"
               "limits: list inflates at most %lld bytes of an entry; extract refuses an\n"
               "entry that inflates past %lld bytes (KYVPACK_MAX_ENTRY_BYTES may lower\n"
               "it) and entries that take the extraction past %lld bytes\n"
               "(KYVPACK_MAX_EXTRACT_BYTES may lower it)\n",
               static_cast<long long>(ListInflateLimit),
               static_cast<long long>(MaxEntryInflatedBytes),
               static_cast<long long>(MaxExtractBytes));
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

// The control characters: C0, DEL and C1 (a terminal acts on each of them, and U+0085 is a
// line break to some readers).
bool IsControl(char16_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

// A byte of a file name that is no text, as the file-name conversion keeps it.
bool IsNoTextByte(char16_t c) {
  return c >= 0xDC80 && c <= 0xDCFF;
}

// A name as it is printed: control characters escaped, so that none is lost or shifts the
// columns, and so are the bytes that are no text, so that a bad name shows the bytes it holds. A C1
// character is shown by the two bytes of its UTF-8 form, so that it is not taken for the stray byte
// of its code.
std::string Shown(const std::u16string& name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::u16string shown;
  auto escape = [&](unsigned code) {
    shown += u'<';
    shown += static_cast<char16_t>(Hex[code >> 4]);
    shown += static_cast<char16_t>(Hex[code & 15]);
    shown += u'>';
  };
  for (char16_t c : name) {
    if (c >= 128 && c <= 159) {
      escape(0xC2);
      escape(c);
    } else if (IsNoTextByte(c)) {
      escape(c - 0xDC00u);
    } else if (IsControl(c)) {
      escape(c);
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
  } catch (const EFileOpenError&) {
    // Its text is the system's form of the path; the path is named as given, with the reason.
    Fail(path + ": " + win::SystemErrorMessage(win::GetLastError()));
  } catch (const std::exception& e) {
    Fail(path + ": " + e.what());
  }
  if (!unpack->IsOpen())
    Fail(path + ": " +
         (unpack->ErrorText.empty() ? std::string("no show package")
                                    : UTF16ToUTF8(unpack->ErrorText)));
  return unpack;
}

// An entry to list or extract: one of the directory's, or a name asked for that has none.
struct TEntryRef {
  // Nil when no entry has the name asked for.
  const TPackageEntry* Entry = nullptr;
  // The entry name as messages show it.
  std::string Shown;
};

// Every entry of the directory, in directory order, each shown by its own spelling.
std::vector<TEntryRef> AllEntries(TKyvUnpack* unpack) {
  std::vector<TEntryRef> entries;
  for (const TPackageEntry& entry : unpack->Directory->Entries)
    entries.push_back({&entry, Shown(entry.Name)});
  return entries;
}

// The limits an extraction keeps to; an environment variable may lower one (for trying the
// limits on small packages), never raise it. Its value is a whole number of bytes in decimal
// digits alone (no sign, blank or unit); an empty one stands for none, as a shell clears a
// variable for one command. Any other value ends the tool before anything is written: a limit
// that is not taken must not pass for one that is.
std::int64_t Limit(const char* variable, std::int64_t stated) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return stated;
  const std::string_view digits = text;
  std::int64_t value = 0;
  for (const char c : digits)
    if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value))
      Fail(std::string(variable) + ": \"" + Shown(win::FileNameToUtf16(text)) +
           "\" is not a whole number of bytes (decimal digits, at most " +
           std::to_string(std::numeric_limits<std::int64_t>::max()) + ")");
  return std::min(stated, value);
}

// The entry's stream over the package's own handle: the entries are read one after another,
// so one open of the package serves them all. A deflated entry is refused past entryLimit.
TRef<TStream> OpenEntry(TKyvUnpack* unpack, const TPackageEntry& entry, std::int64_t entryLimit) {
  return OpenEntryStream(unpack->Stream.Get(), entry.Position, entry.Size, entry.Method, true,
                         unpack->Key, entryLimit);
}

// The method as the list shows it and messages name it.
std::string MethodShown(const TPackageEntry& entry) {
  if (!entry.MethodIsNumber) return "\"" + Shown(win::FileNameToUtf16(entry.MethodText)) + "\"";
  const char* name = MethodName(entry.Method);
  return name ? name : std::to_string(entry.Method);
}

// Whether the directory's reading leaves the entry without a place to read it from (its name
// or its keys), so that nothing of it is shown but the reason.
bool Unplaced(TEntryDamage damage) {
  return damage == TEntryDamage::NameNotUtf8 || damage == TEntryDamage::NameEmpty ||
         damage == TEntryDamage::WithoutPlace || damage == TEntryDamage::SecondOfName ||
         damage == TEntryDamage::SecondOfFile;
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
  // An entry of an empty name is named by its error alone.
  std::fprintf(stderr, "kyvpack: %s: %s%s%s\n", path.c_str(), name.c_str(),
               name.empty() ? "" : ": ", error);
}

std::vector<std::string> SafeRelativeParts(const std::u16string& name, std::u16string& key,
                                           const char*& reason);

int List(const std::string& path) {
  TRef<TKyvUnpack> unpack = OpenPackage(path);
  std::printf("version %s\nrelocation %lld\n", UTF16ToUTF8(unpack->Version).c_str(),
              static_cast<long long>(unpack->Relocation));
  int status = 0;
  auto unlisted = [&](const std::string& shown, const char* why) {
    std::printf("%s\t%s\n", shown.c_str(), why);
    EntryFailed(path, shown, why);
    status = 1;
  };
  for (const TEntryRef& ref : AllEntries(unpack.Get())) {
    // The rest would not be seen either (the end reports the failure).
    if (std::ferror(stdout)) break;
    const TPackageEntry& entry = *ref.Entry;
    if (Unplaced(entry.Damage)) {
      unlisted(ref.Shown, EntryDamageText(entry.Damage));
      continue;
    }
    std::printf("%s\t%lld\t%s\t", ref.Shown.c_str(), static_cast<long long>(entry.Size),
                MethodShown(entry).c_str());
    try {
      if (entry.Damage != TEntryDamage::None)
        throw std::runtime_error(EntryDamageText(entry.Damage));
      // As the player reads it (a method other than deflate and xor as stored bytes), but a
      // deflated entry only up to a limit: its size beyond is not told.
      const std::int64_t size = MeasureEntry(unpack->Stream.Get(), entry.Position, entry.Size,
                                             entry.Method, ListInflateLimit);
      if (size < 0)
        std::printf("over %lld\n", static_cast<long long>(ListInflateLimit));
      else
        std::printf("%lld\n", static_cast<long long>(size));
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
      EntryFailed(path, ref.Shown, e.what());
      status = 1;
    }
  }
  return status;
}

// The folders and the file name an entry name stands for, as the file system's bytes, and in
// key the parts folded and joined by '/' (two names with the same key name one file for the
// package's reader); none when the name would leave the folder (absolute, with a drive or a
// ".." part) or holds a character no file name can, and none with the reason when it holds a
// control character (a line break in a file name breaks every listing of the folder).
std::vector<std::string> SafeRelativeParts(const std::u16string& name, std::u16string& key,
                                           const char*& reason) {
  reason = nullptr;
  if (name.empty() || name[0] == u'\\' || name[0] == u'/' || name.find(u':') != name.npos)
    return {};
  if (std::any_of(name.begin(), name.end(), IsControl)) {
    reason = "control character";
    return {};
  }
  std::vector<std::string> parts;
  key.clear();
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of(u"\\/", start), name.size());
    const std::u16string_view part = std::u16string_view(name).substr(start, end - start);
    if (part == u"..") return {};
    if (!part.empty() && part != u".") {
      std::string bytes;
      if (!win::FileNameFromUtf16(part, bytes)) return {};
      parts.push_back(std::move(bytes));
      if (!key.empty()) key += u'/';
      key += FoldCase(std::u16string(part));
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
  // The descriptor, which the holder no longer closes.
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

[[noreturn]] void FileFailed(int error) {
  throw std::runtime_error(error == ELOOP ? "a link in the way is not followed"
                                          : std::strerror(error));
}

// The end signals, every signal that ends the tool by its default action and comes from outside
// (a user, a terminal, a timer, a limit of processor time), remove the file being written before
// the tool ends by the signal. SIGXFSZ is ignored instead (a write past the file size limit fails
// and is reported), and the faults (SIGSEGV, SIGBUS, ...) are the tool's own bugs. The file is
// named here only while those signals are blocked, so the handler sees either no file or one that
// exists under the name given; it only removes that name (relative to a descriptor held open
// meanwhile) and ends the tool by the signal's own default action. The SIGPIPE that the system
// sends the tool for a write of its own to a pipe that no one reads comes not from outside: it is
// let pass, and the write fails (EPIPE) and is reported.
volatile std::sig_atomic_t WrittenFolder = -1;
char WrittenName[64];
constexpr int EndSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                              SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : EndSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void RemoveWrittenFileAndEnd(int sig, siginfo_t* info, void*) {
  // The system sends it as from this process itself; no other process has its number.
  if (sig == SIGPIPE && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
  if (WrittenFolder >= 0) ::unlinkat(WrittenFolder, WrittenName, 0);
  ::signal(sig, SIG_DFL);
  // Blocked while the handler runs: the signal ends the tool as soon as the handler returns.
  ::raise(sig);
}

// Installs the handler for each end signal the tool was not started ignoring (a shell starts a
// background job with SIGINT and SIGQUIT ignored, meant for the foreground).
void TakeEndSignals() {
  struct sigaction action {};
  action.sa_sigaction = &RemoveWrittenFileAndEnd;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = EndSignalSet();
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigismember(&action.sa_mask, sig) == 1 && ::sigaction(sig, nullptr, &old) == 0 &&
        old.sa_handler != SIG_IGN)
      ::sigaction(sig, &action, nullptr);
  }
}

// The end signals held back for the holder's life (delivered when it ends).
class TEndSignalsHeld {
 public:
  TEndSignalsHeld() {
    const sigset_t set = EndSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &FOld);
  }
  ~TEndSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
  TEndSignalsHeld(const TEndSignalsHeld&) = delete;
  TEndSignalsHeld& operator=(const TEndSignalsHeld&) = delete;

 private:
  sigset_t FOld;
};

// A file in the making has a passing name, ".kyvpack-" PID "-" N, and its writer holds it locked
// (flock, exclusive) until it has its own name or is gone. A writer holds the folder shared while
// it makes and locks its file there, and whoever removes dead files holds the folder exclusively:
// a passing file found unlocked then has no writer, whatever process now has the number in its
// name.
constexpr std::string_view PassingPrefix = ".kyvpack-";

bool IsPassingName(std::string_view name) {
  if (name.substr(0, PassingPrefix.size()) != PassingPrefix) return false;
  name.remove_prefix(PassingPrefix.size());
  const std::size_t dash = name.find('-');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 20 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != name.npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

// Takes or lets go of a flock, waiting while a signal comes between.
int Flock(int fd, int operation) {
  int result;
  while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return result;
}

// Removes the passing files in the folder that no writer holds any more (a tool that SIGKILL or a
// crash ended leaves its file). Nothing is removed while another tool makes a file there, nor
// where the file system takes no locks: a file is removed only when it is certainly dead.
void RemoveDeadPassingFiles(int folder) {
  if (Flock(folder, LOCK_EX | LOCK_NB) != 0) return;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!dir && listed >= 0) ::close(listed);
  while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
    if (!IsPassingName(entry->d_name)) continue;
    struct stat named, opened;
    if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode))
      continue;
    // Opened as what was seen: a link or another kind of file put there meanwhile is not.
    const TDescriptor file(
        ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || Flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlinkat(folder, entry->d_name, 0);
  }
  if (dir) ::closedir(dir);
  Flock(folder, LOCK_UN);
}

// The folders a run has removed the dead passing files of, each once (by device and inode): a
// folder of many files is read through once, however many files are written there.
class TSweptFolders {
 public:
  void Sweep(int folder) {
    struct stat st;
    if (::fstat(folder, &st) == 0 && FSwept.insert({st.st_dev, st.st_ino}).second)
      RemoveDeadPassingFiles(folder);
  }

 private:
  std::set<std::pair<dev_t, ino_t>> FSwept;
};

// Whether a running kyvpack writes the file of a passing name (it holds the file locked).
bool WrittenByARunningTool(const fs::path& file) {
  const TDescriptor fd(
      ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return fd.Get() >= 0 && Flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A user by name, or by number where it has none.
std::string UserShown(uid_t user) {
  const passwd* named = ::getpwuid(user);
  return named ? named->pw_name : std::to_string(user);
}

// A group by name, or by number where it has none.
std::string GroupShown(gid_t group) {
  const ::group* named = ::getgrgid(group);
  return named ? named->gr_name : std::to_string(group);
}

// "owner:group" by their names, or by their numbers where they have none.
std::string OwnerShown(uid_t owner, gid_t group) {
  return UserShown(owner) + ":" + GroupShown(group);
}

// The inode flags of a file (of the folder at itself when name is empty) that keep it as it is
// for every user, root too: STATX_ATTR_IMMUTABLE and STATX_ATTR_APPEND (chattr +i, +a); none where
// the file system has no such flags.
std::uint64_t UnchangeableFlags(int at, const char* name) {
  struct statx st;
  if (::statx(at, name, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH), 0, &st) != 0) return 0;
  return st.stx_attributes & st.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
}

// An extended attribute: its name and its value.
using TAttribute = std::pair<std::string, std::string>;

// The extended attributes of the file that a descriptor of any kind holds (one opened O_PATH too:
// they are read through its name below /proc/self/fd), none where the file system has none. Where
// they cannot be read, this throws, naming the file as whose.
std::vector<TAttribute> AttributesOf(int fd, const std::string& whose) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto failed = [&](const std::string& what) {
    const std::string reason = std::strerror(errno);
    throw std::runtime_error(what + " of " + whose + " cannot be read (" + reason +
                             "); the package is left as it was");
  };
  // The most that Linux lets a list of names or a value be.
  std::vector<char> names(XATTR_LIST_MAX), value(XATTR_SIZE_MAX);
  const ssize_t listed = ::listxattr(path.c_str(), names.data(), names.size());
  if (listed < 0 && errno == ENOTSUP) return {};
  if (listed < 0) failed("the extended attributes");
  std::vector<TAttribute> attributes;
  for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
    std::string name = names.data() + at;
    at += name.size() + 1;
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ENODATA) continue;  // removed since the list
    if (got < 0) failed("the extended attribute " + name);
    attributes.emplace_back(std::move(name),
                            std::string(value.data(), static_cast<std::size_t>(got)));
  }
  return attributes;
}

// The attribute that holds a file's access control list.
constexpr char AccessListAttribute[] = "system.posix_acl_access";

// The file that parts name below a folder, written afresh. The folders are made as needed and
// each part is opened as itself, relative to the one before: links are not followed, and the
// file system is never searched (the entries of a large folder would each read the whole
// folder). The bytes always go to a new file of a passing name beside it, made exclusively,
// which takes the file's name by a rename once it is whole: a file of the name is replaced,
// never opened (a hard link to a file elsewhere leaves that file as it was), stays as it was
// when the writing fails or the tool is ended, and no file is ever seen cut short under its
// name. A file that is not committed is removed again, also by the end signals. Before the file
// is made, the dead passing files of its folder are removed (once a run, by swept).
class TNewFile {
 public:
  TNewFile(int below, const std::vector<std::string>& parts, TSweptFolders& swept)
      : FAt(below), FName(parts.back()) {
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const char* part = parts[i].c_str();
      constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int fd = ::openat(FAt, part, FolderFlags);
      if (fd < 0 && errno == ENOENT && (::mkdirat(FAt, part, 0777) == 0 || errno == EEXIST))
        fd = ::openat(FAt, part, FolderFlags);
      if (fd < 0) {
        struct stat st;
        FileFailed(errno == ENOTDIR && ::fstatat(FAt, part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(st.st_mode)
                       ? ELOOP
                       : errno);
      }
      FFolder = TDescriptor(fd);
      FAt = fd;
    }
    // What is there already is refused unless it is a plain file: the rename would put the
    // file in place of a link (which the caller may have meant to lead elsewhere), and fails
    // for a folder only after all the bytes were written.
    struct stat st;
    if (::fstatat(FAt, FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) FileFailed(ELOOP);
      if (S_ISDIR(st.st_mode)) FileFailed(EISDIR);
      if (!S_ISREG(st.st_mode)) throw std::runtime_error("no regular file in the way");
      FReplaced = st;
    } else if (errno != ENOENT) {
      FileFailed(errno);
    }
    swept.Sweep(FAt);
    // There the passing file could neither take the name nor be removed.
    if (const std::uint64_t flags = UnchangeableFlags(FAt, ""))
      throw std::runtime_error(
          flags & STATX_ATTR_IMMUTABLE
              ? "its folder is immutable (chattr +i): no file may be made there"
              : "its folder is append-only (chattr +a): there no file may be "
                "renamed, and each is written under a passing name first");
    // Where the file system takes no locks, no one can take a passing file for dead either.
    const bool folderHeld = Flock(FAt, LOCK_SH) == 0;
    constexpr int FileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    static unsigned serial = 0;
    for (int attempt = 0; FFile.Get() < 0; ++attempt) {
      // No file is named for the handler here, so the name may change.
      std::snprintf(WrittenName, sizeof WrittenName, "%.*s%ld-%u",
                    static_cast<int>(PassingPrefix.size()), PassingPrefix.data(),
                    static_cast<long>(::getpid()), serial++);
      const TEndSignalsHeld held;
      FFile = TDescriptor(::openat(FAt, WrittenName, FileFlags, 0666));
      if (FFile.Get() >= 0) {
        WrittenFolder = FAt;
      } else if (errno != EEXIST || attempt == 100) {
        if (folderHeld) Flock(FAt, LOCK_UN);
        FileFailed(errno);
      }
    }
    // The lock goes with the description, which a second descriptor keeps open until the file has
    // its name: the first is closed before, to learn of a write that failed late.
    if (Flock(FFile.Get(), LOCK_EX | LOCK_NB) == 0)
      FLock = TDescriptor(::fcntl(FFile.Get(), F_DUPFD_CLOEXEC, 0));
    if (folderHeld) Flock(FAt, LOCK_UN);
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;
  ~TNewFile() {
    const TEndSignalsHeld held;
    if (WrittenFolder >= 0) ::unlinkat(FAt, WrittenName, 0);
    WrittenFolder = -1;
  }

  // The file gets the owner, group, mode (permission, set-user-ID and set-group-ID bits) and
  // extended attributes (its access control list or none, the user's own, file capabilities,
  // security labels) of the file it replaces, as a file written through keeps them; without one
  // it keeps those of a new file (0666 less the umask, and the folder's default access control
  // list). Where this user cannot give them, this throws, before a byte is written.
  void KeepWhatTheReplacedFileHad() {
    if (!FReplaced) return;
    struct stat own;
    if (::fstat(FFile.Get(), &own) != 0) FileFailed(errno);
    // The owner before the mode: a change of owner takes the set-user-ID bit away.
    if ((own.st_uid != FReplaced->st_uid || own.st_gid != FReplaced->st_gid) &&
        ::fchown(FFile.Get(), FReplaced->st_uid, FReplaced->st_gid) != 0) {
      const std::string reason = std::strerror(errno);
      // A user may give a file of its own to a group it is in, and to no other.
      if (own.st_uid == FReplaced->st_uid)
        throw std::runtime_error("its group " + GroupShown(FReplaced->st_gid) +
                                 ", which this user is not in, cannot be given to a package this "
                                 "user writes (" +
                                 reason + "); the package is left as it was");
      throw std::runtime_error("it belongs to " + OwnerShown(FReplaced->st_uid, FReplaced->st_gid) +
                               ", and a package this user writes cannot be given to them (" +
                               reason + "); the package is left as it was");
    }
    KeepReplacedAttributes();
    // The system leaves out a set-group-ID bit this user may not give, without a word.
    const mode_t mode = FReplaced->st_mode & 07777;
    const bool modeGiven = ::fchmod(FFile.Get(), mode) == 0;
    if (!modeGiven && errno != EPERM) FileFailed(errno);
    if (!modeGiven || ::fstat(FFile.Get(), &own) != 0 || (own.st_mode & 07777) != mode) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
      throw std::runtime_error(
          std::string("its mode ") + octal + " cannot be given to a package this user writes" +
          (modeGiven ? ""
                     : ": this user may not change the mode of a file of another user (" +
                           std::string(std::strerror(EPERM)) + ")") +
          "; the package is left as it was");
    }
    // Until the file is whole it has no set-user-ID or set-group-ID bit (a write of a user other
    // than root would take them away): they are given back before it takes the name.
    if (mode & (S_ISUID | S_ISGID) && ::fchmod(FFile.Get(), mode & 0777) != 0) FileFailed(errno);
    FKeepsReplacedMode = true;
  }

  // The extended attributes of the replaced file, given after the owner (a change of owner takes
  // file capabilities away) and before the mode (a user other than root may give them only while
  // it may write the file).
  void KeepReplacedAttributes() {
    const TDescriptor replaced(::openat(FAt, FName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (replaced.Get() < 0 || ::fstat(replaced.Get(), &st) != 0) FileFailed(errno);
    if (st.st_dev != FReplaced->st_dev || st.st_ino != FReplaced->st_ino)
      throw std::runtime_error("another file took the package's name meanwhile");
    FAttributes = AttributesOf(replaced.Get(), "the package");
    const std::vector<TAttribute> own = AttributesOf(FFile.Get(), "the new package");
    auto refuse = [](const std::string& name) {
      const std::string reason = std::strerror(errno);
      throw std::runtime_error("its extended attribute " + name +
                               " cannot be given to a package this user writes (" + reason +
                               "); the package is left as it was");
    };
    // One the new file has already (a security label its folder gives) is not given again.
    for (const auto& [name, value] : FAttributes)
      if (std::find(own.begin(), own.end(), TAttribute(name, value)) == own.end() &&
          ::fsetxattr(FFile.Get(), name.c_str(), value.data(), value.size(), 0) != 0)
        refuse(name);
    // The access control list that the folder's default one gave the new file is not the
    // package's, when it had none.
    auto named = [](const std::vector<TAttribute>& attributes, const char* name) {
      return std::any_of(attributes.begin(), attributes.end(),
                         [&](const TAttribute& a) { return a.first == name; });
    };
    if (named(own, AccessListAttribute) && !named(FAttributes, AccessListAttribute) &&
        ::fremovexattr(FFile.Get(), AccessListAttribute) != 0)
      refuse(AccessListAttribute);
  }

  void Write(const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
      const ssize_t written = ::write(FFile.Get(), bytes, n);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) FileFailed(written < 0 ? errno : EIO);
      bytes += written;
      n -= static_cast<std::size_t>(written);
    }
  }

  // The file is whole: it takes its name.
  void Commit() {
    const mode_t mode = FReplaced ? FReplaced->st_mode & 07777 : 0;
    if (FKeepsReplacedMode && mode & (S_ISUID | S_ISGID) && ::fchmod(FFile.Get(), mode) != 0)
      FileFailed(errno);
    // A write takes file capabilities away: what the writes took is given back.
    for (const auto& [name, value] : FAttributes)
      if (::fgetxattr(FFile.Get(), name.c_str(), nullptr, 0) < 0 &&
          (errno != ENODATA ||
           ::fsetxattr(FFile.Get(), name.c_str(), value.data(), value.size(), 0) != 0))
        FileFailed(errno);
    // A file that replaces another reaches the disk before it takes the name, so that a crash
    // of the system leaves the old file or the whole new one.
    if (FReplaced && ::fsync(FFile.Get()) != 0) FileFailed(errno);
    // A full disk may show only when the file is closed.
    if (::close(FFile.Release()) != 0) FileFailed(errno);
    const TEndSignalsHeld held;
    if (::renameat(FAt, WrittenName, FAt, FName.c_str()) != 0) FileFailed(errno);
    WrittenFolder = -1;
  }

 private:
  TDescriptor FFolder;
  int FAt;
  std::string FName;
  TDescriptor FFile;
  // Holds the file's lock until the holder ends (after the rename or the removal).
  TDescriptor FLock;
  // The file of the name, none when there is none.
  std::optional<struct stat> FReplaced;
  bool FKeepsReplacedMode = false;
  // The extended attributes of the file replaced, which this one has too.
  std::vector<TAttribute> FAttributes;
};

// A new file written from its start to its end as a stream (a package is written so): its
// position is the number of bytes written, and it cannot be read or moved about.
class TNewFileStream : public TStream {
 public:
  explicit TNewFileStream(TNewFile& file) : FFile(file) {}
  std::int64_t GetPosition() override { return FSize; }
  void SetPosition(std::int64_t position) override {
    if (position != FSize) throw EStreamSeekError("a new file is written in order");
  }
  std::int64_t GetSize() override { return FSize; }
  void SetSize(std::int64_t size) override {
    if (size != FSize) throw EStreamError("a new file is written in order");
  }
  std::int32_t Read(void*, std::int32_t, std::int32_t, std::int32_t) override {
    throw EStreamReadError("a new file is not read");
  }
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override {
    count = FitTransfer(length, offset, count);
    FFile.Write(static_cast<const std::uint8_t*>(buffer) + offset, static_cast<std::size_t>(count));
    FSize += count;
    return count;
  }

 private:
  TNewFile& FFile;
  std::int64_t FSize = 0;
};

// The entry a name given on the command line finds: as it is written, else with its
// separators all '\\' (as the packer writes them), else all '/'; nil when none.
const TPackageEntry* EntryOfName(TKyvUnpack* unpack, const std::u16string& name) {
  const TPackageEntry* found = unpack->Directory->FindEntry(name);
  for (const char16_t separator : {u'\\', u'/'}) {
    if (found) break;
    std::u16string other = name;
    std::replace_if(
        other.begin(), other.end(), [](char16_t c) { return c == u'\\' || c == u'/'; }, separator);
    found = unpack->Directory->FindEntry(other);
  }
  return found;
}

int Extract(const std::string& path, const std::string& folder,
            const std::vector<std::string>& wanted) {
  // What the extraction may write, an entry and all of them.
  const std::int64_t entryLimit = Limit("KYVPACK_MAX_ENTRY_BYTES", MaxEntryInflatedBytes);
  const std::int64_t extractLimit = Limit("KYVPACK_MAX_EXTRACT_BYTES", MaxExtractBytes);
  TRef<TKyvUnpack> unpack = OpenPackage(path);
  std::vector<TEntryRef> entries;
  if (wanted.empty()) {
    entries = AllEntries(unpack.Get());
  } else {
    for (const std::string& name : wanted) {
      const std::u16string text = win::FileNameToUtf16(name);
      entries.push_back({EntryOfName(unpack.Get(), text), Shown(text)});
    }
  }
  std::error_code error;
  fs::create_directories(folder, error);
  const TDescriptor below(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (below.Get() < 0) Fail(folder + ": " + std::strerror(errno));

  int status = 0;
  std::vector<std::uint8_t> buffer;
  // The files written so far, by key: a second entry that names one of them is not written.
  std::set<std::u16string> written;
  // What the extraction has written.
  std::int64_t extracted = 0;
  TSweptFolders swept;
  for (const TEntryRef& ref : entries) {
    if (!ref.Entry) {
      EntryFailed(path, ref.Shown, "no entry");
      status = 1;
      continue;
    }
    const TPackageEntry& entry = *ref.Entry;
    std::u16string key;
    const char* reason =
        entry.Damage == TEntryDamage::NameNotUtf8 || entry.Damage == TEntryDamage::NameEmpty
            ? EntryDamageText(entry.Damage)
            : nullptr;
    const std::vector<std::string> parts =
        reason ? std::vector<std::string>() : SafeRelativeParts(entry.Name, key, reason);
    if (entry.Damage == TEntryDamage::WithoutPlace || entry.Damage == TEntryDamage::SecondOfName ||
        entry.Damage == TEntryDamage::SecondOfFile) {
      EntryFailed(path, ref.Shown, EntryDamageText(entry.Damage));
      status = 1;
      continue;
    }
    if (parts.empty()) {
      std::fprintf(stderr, "kyvpack: %s: refused entry name%s%s%s%s\n", path.c_str(),
                   ref.Shown.empty() ? "" : " ", ref.Shown.c_str(), reason ? ": " : "",
                   reason ? reason : "");
      status = 1;
      continue;
    }
    if (!written.insert(key).second) {
      EntryFailed(path, ref.Shown, EntryDamageText(TEntryDamage::SecondOfFile));
      status = 1;
      continue;
    }
    // The reader takes any other method for a stored entry; a tool that wrote those bytes as
    // the file would hand on data it cannot know to be the file's.
    if (!entry.MethodIsNumber || !MethodName(entry.Method)) {
      EntryFailed(path, ref.Shown, ("unknown pack method " + MethodShown(entry)).c_str());
      status = 1;
      continue;
    }
    if (entry.Damage != TEntryDamage::None) {
      EntryFailed(path, ref.Shown, EntryDamageText(entry.Damage));
      status = 1;
      continue;
    }
    try {
      TRef<TStream> stream = OpenEntry(unpack.Get(), entry, entryLimit);
      if (stream->GetSize() > extractLimit - extracted)
        throw std::runtime_error("the extraction would pass its limit of " +
                                 std::to_string(extractLimit) + " bytes");
      extracted += stream->GetSize();
      TNewFile out(below.Get(), parts, swept);
      ReadEntry(stream.Get(), buffer, [&](const void* bytes, std::int32_t n) {
        out.Write(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(n));
      });
      out.Commit();
    } catch (const std::exception& e) {
      EntryFailed(path, ref.Shown, e.what());
      status = 1;
    }
  }
  return status;
}

void WriteAll(TStream* stream, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(Chunk, count - done));
    if (stream->Write(bytes + done, n, 0, n) != n) throw EStreamWriteError("short write");
    done += static_cast<std::size_t>(n);
  }
}

// Raw deflate data (no zlib header) written to a stream as the bytes come, in memory of a fixed
// size whatever their number.
class TDeflateWriter {
 public:
  explicit TDeflateWriter(TStream* out) : FOut(out), FBuffer(Chunk) {
    if (deflateInit2(&FZ, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflate cannot start");
  }
  TDeflateWriter(const TDeflateWriter&) = delete;
  TDeflateWriter& operator=(const TDeflateWriter&) = delete;
  ~TDeflateWriter() { deflateEnd(&FZ); }

  void Write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const auto n = static_cast<uInt>(std::min<std::size_t>(count, Chunk));
      Run(bytes, n, Z_NO_FLUSH);
      bytes += n;
      count -= n;
    }
  }
  void Finish() { Run(nullptr, 0, Z_FINISH); }

 private:
  void Run(const std::uint8_t* bytes, uInt count, int flush) {
    FZ.next_in = const_cast<Bytef*>(bytes);
    FZ.avail_in = count;
    int result;
    do {
      FZ.next_out = FBuffer.data();
      FZ.avail_out = static_cast<uInt>(FBuffer.size());
      result = deflate(&FZ, flush);
      if (result == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      WriteAll(FOut, FBuffer.data(), FBuffer.size() - FZ.avail_out);
    } while (FZ.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  TStream* FOut;
  std::vector<std::uint8_t> FBuffer;
  z_stream FZ{};
};

// Whether a package's directory gives the name back as it is: a directory that holds the name
// as its only entry is read as every reader reads it. The reader trims blanks at either end of a
// section name, takes the directory's own section for itself, and so on.
bool ReadsBack(const std::u16string& name) {
  auto directory = MakeRef<TIniFile>();
  directory->ForceSection(u"$protection$")->WriteString(u"allowmodify", u"1");
  TIniSection* section = directory->ForceSection(PackageSectionName(name));
  TIniItem::WriteInt64(section->ForceItem(u"_ps"), 0);
  TIniItem::WriteInt64(section->ForceItem(u"_sz"), 1);
  TIniItem::WriteInteger(section->ForceItem(u"_pm"), 0);
  auto read = MakeRef<TUnpackStruc>();
  read->ReadEntries(directory->SaveToBytes(false), 0, 1, 1);
  return read->Entries.size() == 1 && read->Entries[0].Damage == TEntryDamage::None &&
         read->Entries[0].Name == name;
}

// The file a package's path names: a link (or a chain of them) leads to the file it names, as a
// file written through the link would.
fs::path PackageFile(const std::string& path) {
  fs::path file = path;
  for (int i = 0; i < 40 && fs::is_symlink(file); ++i) {
    const fs::path link = fs::read_symlink(file);
    file = link.is_absolute() ? link : file.parent_path() / link;
  }
  return file;
}

// Whether this process may act for the owner of any file (CAP_FOWNER), as root usually may: in a
// sticky folder it may replace the files of others.
bool MayActForAnyOwner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  return ::syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// A package is replaced by a new file made in its folder and renamed over it. Where the folder
// takes no new file or rename (immutable or append-only), this user may not make a file there, or
// the folder is sticky and neither it nor the package (old, nil when there is none) is this
// user's, the pack is refused before anything is written, by a message that names the folder.
void RefuseAFolderThatCannotTakeIt(int at, const fs::path& folder, const struct stat* old) {
  const std::string kept = old ? "; the package is left as it was" : "";
  if (const std::uint64_t flags = UnchangeableFlags(at, ""))
    throw std::runtime_error(
        "the folder " + folder.string() +
        (flags & STATX_ATTR_IMMUTABLE ? " is immutable (chattr +i): no file may be made there"
                                      : " is append-only (chattr +a): no file there may be "
                                        "renamed or removed") +
        ", and the new package is written there under a passing name before it takes the "
        "package's" +
        kept);
  if (::faccessat(at, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    const std::string reason = std::strerror(errno);
    throw std::runtime_error(
        (errno == EROFS ? "the folder " + folder.string() + " is on a file system mounted read-only"
                        : "this user may not make files in the folder " + folder.string()) +
        " (" + reason + "), where the new package is written before it takes the name" + kept);
  }
  struct stat st;
  if (old && ::fstat(at, &st) == 0 && (st.st_mode & S_ISVTX) && old->st_uid != ::geteuid() &&
      st.st_uid != ::geteuid() && !MayActForAnyOwner())
    throw std::runtime_error("the folder " + folder.string() +
                             " is sticky: there only the package's owner (" +
                             UserShown(old->st_uid) + ") or the folder's (" + UserShown(st.st_uid) +
                             ") may replace it" + kept);
}

int PackFiles(const std::string& folder, const std::string& path, TPackMethod method,
              const std::string& version, const std::string& allowModify) {
  if (!fs::is_directory(folder)) Fail(folder + ": no folder");
  int status = 0;
  // The files and the keys their names are looked up by.
  std::vector<std::pair<std::string, std::u16string>> named;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string file = fs::relative(e.path(), folder).generic_string();
    // A file in the making, or one that a tool ended by SIGKILL or a crash left, is no file of
    // the folder's; one in the making tells that the folder is being written meanwhile.
    if (IsPassingName(e.path().filename().string())) {
      if (WrittenByARunningTool(e.path())) {
        std::fprintf(stderr, "kyvpack: %s: %s: a file that a running kyvpack writes, left out\n",
                     folder.c_str(), Shown(win::FileNameToUtf16(file)).c_str());
        status = 1;
      }
      continue;
    }
    // The package must read back what it was given: a name extract refuses, or one that the
    // directory's escapes turn into another, would make a package whose entry is lost.
    std::string name = file;
    std::replace(name.begin(), name.end(), '/', '\\');
    const std::u16string text = win::FileNameToUtf16(name);
    std::u16string key;
    const char* reason = nullptr;
    std::string joined;
    if (std::any_of(text.begin(), text.end(), IsNoTextByte))
      reason = "name not in UTF-8";
    else
      for (const std::string& part : SafeRelativeParts(text, key, reason))
        joined += (joined.empty() ? "" : "/") + part;
    if (joined != file || !ReadsBack(text)) {
      std::fprintf(stderr, "kyvpack: %s: refused file name %s: %s\n", folder.c_str(),
                   Shown(win::FileNameToUtf16(file)).c_str(),
                   reason ? reason : "the package cannot hold it as it is");
      status = 1;
      continue;
    }
    named.emplace_back(file, std::move(key));
  }
  std::sort(named.begin(), named.end());
  // Names are looked up without regard to case: a second file of a name would take the
  // first one's entry.
  std::vector<std::string> files;
  std::set<std::u16string> keys;
  for (const auto& [file, key] : named) {
    if (keys.insert(key).second) {
      files.push_back(file);
    } else {
      std::fprintf(stderr,
                   "kyvpack: %s: %s: a second file of the same name, compared without regard "
                   "to case (the first is packed)\n",
                   folder.c_str(), Shown(win::FileNameToUtf16(file)).c_str());
      status = 1;
    }
  }

  // The package is written as a new file beside the one it replaces and takes its name only
  // once whole: a package that was there stays as it was until then, also when the writing
  // fails or an end signal ends the tool, and no package is ever seen cut short.
  const fs::path file = PackageFile(path);
  if (file.filename().empty()) FileFailed(EISDIR);
  const fs::path packageFolder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const TDescriptor at(::open(packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.Get() < 0) FileFailed(errno);
  struct stat old;
  const bool replaces =
      ::fstatat(at.Get(), file.filename().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(old.st_mode);
  if (const std::uint64_t flags =
          replaces ? UnchangeableFlags(at.Get(), file.filename().c_str()) : 0)
    throw std::runtime_error(
        flags & STATX_ATTR_IMMUTABLE
            ? "the package is immutable (chattr +i): no user may replace or change it; the "
              "package is left as it was"
            : "the package is append-only (chattr +a): no user may replace it, nor write it but "
              "at its end; the package is left as it was");
  // A package this user may not write keeps its bytes, as it does when written through.
  if (replaces && ::faccessat(at.Get(), file.filename().c_str(), W_OK, AT_EACCESS) != 0) {
    const std::string reason = std::strerror(errno);
    throw std::runtime_error((errno == EROFS ? "the package is on a file system mounted read-only ("
                                             : "this user may not write the package (") +
                             reason + "); the package is left as it was");
  }
  // The folder as the user knows it: "." is no name to look for.
  RefuseAFolderThatCannotTakeIt(at.Get(), fs::absolute(file).parent_path(),
                                replaces ? &old : nullptr);
  TSweptFolders swept;
  TNewFile package(at.Get(), {file.filename().string()}, swept);
  package.KeepWhatTheReplacedFileHad();
  auto out = MakeRef<TNewFileStream>(package);
  auto directory = MakeRef<TIniFile>();
  TIniSection* protection = directory->ForceSection(u"$protection$");
  const std::string key = PackageCipherKey();
  std::vector<std::uint8_t> buffer(Chunk);
  for (const std::string& file : files) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '/', '\\');
    TRef<TStream> in;
    try {
      in = MakeRef<TFileStream>(WinName((fs::path(folder) / file).string()), win::GENERIC_READ,
                                static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                                static_cast<std::uint8_t>(win::OPEN_EXISTING));
    } catch (const std::exception&) {
      throw std::runtime_error(file + ": cannot be read");
    }
    const std::int64_t position = out->GetPosition();
    TRef<TPackStream> store = FindPackMethod(u"Store")(out.Get(), 0);
    std::optional<TDeflateWriter> deflater;
    TRef<TStream> cipher;
    if (method == TPackMethod::Deflated)
      deflater.emplace(store.Get());
    else if (method == TPackMethod::Enciphered)
      // The cipher counts from the entry's first byte: the store stream's own positions.
      cipher = MakeRef<TCryptStream>(store.Get(), false, key);
    for (std::int32_t got; (got = in->Read(buffer.data(), Chunk, 0, Chunk)) > 0;) {
      if (deflater)
        deflater->Write(buffer.data(), static_cast<std::size_t>(got));
      else
        WriteAll(cipher ? cipher.Get() : store.Get(), buffer.data(), static_cast<std::size_t>(got));
    }
    if (deflater) deflater->Finish();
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
  const std::u16string tooLarge = DirectoryLimitError(text.Data(), text.Length());
  if (!tooLarge.empty())
    // No reader would open the package.
    throw std::runtime_error(std::to_string(files.size()) + " files: " + UTF16ToUTF8(tooLarge));
  TDeflateWriter directoryWriter(out.Get());
  directoryWriter.Write(text.Data(), static_cast<std::size_t>(text.Length()));
  directoryWriter.Finish();
  std::vector<std::uint8_t> trailer;
  for (int i = 0; i < 8; ++i)
    trailer.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(dirPos) >> (8 * i)));
  for (char c : std::string_view(".dne")) trailer.push_back(static_cast<std::uint8_t>(c));
  WriteAll(out.Get(), trailer.data(), trailer.size());
  package.Commit();
  std::printf("%zu entries\n", files.size());
  return status;
}

int Pack(const std::string& folder, const std::string& path, TPackMethod method,
         const std::string& version, const std::string& allowModify) {
  try {
    return PackFiles(folder, path, method, version, allowModify);
  } catch (const std::exception& e) {
    // The package being written is gone with the stack.
    Fail(path + ": " + e.what());
  }
}

// The status of a command that ended with status, which printed its output to standard output:
// 1 when that output could not be written whole (a full disk, a pipe that no one reads any more),
// with the reason on standard error. A pack whose package was written says so.
int WithOutputWritten(int status, bool packed) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // A write that failed leaves its bytes in the buffer: the flush fails again, for its reason.
  std::fprintf(stderr, "kyvpack: standard output: %s%s\n", std::strerror(errno),
               packed ? " (the package is written whole)" : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  // Past the file size limit a write fails (EFBIG) and is reported like a full disk, instead
  // of the signal ending the tool in the middle of a file.
  std::signal(SIGXFSZ, SIG_IGN);
  // The end signals reach this thread only: the units may start threads of their own.
  const sigset_t endSignals = EndSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  StartShowUnits();
  TakeEndSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &endSignals, nullptr);
  const std::string_view command = argv[1];
  try {
    if (command == "list" && argc == 3) return WithOutputWritten(List(argv[2]), false);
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
      return WithOutputWritten(Pack(argv[2], argv[3], method, version, allowModify), true);
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  Usage();
}
