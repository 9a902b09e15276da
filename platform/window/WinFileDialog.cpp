/*
 * Provides the open and save dialogs as a reference-counted object that CoCreateInstance hands
 * out. Its setters fill in a request, and Show records that request and passes it to the script if
 * one is set, otherwise to the desktop portal over D-Bus, and to zenity when the portal is
 * unavailable. Cancelling in one chooser does not open the next. The answers of both choosers
 * become Windows paths, all of them or none, which GetResults returns after a successful Show. The
 * script, the chooser kind, the patience and the recorded requests are shared by the dialogs of
 * the process.
 */
#include "platform/window/WinFileDialog.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os/WinNls.h"
#include "platform/os/WinPath.h"

// Handed to posix_spawn, so that the chooser inherits this process's environment, including the
// variables that name the display.
extern char** environ;

namespace win {
namespace {

FileDialogScript gScript = nullptr;
void* gScriptData = nullptr;
// Grows by one entry for each Show until TakeFileDialogRequests empties it.
std::vector<FileDialogRequest> gRequests;
FileChooserKind gKind = FileChooserKind::Any;
// Milliseconds to wait for the portal's answer; 0 or less waits without limit. The zenity path
// does not look at it.
int gPatience = 0;

std::u16string Utf16Of(std::string_view text) {
  return FileNameToUtf16(text);
}

// Cuts spaces and tabs off both ends. The second loop stops at a, so text made of blanks alone
// gives an empty string and not a negative length.
std::u16string Trimmed(std::u16string_view text) {
  std::size_t a = 0;
  std::size_t b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t')) ++a;
  while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t')) --b;
  return std::u16string(text.substr(a, b - a));
}

// The Linux form of a Z: path, "" when it has none.
std::string UnixOf(const std::u16string& path) {
  std::string unixPath;
  DWORD error = 0;
  // The error code is dropped, because callers treat an empty result as having no start folder and
  // simply leave the option out.
  if (path.empty() || !WinPathToUnix(path, unixPath, error)) return {};
  return unixPath;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns a local file URI into the raw bytes of a path, which need not be valid UTF-8. On failure
// problem says why and path may hold a partial result, so callers must not use it.
bool PathFromUri(std::string_view uri, std::string& path, std::u16string& problem) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), uri.begin(),
                  [](char a, char b) { return a == (b | 0x20) || a == b; })) {
    problem = u"not a file URI: " + Utf16Of(uri.substr(0, 200));
    return false;
  }
  std::string_view rest = uri.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    problem = u"file URI without a path";
    return false;
  }
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") {
    problem = u"file URI of another host: " + Utf16Of(host.substr(0, 200));
    return false;
  }
  rest = rest.substr(slash);
  path.clear();
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '?' || c == '#') break;  // a query or fragment is no part of the file's path
    // Decoding comes after the test for ? and #, so a file name that holds them as %3F or %23
    // keeps them.
    if (c == '%') {
      // Both digits must lie inside the text, and the second is looked at just when the first is
      // valid. %20 gives 2 * 16 + 0 = 32, a space; "%2" at the end is an error.
      const int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        problem = u"bad escape in a file URI";
        return false;
      }
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so that %00 is caught too; a NUL would cut the path short in calls
    // that take C strings.
    if (c == '\0') {
      problem = u"file URI with a NUL byte";
      return false;
    }
    path.push_back(c);
  }
  return true;
}

// "*.png; *.jpg;" gives two patterns, as blank pieces are skipped. False means the list is still
// empty, which SetFileTypes answers with a pattern that matches everything.
bool SplitFilterPatterns(std::u16string_view spec, std::vector<std::u16string>& patterns) {
  while (!spec.empty()) {
    const std::size_t semi = spec.find(u';');
    std::u16string one = Trimmed(spec.substr(0, semi));
    if (!one.empty()) patterns.push_back(std::move(one));
    if (semi == std::u16string_view::npos) break;
    spec = spec.substr(semi + 1);
  }
  return !patterns.empty();
}

