/*
 * Tests how the file dialog asks for files and turns the answers into Z: paths, from the bare
 * conversions up to round trips through another process. The first tests feed URIs, zenity output
 * and a request straight to the conversion functions. The zenity test puts a script in front of
 * PATH and compares the arguments it was run with. Each portal test gets a private dbus-daemon, on
 * which FakeFileChooser answers from its own thread while Show runs in the test's. The chooser
 * kind, the request record and the environment variables belong to the process, so the tests put
 * them back or empty them.
 */
#include "platform/window/WinFileDialog.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that the daemon
// gets the test's environment.
extern char** environ;

namespace {

TEST(FileChooserAnswers, UrisBecomeZPathsAndAnythingElseIsRefused) {
  struct Case {
    std::vector<std::string> Uris;
    bool Ok;
    std::vector<std::u16string> Paths;
  };
  // Escapes are decoded to bytes and then read as UTF-8, so %C3%BC is one ü. The scheme ignores
  // case, and an empty host or localhost is local. One bad URI refuses the whole list, as the
  // https case shows, and so does a cut or non-hex escape or a zero byte.
  const Case cases[] = {
      {{"file:///home/a/b%20c.jpg", "file://localhost/tmp/x"},
       true,
       {u"Z:\\home\\a\\b c.jpg", u"Z:\\tmp\\x"}},
      {{"FILE:///gr%C3%BC%C3%9Fe/%E2%9C%93.png"}, true, {u"Z:\\grüße\\✓.png"}},
      {{"file:///a", "https://example.invalid/b.jpg"}, false, {}},
      {{"file:///a%2"}, false, {}},
      {{"file:///a%zz"}, false, {}},
      {{"file:///a%00b"}, false, {}},
      {{"file://otherhost/share/x"}, false, {}},
      {{"file:"}, false, {}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    // The stale entry shows that the list is replaced, not added to, and is emptied on a refusal
    // too.
    std::vector<std::u16string> paths = {u"stale"};
    std::u16string problem;
    EXPECT_EQ(win::FilePathsFromUris(c.Uris, paths, problem), c.Ok)
        << (c.Uris.empty() ? "" : c.Uris.back());
    EXPECT_EQ(paths, c.Paths);
    // A reason is given exactly when the answer is refused.
    EXPECT_EQ(problem.empty(), c.Ok);
  }
}

TEST(FileChooserAnswers, ZenityOutputIsAbsolutePathsOneALine) {
  struct Case {
    std::string Output;
    bool Ok;
    std::vector<std::u16string> Paths;
  };
  // The last newline may be missing, but an empty line between two good paths refuses the whole
  // output.
  const Case cases[] = {
      {"/home/a/x.jpg\n/home/a/y z.png\n", true, {u"Z:\\home\\a\\x.jpg", u"Z:\\home\\a\\y z.png"}},
      {"/only", true, {u"Z:\\only"}},
      {"", false, {}},
      {"\n", false, {}},
      {"/a\n\n/b\n", false, {}},
      {"relative/x\n", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> paths;
    std::u16string problem;
    EXPECT_EQ(win::FilePathsFromZenity(c.Output, paths, problem), c.Ok) << c.Output;
    EXPECT_EQ(paths, c.Paths);
  }
}

TEST(FileChooserAnswers, ZenityIsAskedWithAnArgumentVector) {
  win::FileDialogRequest request;
  request.Multiple = true;
  request.StartFolder = u"Z:\\shows";
  // Spaces and a semicolon would split this name in a shell; as one element of the vector it stays
  // whole.
  request.FileName = u"a b;rm -rf x.kyv";
  request.Filters = {{u"Shows", {u"*.kyv"}}, {u"Pictures", {u"*.jpg", u"*.png"}}};
  // Counts from 1, so 2 is Pictures, which is moved ahead of Shows in the expected arguments.
  request.FilterIndex = 2;
  const std::vector<std::string> expected = {"zenity",
                                             "--file-selection",
                                             "--multiple",
                                             "--separator=\n",
                                             "--filename=/shows/a b;rm -rf x.kyv",
                                             "--file-filter=Pictures | *.jpg *.png",
                                             "--file-filter=Shows | *.kyv"};
  EXPECT_EQ(win::ZenityArguments(request), expected);
}

// A zenity of the test's own on PATH: records its arguments (NUL-separated) and answers two
// files, or cancels when a "cancel" file lies beside it.
TEST(ZenityChooser, RunsTheProgramWithoutAShellAndReadsItsLines) {
  // The process id in the name keeps test programs running at the same time apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kyv-zenity-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path script = folder / "zenity";
  std::ofstream(script) << "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '"
                        << folder.string()
                        << "/args'; done\n"
                           "[ -e '"
                        << folder.string()
                        << "/cancel' ] && exit 1\n"
                           "printf '/tmp/one\\n/tmp/two words\\n'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Copied before setenv changes the variable, since the pointer from getenv may not outlive that.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // In front, so that the script is found before an installed zenity.
  setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);
  win::SetFileChooserKind(win::FileChooserKind::Zenity);

  void* object = nullptr;
  ASSERT_EQ(win::CoCreateInstance(win::CLSID_FileOpenDialog, nullptr, win::CLSCTX_INPROC_SERVER,
                                  win::CLSID_FileOpenDialog, &object),
            win::S_OK);
  auto* dialog = static_cast<win::IFileDialog*>(object);
  dialog->SetOptions(win::FOS_ALLOWMULTISELECT);
  // A shell would stumble over the quote and try to run $(here); the script has to see the name
  // untouched.
  dialog->SetFileName(u"it's $(here).kyv");
  EXPECT_EQ(dialog->Show(nullptr), win::S_OK);
  std::vector<std::u16string> paths;
  dialog->GetResults(paths);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"Z:\\tmp\\one", u"Z:\\tmp\\two words"}));
  // Read before the second Show, because the script appends to this file on each run.
  std::ifstream argsFile(folder / "args");
  const std::string recorded((std::istreambuf_iterator<char>(argsFile)), {});
  using namespace std::string_literals;
  // The s suffix keeps the NULs; a plain literal would end at the first one. The program's own
  // name is missing because "$@" leaves it out.
  const std::string expected =
      "--file-selection\0--multiple\0--separator=\n\0--filename=it's $(here).kyv\0"s;
  EXPECT_EQ(recorded, expected);

  // The script exits with 1 once this file exists, and Show reports that as a cancel.
  std::ofstream(folder / "cancel") << "";
  EXPECT_EQ(dialog->Show(nullptr), win::HRESULT_CANCELLED);
  dialog->Release();

  setenv("PATH", oldPath.c_str(), 1);
  win::SetFileChooserKind(win::FileChooserKind::Any);
  // Drops the requests recorded here, so a later test counts only its own.
  win::TakeFileDialogRequests();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// ---- the portal, against a bus of the test's own ----

