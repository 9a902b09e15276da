// Probe of the file dialog's portal path against a private session bus: a FileChooser written
// here receives the request (folder, several files, filters) and answers with URIs, which arrive
// as Z: paths.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/WinFileDialog.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"

// Last: it defines TRUE and FALSE as macros, which the window layer's headers name as constants.
#include <dbus/dbus.h>

// Runs the open dialog end to end against a dbus-daemon started for the test, while a thread of
// the same process plays the desktop portal. The daemon's printed address goes to that portal and
// into DBUS_SESSION_BUS_ADDRESS, so both sides meet on the same bus. Show sends an OpenFile call;
// the thread records it in Got, returns a request path and then sends the URIs in a Response
// signal, which the dialog turns into paths. Lock guards the record between the thread and the
// test. The daemon must be up and the portal's name owned before Show is called.
extern char** environ;

namespace kyvprobe {
namespace {

using Clock = std::chrono::steady_clock;

// A dbus-daemon of its own, ended with the object.
struct PrivateBus {
  // Stays -1 while no child exists. The destructor relies on this, because kill with 0 or -1 would
  // signal a whole group of processes instead of one.
  pid_t Pid = -1;
  std::string Address;
  // Spawns the daemon and collects what it prints until a newline ends the address, for at most
  // ten seconds. When the address doesn't come in time the result is false but Pid stays set, so
  // the destructor still ends the child.
  bool Start(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon is told to print its address on descriptor 1, so the pipe's write end has to
    // become that descriptor in the child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With --nofork the daemon stays the spawned process, so Pid is the process to signal and wait
    // for later.
    const char* argv[] = {program.c_str(), "--session", "--nofork", "--print-address=1", nullptr};
    const int rc = posix_spawn(&Pid, program.c_str(), &actions, nullptr,
                               const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      // A failed spawn leaves the pid unspecified; resetting it keeps the destructor from
      // signalling some other process.
      Pid = -1;
      return false;
    }
    // A blocking read could wait past the deadline; this way an empty pipe returns at once and the
    // loop sleeps 10 ms before it tries again.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The address may arrive in several pieces, so only the newline shows that it is complete.
    while (Clock::now() < deadline && Address.find('\n') == std::string::npos) {
      char buf[256];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0)
        Address.append(buf, std::size_t(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fds[0]);
    const auto nl = Address.find('\n');
    if (nl == std::string::npos) return false;
    // Cuts the newline and whatever followed it, since the text is used as it stands as a
    // connection address and as an environment value.
    Address.resize(nl);
    return true;
  }
  // Waiting after the signal reaps the child, so no zombie is left behind for the rest of the test
  // run.
  ~PrivateBus() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status;
    waitpid(Pid, &status, 0);
  }
};

// What the chooser saw of one OpenFile call.
struct Seen {
  std::string Title;
  // Holds each boolean option under its key. Looking up a key that was not sent gives false, so a
  // false here does not prove that the option was in the request.
  std::map<std::string, bool> Bools;
  std::string Folder;
  std::vector<std::string> FilterNames;
  std::vector<std::string> Patterns;  // of every filter, in order
  int Calls = 0;
};

// The portal's FileChooser on its own connection and thread, answering every OpenFile with the
// URIs.
class Chooser {
 public:
  // Sent as they stand in every Response; set them before the dialog is shown.
  std::vector<std::string> Uris;
  Seen Got;
  std::mutex Lock;

  // Connects, registers, takes the portal's name and only then starts the thread. True therefore
  // means that calls to the name already reach this connection. After a failure the destructor
  // still closes whatever connection was opened.
  bool Start(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection belongs to this object alone and may be closed by it, which libdbus
    // forbids for shared ones.
    FConn = dbus_connection_open_private(address.c_str(), &err);
    if (!FConn) return false;
    // A connection opened by address is not yet known to the bus; registering gives it its unique
    // name and must come before the request for a well-known one.
    if (!dbus_bus_register(FConn, &err)) return false;
    // Without queueing the bus either makes this connection the primary owner or refuses, so a
    // name held by someone else fails here and not as a silent wait later.
    if (dbus_bus_request_name(FConn, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &err) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      return false;
    FThread = std::thread([this] { Run(); });
    return true;
  }
  // The thread uses FConn until it returns, so it is joined before the connection is closed. A
  // private connection must also be closed before its last reference goes.
  ~Chooser() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FConn) {
      dbus_connection_close(FConn);
      dbus_connection_unref(FConn);
    }
  }