// ---- zenity ----

std::string FindOnPath(const char* program) {
  const char* pathList = std::getenv("PATH");
  if (!pathList) return {};
  std::string_view rest = pathList;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry in PATH traditionally means the current directory; it is skipped, so a
    // program lying there is not picked up through it.
    if (!folder.empty()) {
      std::string candidate = folder + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return {};
}

// Runs the program and collects its standard output (at most 16 MiB); false when it could not
// be started. status is waitpid's.
bool RunCollecting(const std::string& program, const std::vector<std::string>& args,
                   std::string& output, int& status) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The copy that dup2 makes as
  // descriptor 1 does not carry the flag and stays open as its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call. The cast is there because argv
  // is declared with non-const strings.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end before reading; while it is open, read would not report
  // the end of the output and the loop below would hang.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  constexpr std::size_t maxOutput = 16u << 20;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the output is still read but dropped, because a child facing a full pipe
    // would block and waitpid would not return.
    if (output.size() < maxOutput) output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // Collects the exit status and frees the process entry; a signal that interrupts the wait just
  // starts it again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// Unavailable means that the chooser could not be used, which lets Show try the next one.
// Cancelled ends the request, and it also covers an answer that could not be understood, in which
// case problem is set.
enum class Outcome { Chosen, Cancelled, Unavailable };

Outcome ZenityChoose(const FileDialogRequest& request, std::vector<std::u16string>& paths,
                     std::u16string& problem) {
  const std::string program = FindOnPath("zenity");
  if (program.empty()) return Outcome::Unavailable;
  std::string output;
  int status = 0;
  if (!RunCollecting(program, ZenityArguments(request), output, status)) {
    return Outcome::Unavailable;
  }
  // Death by a signal and a non-zero exit are both taken as a cancelled dialog, without a problem
  // text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Outcome::Cancelled;
  return FilePathsFromZenity(output, paths, problem) ? Outcome::Chosen : Outcome::Cancelled;
}

// ---- portal ----

struct DBusErrorGuard {
  DBusError Error;
  // libdbus needs the error initialised before its first use, and freeing one that was not set is
  // allowed, so each early return in PortalChoose is covered.
  DBusErrorGuard() { dbus_error_init(&Error); }
  ~DBusErrorGuard() { dbus_error_free(&Error); }
};

struct Connection {
  DBusConnection* Conn = nullptr;
  ~Connection() {
    if (Conn) {
      // A private connection has to be closed explicitly before its last reference is dropped; a
      // shared one must not be closed like this.
      dbus_connection_close(Conn);
      dbus_connection_unref(Conn);
    }
  }
};

struct Message {
  DBusMessage* Msg = nullptr;
  ~Message() {
    if (Msg) dbus_message_unref(Msg);
  }
};

// Writes one "{sv}" entry. The signature must describe exactly what fill appends, and data must
// point to the type that fill casts it to. It is read before the call returns, so the address of a
// local will do. Containers are closed in the reverse order of opening.
void AppendDictEntry(DBusMessageIter* dict, const char* key, const char* signature,
                     void (*fill)(DBusMessageIter*, const void*), const void* data) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  fill(&variant, data);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

void FillString(DBusMessageIter* it, const void* data) {
  const char* text = static_cast<const std::string*>(data)->c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text);
}

void FillBool(DBusMessageIter* it, const void* data) {
  // D-Bus booleans are 32 bits wide, so the bool is widened first; passing its own address would
  // make libdbus read past it.
  const dbus_bool_t value = *static_cast<const bool*>(data) ? TRUE : FALSE;
  dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &value);
}