struct PortalCall {
  // OpenFile or SaveFile. Options that a call leaves out keep the defaults of the fields below.
  std::string Member;
  std::string Title;
  bool Multiple = false;
  bool Directory = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> Filters;
  std::string CurrentFilter;
  // The bytes as they were sent, a closing NUL included, since the portal takes the folder as a
  // byte array and not as a string.
  std::string CurrentFolder;
  std::string CurrentName;
};

// Expects strct to stand on a filter structure: a name, then an array of pairs. Only the second
// part of each pair, the pattern, is kept. Patterns are added to out.second, so out should come in
// empty.
void ReadFilter(DBusMessageIter* strct, std::pair<std::string, std::vector<std::string>>& out) {
  DBusMessageIter it;
  dbus_message_iter_recurse(strct, &it);
  const char* name = nullptr;
  dbus_message_iter_get_basic(&it, &name);
  out.first = name;
  dbus_message_iter_next(&it);
  DBusMessageIter patterns;
  dbus_message_iter_recurse(&it, &patterns);
  while (dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT) {
    DBusMessageIter pair;
    dbus_message_iter_recurse(&patterns, &pair);
    dbus_message_iter_next(&pair);
    const char* pattern = nullptr;
    dbus_message_iter_get_basic(&pair, &pattern);
    out.second.emplace_back(pattern);
    dbus_message_iter_next(&patterns);
  }
}