 private:
  // Serves calls until FStop is set, or for sixty seconds at most, so that a hung test does not
  // keep the thread alive for good.
  void Run() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!FStop && Clock::now() < deadline) {
      // Waits at most 50 ms for traffic, which bounds how long an idle thread takes to notice
      // FStop.
      dbus_connection_read_write(FConn, 50);
      // One read can bring in several messages, so the queue is emptied before the next wait.
      while (DBusMessage* msg = dbus_connection_pop_message(FConn)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "OpenFile"))
          Answer(msg);
        // Popping hands over a reference, so each message is released here, also those that are
        // not OpenFile calls and get no answer.
        dbus_message_unref(msg);
      }
    }
  }

  // The iterator must stand on a string value. The pointer belongs to the message, so the text is
  // copied before the message is released.
  static std::string Str(DBusMessageIter* it) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    return s ? s : "";
  }

  // Walks the a{sv} dictionary and fills Got, so the caller must hold Lock. The token keeps its
  // earlier value when no handle_token is sent, and keys not handled here are passed over.
  void ReadOptions(DBusMessageIter* dict, std::string& token) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(dict, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter kv, variant;
      dbus_message_iter_recurse(&entry, &kv);
      const std::string key = Str(&kv);
      dbus_message_iter_next(&kv);
      dbus_message_iter_recurse(&kv, &variant);
      const int type = dbus_message_iter_get_arg_type(&variant);
      // The type is tested before the key, so every boolean option is recorded, whatever its name.
      if (type == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t b = 0;
        dbus_message_iter_get_basic(&variant, &b);
        Got.Bools[key] = b != 0;
      } else if (key == "handle_token" && type == DBUS_TYPE_STRING) {
        token = Str(&variant);
      } else if (key == "current_folder" && type == DBUS_TYPE_ARRAY) {
        // The folder travels as an array of bytes, not as a string. Zero bytes are dropped, so
        // "/tmp" with its terminator compares equal to "/tmp".
        DBusMessageIter bytes;
        dbus_message_iter_recurse(&variant, &bytes);
        while (dbus_message_iter_get_arg_type(&bytes) == DBUS_TYPE_BYTE) {
          unsigned char c = 0;
          dbus_message_iter_get_basic(&bytes, &c);
          if (c != 0) Got.Folder.push_back(char(c));
          dbus_message_iter_next(&bytes);
        }
      } else if (key == "filters" && type == DBUS_TYPE_ARRAY) {
        // Each filter is a name with a list of (kind, pattern) pairs. "Shows" with two patterns
        // followed by "All" with one gives two FilterNames and three Patterns, so the split
        // between filters is not kept.
        DBusMessageIter filters;
        dbus_message_iter_recurse(&variant, &filters);
        while (dbus_message_iter_get_arg_type(&filters) == DBUS_TYPE_STRUCT) {
          DBusMessageIter f, list;
          dbus_message_iter_recurse(&filters, &f);
          Got.FilterNames.push_back(Str(&f));
          dbus_message_iter_next(&f);
          dbus_message_iter_recurse(&f, &list);
          while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
            DBusMessageIter p;
            dbus_message_iter_recurse(&list, &p);
            dbus_message_iter_next(&p);  // the kind: 0 glob
            Got.Patterns.push_back(Str(&p));
            dbus_message_iter_next(&list);
          }
          dbus_message_iter_next(&filters);
        }
      }
      dbus_message_iter_next(&entry);
    }
  }

  // Follows the portal's two steps: the method reply names a request object, and the result comes
  // later as a Response signal from that object's path.
  void Answer(DBusMessage* call) {
    std::string token = "t";
    {
      // Held only while recording, not during the sends and the pause below.
      std::lock_guard<std::mutex> hold(Lock);
      ++Got.Calls;
      DBusMessageIter args;
      if (dbus_message_iter_init(call, &args)) {
        dbus_message_iter_next(&args);  // parent window
        Got.Title = Str(&args);
        dbus_message_iter_next(&args);
        if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) ReadOptions(&args, token);
      }
    }
    // The path is built from the caller's unique name and its token: a sender ":1.42" with token
    // "abc" gives ".../request/1_42/abc". A caller that chose the token can work out the same path
    // in advance.
    std::string sender = dbus_message_get_sender(call) + 1;  // without the ":"
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* p = path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(FConn, reply, nullptr);
    dbus_message_unref(reply);
    dbus_connection_flush(FConn);
    // The reply is flushed first, and the pause lets the caller take in the request path before
    // the signal for it arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    DBusMessage* signal =
        dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
    // Addresses the signal to the caller alone instead of broadcasting it.
    dbus_message_set_destination(signal, dbus_message_get_sender(call));
    DBusMessageIter it, dict, entry, variant, array;
    dbus_message_iter_init_append(signal, &it);
    // In a portal Response the code 0 means that the request succeeded.
    dbus_uint32_t code = 0;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &code);
    // Builds the body ua{sv} from the outside in. The containers must be closed in reverse order,
    // each with the iterator it was opened from.
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
    for (const auto& u : Uris) {
      const char* s = u.c_str();
      dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &s);
    }
    dbus_message_iter_close_container(&variant, &array);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
    dbus_message_iter_close_container(&it, &dict);
    dbus_connection_send(FConn, signal, nullptr);
    dbus_message_unref(signal);
    dbus_connection_flush(FConn);
  }

  DBusConnection* FConn = nullptr;
  std::thread FThread;
  // Written by the destroying thread and read by Run, hence atomic.
  std::atomic<bool> FStop{false};
};