// "ay" with the terminating NUL, as the portal wants file names.
void FillBytes(DBusMessageIter* it, const void* data) {
  const std::string& bytes = *static_cast<const std::string*>(data);
  DBusMessageIter array;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "y", &array);
  const char* p = bytes.c_str();
  // The extra byte is the NUL that c_str() guarantees: "/tmp" goes out as 5 bytes.
  dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &p,
                                       static_cast<int>(bytes.size() + 1));
  dbus_message_iter_close_container(it, &array);
}

// One filter, "(sa(us))": the name and its glob patterns (kind 0).
void AppendFilter(DBusMessageIter* it, const FileDialogRequest::Filter& filter) {
  // A struct takes no signature because its contents supply it, whereas the array needs "(us)"
  // spelled out, as it may turn out empty.
  DBusMessageIter strct;
  DBusMessageIter array;
  dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &strct);
  const std::string name = Utf16ToUtf8(filter.Name);
  const char* namePtr = name.c_str();
  dbus_message_iter_append_basic(&strct, DBUS_TYPE_STRING, &namePtr);
  dbus_message_iter_open_container(&strct, DBUS_TYPE_ARRAY, "(us)", &array);
  for (const std::u16string& pattern : filter.Patterns) {
    DBusMessageIter pair;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &pair);
    const dbus_uint32_t kind = 0;
    dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &kind);
    const std::string text = Utf16ToUtf8(pattern);
    const char* textPtr = text.c_str();
    dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &textPtr);
    dbus_message_iter_close_container(&array, &pair);
  }
  dbus_message_iter_close_container(&strct, &array);
  dbus_message_iter_close_container(it, &strct);
}

void FillFilters(DBusMessageIter* it, const void* data) {
  const auto& filters = *static_cast<const std::vector<FileDialogRequest::Filter>*>(data);
  DBusMessageIter array;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(sa(us))", &array);
  for (const auto& filter : filters) AppendFilter(&array, filter);
  dbus_message_iter_close_container(it, &array);
}

// Shares AppendFilter with the list of filters, so the current filter is written in the same form
// as its twin in that list.
void FillFilter(DBusMessageIter* it, const void* data) {
  AppendFilter(it, *static_cast<const FileDialogRequest::Filter*>(data));
}

// The "uris" of a Response's results; false when the answer is not shaped as the portal's.
bool ReadResponse(DBusMessage* msg, std::uint32_t& response, std::vector<std::string>& uris) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(msg, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
    return false;
  dbus_uint32_t code = 0;
  dbus_message_iter_get_basic(&it, &code);
  response = code;
  // A response without a results dictionary still counts as well formed. uris stays empty, and
  // FilePathsFromUris reports that if the code claimed success.
  if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return true;
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  // Past the last entry the type becomes DBUS_TYPE_INVALID, which ends the loop; keys other than
  // "uris" are stepped over.
  while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      if (std::strcmp(key, "uris") == 0 && dbus_message_iter_next(&entry) &&
          dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
        DBusMessageIter variant;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return false;
        DBusMessageIter array;
        dbus_message_iter_recurse(&variant, &array);
        while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
          const char* uri = nullptr;
          dbus_message_iter_get_basic(&array, &uri);
          // Makes a copy, because uri points into the message, which is released before the caller
          // is done with the paths.
          uris.emplace_back(uri);
          dbus_message_iter_next(&array);
        }
        // The loop above stops at the first element that is not a string. Anything but the end of
        // the array here means a foreign element, and the whole answer is refused.
        if (dbus_message_iter_get_arg_type(&array) != DBUS_TYPE_INVALID) return false;
      }
    }
    dbus_message_iter_next(&dict);
  }
  return true;
}