// A FileChooser written for the test: records each call and answers with Uris (response code
// Response) through the Request object the caller's token names.
class FakeFileChooser {
 public:
  std::vector<std::string> Uris;
  std::uint32_t Response = 0;
  std::vector<PortalCall> Calls;
  // The chooser's thread holds this while it reads Response and adds to Calls; a test takes it to
  // look at Calls while that thread is still running.
  std::mutex Lock;

  // Takes the portal's name before the thread starts, so once this returns true a dialog's call
  // has somewhere to go. Returns false if the bus cannot be reached or the name has another owner.
  bool Start(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other users of the same address in this process, so
    // the thread can read from it alone and the destructor may close it.
    FConn = dbus_connection_open_private(address.c_str(), &error);
    if (!FConn || !dbus_bus_register(FConn, &error)) {
      dbus_error_free(&error);
      return false;
    }
    // Without queueing, a name that is taken is reported at once instead of being waited for.
    const int got = dbus_bus_request_name(FConn, "org.freedesktop.portal.Desktop",
                                          DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    if (got != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return false;
    FThread = std::thread([this] { Run(); });
    return true;
  }
  // The thread uses the connection, so it is joined before the close. A connection left by a Start
  // that failed later on is closed here too, and libdbus wants a private one closed before its
  // last reference goes.
  ~FakeFileChooser() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FConn) {
      dbus_connection_close(FConn);
      dbus_connection_unref(FConn);
    }
  }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 50 ms for traffic, which is about how long FStop can go unnoticed. The deadline
    // ends the thread even if nobody stops it.
    while (!FStop && std::chrono::steady_clock::now() < deadline &&
           dbus_connection_read_write(FConn, 50)) {
      // One read can bring several messages, so the queue is emptied before the next wait. Popping
      // hands over a reference, released below for messages that are not answered as well.
      while (DBusMessage* msg = dbus_connection_pop_message(FConn)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "OpenFile") ||
            dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "SaveFile")) {
          Answer(msg);
        }
        dbus_message_unref(msg);
      }
    }
  }

  // Reads the parent window, title and options, replies with the path of the request, then sends
  // the result as a Response signal from that path. The path is built from the caller's token, so
  // the caller can work it out and listen there before it calls.
  void Answer(DBusMessage* msg) {
    PortalCall call;
    call.Member = dbus_message_get_member(msg);
    std::string token;
    DBusMessageIter it;
    dbus_message_iter_init(msg, &it);
    dbus_message_iter_next(&it);  // parent window
    const char* title = nullptr;
    dbus_message_iter_get_basic(&it, &title);
    call.Title = title;
    dbus_message_iter_next(&it);
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    // The type turns invalid past the last entry, which ends the loop; an empty dictionary is
    // skipped altogether.
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter entry;
      DBusMessageIter value;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      // Option values are wrapped in variants, so this steps inside to reach the value itself.
      dbus_message_iter_recurse(&entry, &value);
      const std::string k = key;
      if (k == "handle_token" || k == "current_name") {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&value, &s);
        (k == "handle_token" ? token : call.CurrentName) = s;
      } else if (k == "multiple" || k == "directory") {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&value, &b);
        (k == "multiple" ? call.Multiple : call.Directory) = b;
      } else if (k == "filters") {
        DBusMessageIter array;
        dbus_message_iter_recurse(&value, &array);
        while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
          call.Filters.emplace_back();
          ReadFilter(&array, call.Filters.back());
          dbus_message_iter_next(&array);
        }
      } else if (k == "current_filter") {
        std::pair<std::string, std::vector<std::string>> filter;
        // The variant holds the structure directly here, while "filters" needs one more step into
        // its array.
        ReadFilter(&value, filter);
        call.CurrentFilter = filter.first;
      } else if (k == "current_folder") {
        DBusMessageIter bytes;
        dbus_message_iter_recurse(&value, &bytes);
        const char* data = nullptr;
        int count = 0;
        dbus_message_iter_get_fixed_array(&bytes, &data, &count);
        // The data has no promised end mark, so the count sets the length; the copy is needed
        // because the bytes belong to the message.
        call.CurrentFolder.assign(data, static_cast<std::size_t>(count));
      }
      dbus_message_iter_next(&dict);
    }
    // A unique name begins with a colon, which + 1 skips, and its dots become underscores: ":1.5"
    // gives "1_5".
    std::string sender = dbus_message_get_sender(msg) + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    // The reply only names the request; the chosen files follow in the signal.
    DBusMessage* reply = dbus_message_new_method_return(msg);
    const char* handlePtr = handle.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handlePtr, DBUS_TYPE_INVALID);
    dbus_connection_send(FConn, reply, nullptr);
    dbus_message_unref(reply);

    DBusMessage* signal =
        dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter args;
    DBusMessageIter results;
    DBusMessageIter entry;
    DBusMessageIter variant;
    DBusMessageIter uris;
    dbus_message_iter_init_append(signal, &args);
    std::uint32_t response;
    {
      // The call is recorded before the signal goes out, so a test finds it in Calls once Show has
      // returned.
      std::lock_guard<std::mutex> guard(Lock);
      response = Response;
      Calls.push_back(call);
    }
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
    // The body is the response code and a dictionary with one entry, "uris", whose variant holds
    // an array of strings. It is sent in this form for a cancel too.
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
    for (const std::string& uri : Uris) {
      const char* p = uri.c_str();
      dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &p);
    }
    // Containers are closed from the innermost outwards, in the reverse order of opening.
    dbus_message_iter_close_container(&variant, &uris);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
    dbus_message_iter_close_container(&args, &results);
    dbus_connection_send(FConn, signal, nullptr);
    dbus_message_unref(signal);
    // Sending only queues a message; this writes the reply and the signal out before the thread
    // goes back to waiting.
    dbus_connection_flush(FConn);
  }

  DBusConnection* FConn = nullptr;
  std::thread FThread;
  std::atomic<bool> FStop{false};
};