// The kind and the patience are set through free functions and do not end with the test object, so
// they are put back here after each test.
class PortalProbe : public kyvtest::AppFixture {
 protected:
  void BeforeFinalize() override {
    win::SetFileChooserKind(win::FileChooserKind::Any);
    win::SetFileChooserPatience(0);
  }
};

TEST_F(PortalProbe, RequestCarriesTheWishesAndUrisArriveAsPaths) {
  const std::string daemon = kyvtest::FindProgram("dbus-daemon");
  if (daemon.empty()) {
    KYV_SKIP_MISSING("dbus-daemon is not installed: no portal probe");
  }
  // Declared before the chooser and so destroyed after it: the daemon outlives the chooser's
  // connection.
  PrivateBus bus;
  ASSERT_TRUE(bus.Start(daemon)) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address.c_str(), 1);
  Chooser chooser;
  chooser.Uris = {"file:///tmp/a%20b.kyv", "file:///tmp/c.kyv"};
  ASSERT_TRUE(chooser.Start(bus.Address));
  // Removes any scripted chooser, so that the request goes out over the bus.
  win::SetFileDialogScript(nullptr, nullptr);
  win::SetFileChooserKind(win::FileChooserKind::Portal);
  win::SetFileChooserPatience(10000);

  void* object = nullptr;
  ASSERT_EQ(win::CoCreateInstance(win::CLSID_FileOpenDialog, nullptr, win::CLSCTX_INPROC_SERVER,
                                  win::CLSID_FileOpenDialog, &object),
            0);
  auto* dialog = static_cast<win::IFileDialog*>(object);
  // A semicolon separates the patterns of one filter, so the first entry must arrive as two
  // patterns.
  const win::COMDLG_FILTERSPEC specs[] = {{u"Shows", u"*.kyv;*.kyshow"}, {u"All", u"*.*"}};
  dialog->SetFileTypes(2, specs);
  dialog->SetFileTypeIndex(1);
  dialog->SetOptions(win::FOS_ALLOWMULTISELECT);
  dialog->SetFolder(u"Z:\\tmp");
  dialog->SetTitle(u"Pick shows");
  const win::HRESULT shown = dialog->Show(nullptr);
  // Results and problem text are fetched before Release, and the checks come after the clean-up,
  // so a failed one skips neither Release nor unsetenv.
  std::vector<std::u16string> paths;
  if (shown == 0) dialog->GetResults(paths);
  const std::u16string problem = dialog->LastProblem();
  dialog->Release();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  ASSERT_EQ(shown, 0) << std::string(problem.begin(), problem.end());
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"Z:\\tmp\\a b.kyv", u"Z:\\tmp\\c.kyv"}));
  // The chooser's thread is still running at this point, so the record is read under its lock.
  std::lock_guard<std::mutex> hold(chooser.Lock);
  EXPECT_EQ(chooser.Got.Calls, 1);
  EXPECT_EQ(chooser.Got.Title, "Pick shows");
  EXPECT_TRUE(chooser.Got.Bools["multiple"]);
  EXPECT_FALSE(chooser.Got.Bools["directory"]);
  EXPECT_EQ(chooser.Got.Folder, "/tmp");
  EXPECT_EQ(chooser.Got.FilterNames, (std::vector<std::string>{"Shows", "All"}));
  EXPECT_EQ(chooser.Got.Patterns, (std::vector<std::string>{"*.kyv", "*.kyshow", "*.*"}));
}