// Runs one portal request from start to end: connect, listen for the Response signal, make the
// call, then wait for the signal. Trouble up to the call's reply gives Unavailable, so that zenity
// gets its turn; after that a dialog may be on screen, and trouble gives Cancelled.
Outcome PortalChoose(const FileDialogRequest& request, std::vector<std::u16string>& paths,
                     std::u16string& problem) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return Outcome::Unavailable;
  DBusErrorGuard error;
  // A private connection of our own: SDL may hold the shared one, and our match rules and the
  // messages we pop must not disturb it.
  Connection connection;
  connection.Conn = dbus_connection_open_private(address, &error.Error);
  if (!connection.Conn) return Outcome::Unavailable;
  // A lost bus should end the wait below, not the process.
  dbus_connection_set_exit_on_disconnect(connection.Conn, FALSE);
  // Registering gives the connection its unique name, which the request path is built from.
  if (!dbus_bus_register(connection.Conn, &error.Error)) return Outcome::Unavailable;

  static std::atomic<std::uint32_t> counter{0};
  // The process id tells processes apart and the counter tells dialogs of one process apart, so
  // each request gets its own path.
  const std::string token = "kyv" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  std::string sender = dbus_bus_get_unique_name(connection.Conn);
  // The portal derives the request path from the caller's name without the colon and with dots as
  // underscores: ":1.42" and token "kyv7_1" end the path in "1_42/kyv7_1".
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  // Listening before asking: a fast chooser may answer before the call returns.
  std::string rule =
      "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + handle +
      "'";
  // With an error to fill in, the call waits for the bus to confirm the rule, so the listening is
  // certain before the request goes out.
  dbus_bus_add_match(connection.Conn, rule.c_str(), &error.Error);
  if (dbus_error_is_set(&error.Error)) return Outcome::Unavailable;

  Message call;
  call.Msg = dbus_message_new_method_call(
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.FileChooser", request.Save ? "SaveFile" : "OpenFile");
  if (!call.Msg) return Outcome::Unavailable;
  DBusMessageIter args;
  dbus_message_iter_init_append(call.Msg, &args);
  const char* parent = "";
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  std::string title = Utf16ToUtf8(request.Title);
  if (title.empty()) {
    title = request.Save ? "Save" : request.Folder ? "Select Folder" : "Open";
  }
  const char* titlePtr = title.c_str();
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &titlePtr);
  DBusMessageIter dict;
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  AppendDictEntry(&dict, "handle_token", "s", FillString, &token);
  const bool modal = true;
  AppendDictEntry(&dict, "modal", "b", FillBool, &modal);
  // Both keys belong to OpenFile; a save dialog names a single file.
  if (!request.Save) {
    AppendDictEntry(&dict, "multiple", "b", FillBool, &request.Multiple);
    AppendDictEntry(&dict, "directory", "b", FillBool, &request.Folder);
  }
  if (!request.Filters.empty() && !request.Folder) {
    AppendDictEntry(&dict, "filters", "a(sa(us))", FillFilters, &request.Filters);
    // FilterIndex counts from 1, so 2 selects Filters[1]. With 0 or a number past the end no
    // current filter is sent, and the choice is left to the portal.
    if (request.FilterIndex >= 1 && request.FilterIndex <= request.Filters.size()) {
      AppendDictEntry(&dict, "current_filter", "(sa(us))", FillFilter,
                      &request.Filters[request.FilterIndex - 1]);
    }
  }
  const std::string folder = UnixOf(request.StartFolder);
  if (!folder.empty()) AppendDictEntry(&dict, "current_folder", "ay", FillBytes, &folder);
  if (request.Save && !request.FileName.empty()) {
    const std::string name = Utf16ToUtf8(request.FileName);
    AppendDictEntry(&dict, "current_name", "s", FillString, &name);
  }
  dbus_message_iter_close_container(&args, &dict);

  Message reply;
  // The reply just brings the path of the request object. The user's choice arrives later as a
  // signal on that path.
  reply.Msg = dbus_connection_send_with_reply_and_block(connection.Conn, call.Msg,
                                                        DBUS_TIMEOUT_USE_DEFAULT, &error.Error);
  if (!reply.Msg) return Outcome::Unavailable;
  const char* answered = nullptr;
  if (!dbus_message_get_args(reply.Msg, &error.Error, DBUS_TYPE_OBJECT_PATH, &answered,
                             DBUS_TYPE_INVALID)) {
    return Outcome::Unavailable;
  }
  if (handle != answered) {
    // An older portal ignores the token: listen where it says the answer comes.
    handle = answered;
    rule =
        "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
        "path='" +
        handle + "'";
    // Without an error to fill in, the call does not wait for the bus; the rule goes out with the
    // reads and writes of the loop below.
    dbus_bus_add_match(connection.Conn, rule.c_str(), nullptr);
  }
  // The user may take as long as they like; only a lost bus ends the wait without an answer.
  int waited = 0;
  constexpr int slice = 100;
  while (dbus_connection_read_write(connection.Conn, slice)) {
    // A round counts as a full slice even when traffic ends it early, so the patience is
    // approximate. With 250 the wait is given up in the third round, at 300.
    waited += slice;
    if (gPatience > 0 && waited > gPatience) {
      problem = u"file chooser did not answer";
      return Outcome::Cancelled;
    }
    // Empties the queue before waiting again, because one read may bring several messages. Those
    // that are not our Response, such as the bus's own signals, are released and skipped.
    while (true) {
      Message incoming;
      incoming.Msg = dbus_connection_pop_message(connection.Conn);
      if (!incoming.Msg) break;
      if (!dbus_message_is_signal(incoming.Msg, "org.freedesktop.portal.Request", "Response") ||
          !dbus_message_has_path(incoming.Msg, handle.c_str())) {
        continue;
      }
      std::uint32_t response = 2;
      std::vector<std::string> uris;
      if (!ReadResponse(incoming.Msg, response, uris)) {
        problem = u"file chooser answer of an unknown shape";
        return Outcome::Cancelled;
      }
      // 0 is the portal's code for success; the others mean that the user cancelled or that the
      // dialog ended in some other way.
      if (response != 0) return Outcome::Cancelled;
      return FilePathsFromUris(uris, paths, problem) ? Outcome::Chosen : Outcome::Cancelled;
    }
  }
  problem = u"file chooser connection lost";
  return Outcome::Cancelled;
}