// Looks in fixed folders and not on PATH; the result is empty if none of them has an executable of
// that name.
std::string FindProgram(const char* name) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A private session bus with a configuration of the test's own, in its temp folder.
class PortalTest : public ::testing::Test {
 protected:
  // Starts the daemon, reads its address from a pipe and puts it into DBUS_SESSION_BUS_ADDRESS, so
  // that the dialog talks to this bus and not to the user's.
  void SetUp() override {
    const std::string daemon = FindProgram("dbus-daemon");
    if (daemon.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    FFolder = std::filesystem::temp_directory_path() / ("kyv-portal-" + std::to_string(getpid()));
    std::filesystem::create_directories(FFolder);
    const std::string config = (FFolder / "bus.conf").string();
    // With unix:dir the daemon picks the socket's name in the folder itself, which is why the
    // address has to be read back. The policy lets anyone own a name, as the fake chooser must to
    // act as the portal.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << FFolder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end becomes the daemon's standard output, where --print-address=1 sends the
    // address.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string configArg = "--config-file=" + config;
    // With --nofork the spawned process stays the daemon itself, so FDaemon is the process that
    // TearDown has to end.
    std::vector<char*> argv = {const_cast<char*>(daemon.c_str()),
                               const_cast<char*>(configArg.c_str()), const_cast<char*>("--nofork"),
                               const_cast<char*>("--print-address=1"), nullptr};
    ASSERT_EQ(posix_spawn(&FDaemon, daemon.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While this end stayed open here, the read below would not see the end of the pipe and would
    // hang if the daemon failed to start.
    close(fds[1]);
    // The address is the first line; a daemon that cannot start closes the pipe instead.
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') FAddress.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(FAddress.empty()) << "dbus-daemon printed no address";
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    FHadAddress = old != nullptr;
    if (old) FOldAddress = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
    // Fixed to the portal, so that no other chooser steps in when the portal gives no answer.
    win::SetFileChooserKind(win::FileChooserKind::Portal);
    win::SetFileChooserPatience(20000);
    win::TakeFileDialogRequests();
  }
  void TearDown() override {
    win::SetFileChooserKind(win::FileChooserKind::Any);
    win::SetFileChooserPatience(0);
    win::TakeFileDialogRequests();
    if (FHadAddress) {
      setenv("DBUS_SESSION_BUS_ADDRESS", FOldAddress.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // TearDown also runs after a SetUp that was skipped or broke off, when there may be no daemon
    // or folder. The wait reaps the daemon and makes sure it is gone before its folder is removed.
    if (FDaemon > 0) {
      kill(FDaemon, SIGTERM);
      int status = 0;
      waitpid(FDaemon, &status, 0);
    }
    std::error_code ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ignored);
  }

  // The class id doubles as the interface id. The caller has to Release the dialog.
  static win::IFileDialog* NewDialog(const win::GUID& clsid) {
    void* object = nullptr;
    EXPECT_EQ(win::CoCreateInstance(clsid, nullptr, win::CLSCTX_INPROC_SERVER, clsid, &object),
              win::S_OK);
    return static_cast<win::IFileDialog*>(object);
  }

  std::string FAddress;
  pid_t FDaemon = 0;
  std::filesystem::path FFolder;
  // Tells an unset variable from an empty one, so that TearDown knows whether to restore or to
  // unset it.
  bool FHadAddress = false;
  std::string FOldAddress;
};

TEST_F(PortalTest, OpenRequestCarriesFiltersFolderAndMultipleAndUrisArriveAsZPaths) {
  // Lives in the test's body, so its thread and connection end before TearDown stops the daemon.
  FakeFileChooser chooser;
  chooser.Uris = {"file:///tmp/shows/a%20b.jpg", "file:///tmp/shows/%C3%BC.png"};
  ASSERT_TRUE(chooser.Start(FAddress));
  win::IFileDialog* dialog = NewDialog(win::CLSID_FileOpenDialog);
  ASSERT_NE(dialog, nullptr);
  // Patterns in one string are parted by semicolons; the portal has to get *.jpg and *.png as
  // separate entries.
  const win::COMDLG_FILTERSPEC specs[] = {{u"Shows", u"*.kyv"}, {u"Pictures", u"*.jpg;*.png"}};
  dialog->SetFileTypes(2, specs);
  // Counts from 1, so this is Pictures. Unlike in zenity's arguments the filters keep their order,
  // and the choice travels as current_filter.
  dialog->SetFileTypeIndex(2);
  dialog->SetOptions(win::FOS_ALLOWMULTISELECT | win::FOS_NOCHANGEDIR);
  dialog->SetFolder(u"Z:\\tmp\\shows");
  ASSERT_EQ(dialog->Show(nullptr), win::S_OK)
      << std::string(dialog->LastProblem().begin(), dialog->LastProblem().end());
  std::vector<std::u16string> paths;
  ASSERT_EQ(dialog->GetResults(paths), win::S_OK);
  EXPECT_EQ(paths,
            (std::vector<std::u16string>{u"Z:\\tmp\\shows\\a b.jpg", u"Z:\\tmp\\shows\\ü.png"}));
  dialog->Release();

  std::lock_guard<std::mutex> guard(chooser.Lock);
  ASSERT_EQ(chooser.Calls.size(), 1u);
  const PortalCall& call = chooser.Calls[0];
  EXPECT_EQ(call.Member, "OpenFile");
  EXPECT_TRUE(call.Multiple);
  EXPECT_FALSE(call.Directory);
  ASSERT_EQ(call.Filters.size(), 2u);
  EXPECT_EQ(call.Filters[0].first, "Shows");
  EXPECT_EQ(call.Filters[1].second, (std::vector<std::string>{"*.jpg", "*.png"}));
  EXPECT_EQ(call.CurrentFilter, "Pictures");
  // "/tmp/shows" has 10 characters; the explicit length of 11 brings the closing NUL into the
  // comparison.
  EXPECT_EQ(call.CurrentFolder, std::string("/tmp/shows\0", 11));
}

TEST_F(PortalTest, FolderAndSaveRequestsAndAnswersThatChooseNothing) {
  FakeFileChooser chooser;
  chooser.Uris = {"file:///home/u/new"};
  ASSERT_TRUE(chooser.Start(FAddress));
  win::IFileDialog* folder = NewDialog(win::CLSID_FileOpenDialog);
  folder->SetOptions(win::FOS_PICKFOLDERS);
  ASSERT_EQ(folder->Show(nullptr), win::S_OK);
  std::vector<std::u16string> paths;
  folder->GetResults(paths);
  EXPECT_EQ(paths, std::vector<std::u16string>{u"Z:\\home\\u\\new"});

  win::IFileDialog* save = NewDialog(win::CLSID_FileSaveDialog);
  save->SetFileName(u"show.kyv");
  {
    std::lock_guard<std::mutex> guard(chooser.Lock);
    chooser.Uris = {"https://example.invalid/show.kyv"};
  }
  // An answer that is no local file is a cancel with its reason kept.
  EXPECT_EQ(save->Show(nullptr), win::HRESULT_CANCELLED);
  EXPECT_NE(save->LastProblem(), u"");
  // After a refused answer there is no result to fetch, not even the one from an earlier dialog.
  EXPECT_NE(save->GetResults(paths), win::S_OK);
  {
    std::lock_guard<std::mutex> guard(chooser.Lock);
    chooser.Uris = {"file:///a%zz"};
  }
  EXPECT_EQ(save->Show(nullptr), win::HRESULT_CANCELLED);
  {
    std::lock_guard<std::mutex> guard(chooser.Lock);
    chooser.Uris = {"file:///home/u/x"};
    chooser.Response = 1;  // the user cancelled
  }
  EXPECT_EQ(save->Show(nullptr), win::HRESULT_CANCELLED);
  // A cancel by the user has no reason to tell, so one kept from the refused answers before it
  // must be gone.
  EXPECT_EQ(save->LastProblem(), u"");
  save->Release();
  folder->Release();

  std::lock_guard<std::mutex> guard(chooser.Lock);
  // One folder request and three saves, the refused and the cancelled ones included.
  ASSERT_EQ(chooser.Calls.size(), 4u);
  EXPECT_TRUE(chooser.Calls[0].Directory);
  EXPECT_FALSE(chooser.Calls[0].Multiple);
  EXPECT_EQ(chooser.Calls[1].Member, "SaveFile");
  EXPECT_EQ(chooser.Calls[1].CurrentName, "show.kyv");
  // The window layer's own record agrees with the chooser's; SetUp emptied it beforehand.
  EXPECT_EQ(win::TakeFileDialogRequests().size(), 4u);
}

TEST_F(PortalTest, ABusWithoutAPortalHasNoChooser) {
  win::IFileDialog* dialog = NewDialog(win::CLSID_FileOpenDialog);
  // Nobody owns the portal's name on this bus. That is a failure with a reason, and not the cancel
  // a user's choice would give.
  EXPECT_EQ(dialog->Show(nullptr), win::E_FAIL);
  EXPECT_NE(dialog->LastProblem(), u"");
  dialog->Release();
  // Starting from a non-null pointer shows that the failed call clears it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(win::CoCreateInstance(win::GUID{1, 2, 3, {}}, nullptr, win::CLSCTX_INPROC_SERVER,
                                  win::GUID{}, &object),
            win::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