// Shows one folder dialog per case on the same bus and chooser: a local folder is accepted, while
// a web address and a broken percent escape are refused.
TEST_F(PortalProbe, FolderRequestsAndAnswersThatAreNoLocalFiles) {
  const std::string daemon = kyvtest::FindProgram("dbus-daemon");
  if (daemon.empty()) {
    KYV_SKIP_MISSING("dbus-daemon is not installed: no portal probe");
  }
  PrivateBus bus;
  ASSERT_TRUE(bus.Start(daemon)) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address.c_str(), 1);
  Chooser chooser;
  ASSERT_TRUE(chooser.Start(bus.Address));
  win::SetFileDialogScript(nullptr, nullptr);
  win::SetFileChooserKind(win::FileChooserKind::Portal);
  win::SetFileChooserPatience(10000);

  struct Case {
    std::vector<std::string> Uris;
    bool Chosen;
  } const cases[] = {{{"file:///srv/data"}, true},
                     {{"https://example.org/share"}, false},
                     {{"file:///srv/%zz"}, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Uris[0]);
    {
      // This lock must be released before Show, because Answer takes it while Show waits for the
      // answer. Clearing Got lets every case expect exactly one call.
      std::lock_guard<std::mutex> hold(chooser.Lock);
      chooser.Uris = k.Uris;
      chooser.Got = Seen{};
    }
    void* object = nullptr;
    ASSERT_EQ(win::CoCreateInstance(win::CLSID_FileOpenDialog, nullptr, win::CLSCTX_INPROC_SERVER,
                                    win::CLSID_FileOpenDialog, &object),
              0);
    auto* dialog = static_cast<win::IFileDialog*>(object);
    dialog->SetOptions(win::FOS_PICKFOLDERS);
    const win::HRESULT shown = dialog->Show(nullptr);
    std::vector<std::u16string> paths;
    if (shown == 0) dialog->GetResults(paths);
    const std::u16string problem = dialog->LastProblem();
    dialog->Release();
    std::lock_guard<std::mutex> hold(chooser.Lock);
    EXPECT_EQ(chooser.Got.Calls, 1);
    EXPECT_TRUE(chooser.Got.Bools["directory"]);
    EXPECT_FALSE(chooser.Got.Bools["multiple"]);
    if (k.Chosen) {
      EXPECT_EQ(shown, 0);
      EXPECT_EQ(paths, std::vector<std::u16string>{u"Z:\\srv\\data"});
    } else {
      // The portal itself reported success here; the dialog turns the unusable URI into a cancel
      // and gives the reason in LastProblem.
      EXPECT_EQ(shown, win::HRESULT_CANCELLED);
      EXPECT_TRUE(paths.empty());
      EXPECT_FALSE(problem.empty());
    }
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace kyvprobe