// Holds the request that the setters build up and the outcome of the latest Show. It must live on
// the heap, as Release deletes it, and it starts with one reference that belongs to whoever
// created it.
class FileDialogObject final : public IFileDialog {
 public:
  explicit FileDialogObject(bool save) { FRequest.Save = save; }

  UINT AddRef() override { return ++FRefs; }
  UINT Release() override {
    // The count is copied first, because the member is gone once the object has deleted itself.
    const UINT left = --FRefs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) override {
    if (count > 0 && !specs) return E_POINTER;
    // Each call replaces the earlier list, and a count of 0 leaves no filters. A refused call with
    // null specs leaves the old list as it was.
    FRequest.Filters.clear();
    for (UINT i = 0; i < count; ++i) {
      FileDialogRequest::Filter filter;
      filter.Name = specs[i].pszName ? specs[i].pszName : u"";
      // An entry without patterns keeps its place (the index counts it) but matches all.
      if (!specs[i].pszSpec || !SplitFilterPatterns(specs[i].pszSpec, filter.Patterns)) {
        filter.Patterns.push_back(u"*");
      }
      FRequest.Filters.push_back(std::move(filter));
    }
    return S_OK;
  }
  HRESULT SetFileTypeIndex(UINT index) override {
    // Stored unchecked, as the filters may be set afterwards; the portal and zenity code test the
    // range when they use it.
    FRequest.FilterIndex = index;
    return S_OK;
  }
  HRESULT SetOptions(DWORD options) override {
    FRequest.Options = options;
    FRequest.Folder = (options & FOS_PICKFOLDERS) != 0;
    // A save dialog drops the multiple flag here. The constructor fixes Save before options can be
    // set, so the order of the setters does not matter.
    FRequest.Multiple = !FRequest.Save && (options & FOS_ALLOWMULTISELECT) != 0;
    return S_OK;
  }
  HRESULT SetFolder(const char16_t* path) override {
    FRequest.StartFolder = path ? path : u"";
    return S_OK;
  }
  HRESULT SetDefaultExtension(const char16_t* extension) override {
    FRequest.DefaultExtension = extension ? extension : u"";
    return S_OK;
  }
  HRESULT SetFileName(const char16_t* name) override {
    FRequest.FileName = name ? name : u"";
    return S_OK;
  }
  HRESULT SetTitle(const char16_t* title) override {
    FRequest.Title = title ? title : u"";
    return S_OK;
  }
  HRESULT Show(HWND owner) override {
    FRequest.Owner = owner;
    // Cleared first, so that a Show which fails or is cancelled cannot leave the files of an
    // earlier one for GetResults.
    FResults.clear();
    FProblem.clear();
    // Recorded before a chooser is picked, so scripted, cancelled and failed dialogs appear in the
    // list too.
    gRequests.push_back(FRequest);
    if (gScript) {
      std::vector<std::u16string> paths;
      // A script that reports success but gives no path counts as cancelled, which keeps S_OK tied
      // to at least one result.
      if (!gScript(gScriptData, FRequest, paths) || paths.empty()) return HRESULT_CANCELLED;
      FResults = std::move(paths);
      return S_OK;
    }
    FileChooserKind kind = gKind;
    // Just the automatic choice is switched off without a display; a kind set to Portal or Zenity
    // is still tried. None skips both choosers and ends in E_FAIL.
    if (kind == FileChooserKind::Any && WindowLayerHeadless()) kind = FileChooserKind::None;
    Outcome outcome = Outcome::Unavailable;
    if (kind == FileChooserKind::Any || kind == FileChooserKind::Portal) {
      outcome = PortalChoose(FRequest, FResults, FProblem);
    }
    if (outcome == Outcome::Unavailable &&
        (kind == FileChooserKind::Any || kind == FileChooserKind::Zenity)) {
      outcome = ZenityChoose(FRequest, FResults, FProblem);
    }
    if (outcome == Outcome::Chosen && !FResults.empty()) return S_OK;
    // Drops what a chooser may have left behind, since GetResults judges success by whether this
    // list is empty.
    FResults.clear();
    if (outcome == Outcome::Unavailable) {
      FProblem = u"no file chooser available";
      return E_FAIL;
    }
    return HRESULT_CANCELLED;
  }
  HRESULT GetResults(std::vector<std::u16string>& paths) override {
    // Fails until a Show has succeeded. Reading does not empty the list, so it can be repeated.
    if (FResults.empty()) return E_FAIL;
    paths = FResults;
    return S_OK;
  }
  std::u16string LastProblem() override { return FProblem; }

 private:
  UINT FRefs = 1;
  FileDialogRequest FRequest;
  std::vector<std::u16string> FResults;
  std::u16string FProblem;
};

}  // namespace

// The interface id is not looked at: both classes hand out an IFileDialog, whose single reference
// the caller must give back with Release. For an unknown class the object is left null.
HRESULT CoCreateInstance(const GUID& clsid, void*, DWORD, const GUID&, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_FileOpenDialog || clsid == CLSID_FileSaveDialog) {
    *object = static_cast<IFileDialog*>(new FileDialogObject(clsid == CLSID_FileSaveDialog));
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

// data is handed back to the script as it is, so it must stay valid while the script is set. A
// null script brings the real choosers back.
void SetFileDialogScript(FileDialogScript script, void* data) {
  gScript = script;
  gScriptData = data;
}

std::vector<FileDialogRequest> TakeFileDialogRequests() {
  std::vector<FileDialogRequest> taken;
  // Swapping with an empty list hands over the recorded requests and clears the record in one
  // step.
  taken.swap(gRequests);
  return taken;
}

void SetFileChooserKind(FileChooserKind kind) {
  gKind = kind;
}

void SetFileChooserPatience(int milliseconds) {
  gPatience = milliseconds;
}

// One bad URI empties the whole result, so a caller does not act on part of a selection. Earlier
// contents of paths are dropped in either case.
bool FilePathsFromUris(const std::vector<std::string>& uris, std::vector<std::u16string>& paths,
                       std::u16string& problem) {
  paths.clear();
  if (uris.empty()) {
    problem = u"file chooser answered no file";
    return false;
  }
  std::string path;
  for (const std::string& uri : uris) {
    if (!PathFromUri(uri, path, problem)) {
      paths.clear();
      return false;
    }
    paths.push_back(UnixPathToWin(path));
  }
  return true;
}

bool FilePathsFromZenity(std::string_view output, std::vector<std::u16string>& paths,
                         std::u16string& problem) {
  paths.clear();
  // Removes the one newline that ends the output, so that it does not count as an empty last path:
  // "/a\n/b\n" gives /a and /b.
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  if (output.empty()) {
    problem = u"file chooser answered no file";
    return false;
  }
  while (true) {
    const std::size_t newline = output.find('\n');
    const std::string_view line = output.substr(0, newline);
    // A file name that itself holds a newline is split by the separator, and a piece such as "b"
    // does not start with a slash. The whole answer is then refused, so that no wrong file is
    // returned.
    if (line.empty() || line[0] != '/' || line.find('\0') != std::string_view::npos) {
      problem = u"file chooser answered no absolute path";
      paths.clear();
      return false;
    }
    paths.push_back(UnixPathToWin(line));
    if (newline == std::string_view::npos) break;
    output = output.substr(newline + 1);
  }
  return true;
}

std::vector<std::string> ZenityArguments(const FileDialogRequest& request) {
  // The first entry is the program name, as argv requires; the path that is actually started is
  // passed to RunCollecting separately.
  std::vector<std::string> args = {"zenity", "--file-selection"};
  // One mode is chosen, with saving ahead of folders and folders ahead of multiple selection.
  if (request.Save) {
    args.emplace_back("--save");
  } else if (request.Folder) {
    args.emplace_back("--directory");
  } else if (request.Multiple) {
    args.emplace_back("--multiple");
  }
  // Must match the newline that FilePathsFromZenity splits at.
  args.emplace_back("--separator=\n");
  if (!request.Title.empty()) args.push_back("--title=" + Utf16ToUtf8(request.Title));
  std::string start = UnixOf(request.StartFolder);
  // The slash marks the start as a folder and joins it to the name: "/home/u" and "a.txt" give
  // "/home/u/a.txt", and without a name "/home/u/" remains.
  if (!start.empty() && start.back() != '/') start.push_back('/');
  if (!request.FileName.empty()) {
    std::string name;
    FileNameFromUtf16(request.FileName, name);
    start += name;
  }
  if (!start.empty()) args.push_back("--filename=" + start);
  if (!request.Folder) {
    // zenity shows the filters in the order given, so the chosen one goes first.
    std::vector<const FileDialogRequest::Filter*> order;
    for (const auto& filter : request.Filters) order.push_back(&filter);
    // Index 1 is first already, and 0 or a number past the end changes nothing. For A, B, C and
    // index 3 the rotation gives C, A, B, so the others keep their order.
    if (request.FilterIndex >= 2 && request.FilterIndex <= order.size()) {
      std::rotate(order.begin(), order.begin() + (request.FilterIndex - 1),
                  order.begin() + request.FilterIndex);
    }
    for (const auto* filter : order) {
      // The name stands before the bar and the patterns follow it, separated by spaces: "Images |
      // *.png *.jpg".
      std::string arg = "--file-filter=" + Utf16ToUtf8(filter->Name) + " |";
      for (const std::u16string& pattern : filter->Patterns) arg += " " + Utf16ToUtf8(pattern);
      args.push_back(std::move(arg));
    }
  }
  return args;
}

}  // namespace win
