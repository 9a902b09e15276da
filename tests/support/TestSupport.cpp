/*
 * Gives tests their surroundings: data folders, programs, temporary folders, environment values,
 * fonts and video clips. The clip helpers work as a chain: one makes a clip whose brightness tells
 * the frame number, another turns a measured brightness back into that number, and two more spoil
 * chosen pictures in place, finding them through the packet list of ffprobe. Clip work runs the
 * ffmpeg tools through RunCommand, which answers their output but not their exit status, so a
 * failed tool shows as empty or missing output. The font helpers share one list of folders. The
 * signal helpers put ending signals back to their defaults, for this process or for a child.
 */
#include "tests/support/TestSupport.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

namespace kyvtest {

std::filesystem::path TestDataDir() {
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("KYV_TESTDATA"); env && *env) return env;
  return KYV_TESTDATA_DIR;
}

std::filesystem::path SourceDir() {
  return KYV_SOURCE_DIR;
}

bool UnderCI() {
  const char* env = std::getenv("CI");
  return env && std::string_view(env) == "true";
}

std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  // The fallback applies when PATH is missing; a PATH that is set but empty gives no folders and
  // so no program.
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // Empty entries are skipped, not read as the current folder. The file type is checked too,
    // since folders also carry the execute permission.
    if (!dir.empty() && std::filesystem::is_regular_file(candidate) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return {};
}

bool HaveProgram(const std::filesystem::path& program) {
  if (program.empty()) return false;
  // As in a shell, a name with a slash is taken as a path and anything else is looked up in PATH.
  if (program.string().find('/') != std::string::npos)
    return std::filesystem::is_regular_file(program) && ::access(program.c_str(), X_OK) == 0;
  return !FindProgram(program.c_str()).empty();
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("kyvtest-" + std::to_string(rd()) + std::to_string(rd()));
    // Answers false when the folder already exists, so a name in use leads to another try and the
    // folder is this object's own.
    if (std::filesystem::create_directory(p)) {
      FPath = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code form does not throw for a failed removal, which would end the program from a
  // destructor.
  std::filesystem::remove_all(FPath, ec);  // remove_all does not follow symlinks
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : FName(name) {
  // The old value is copied, as changing the variable may invalidate the pointer from getenv. A
  // variable that was empty is restored as empty, one that was missing is removed again.
  if (const char* old = std::getenv(name)) FOld = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (FOld)
    setenv(FName, FOld->c_str(), 1);
  else
    unsetenv(FName);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> FolderState(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // An entry looks like "sub/a.txt @123 =bytes"; folders have no "=" part. Two sets taken before
    // and after a step differ if a file was added, removed, rewritten or touched.
    std::string line = fs::relative(e.path(), root).generic_string() + " @" +
                       std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    if (e.is_regular_file()) line += " =" + ReadFileBytes(e.path());
    out.insert(line);
  }
  return out;
}

std::filesystem::path SharedLibraryFile(const char* name) {
  void* h = dlopen(name, RTLD_NOW);
  link_map* map = nullptr;
  std::filesystem::path p;
  // The name belongs to the loaded library's link map, so it is copied and resolved before
  // dlclose. A library that does not load gives an empty path.
  if (h && dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
    p = std::filesystem::canonical(map->l_name);
  if (h) dlclose(h);
  return p;
}

namespace {
// The order matters to TestFontFile, which answers the first folder holding the name.
const char* const FontDirs[] = {
    "/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/truetype/wqy",         "/usr/share/fonts/truetype/lohit-devanagari",
    "/usr/share/fonts/truetype/lohit-tamil", "/usr/share/fonts/truetype/tlwg"};
}  // namespace

void PinTestFonts() {
  // Runs once in a process. It has to come before fontconfig is first used, as fontconfig reads
  // the variable when it loads its configuration.
  static const bool done = [] {
    // The user id in the name keeps users of one machine out of each other's folder.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kyv-test-fonts-" + std::to_string(getuid()));
    std::filesystem::create_directories(dir / "cache");
    std::string conf =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const char* d : FontDirs) conf += std::string("  <dir>") + d + "</dir>\n";
    conf += "  <cachedir>" + (dir / "cache").string() + "</cachedir>\n</fontconfig>\n";
    // Written under a private name and renamed, so that parallel tests never read half a file.
    std::filesystem::path file = dir / "fonts.conf";
    std::filesystem::path part = dir / ("fonts.conf." + std::to_string(getpid()));
    WriteFileBytes(part, conf);
    std::filesystem::rename(part, file);
    setenv("FONTCONFIG_FILE", file.c_str(), 1);
    return true;
  }();
  (void)done;
}

std::string TestFontFile(const std::string& name) {
  for (const char* d : FontDirs) {
    std::filesystem::path p = std::filesystem::path(d) / name;
    if (std::filesystem::exists(p)) return p.string();
  }
  return {};
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

void MakeNumberedClip(const std::filesystem::path& clip, int w, int h, const std::string& extra) {
  // Makes 100 pictures, 4 seconds at 25 fps, with a luma of 30 + 2N: 30 for the first, 228 for the
  // last. A key frame comes every 25 pictures, and without B-frames the pictures are stored in
  // display order. The extra options come last, so they can override the ones before them.
  RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'color=c=black:s=" +
             std::to_string(w) + "x" + std::to_string(h) +
             ":r=25:d=4,geq=lum=30+2*N:cb=128:cr=128,noise=alls=12:allf=t' -c:v libx264 "
             "-preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -pix_fmt yuv420p " +
             extra + " '" + clip.string() + "'");
}

int NumberedFrameOf(double meanLuma) {
  // Undoes 30 + 2N with rounding: a mean of 74.6 gives 22.3 and so frame 22. A mean less than 1
  // away from the true value still gives the right frame.
  return static_cast<int>(std::lround((meanLuma - 30) / 2));
}

namespace {

struct TPicturePacket {
  long Index;  // at 25 fps from the first picture
  std::size_t Offset, Length;
};

// The packets of a clip's video stream as ffprobe lists them, with their offsets in the file.
std::vector<TPicturePacket> PicturePacketsOf(const std::filesystem::path& clip) {
  const std::string list = RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size,pos "
      "-of compact=p=0 '" +
      clip.string() + "'");
  std::vector<TPicturePacket> packets;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(at, end - at);
    at = end + 1;
    auto field = [&](const std::string& key) {
      const std::size_t from = line.find(key + "=");
      // Answers everything after the key up to the line's end; the number parsers stop at the
      // separator. From "pts_time=1.44|size=900|pos=564" the size field is "900|pos=564" and reads
      // as 900.
      return from == std::string::npos ? std::string() : line.substr(from + key.size() + 1);
    };
    const std::string time = field("pts_time"), size = field("size"), pos = field("pos");
    if (time.empty() || size.empty() || pos.empty()) continue;
    packets.push_back({std::lround(std::strtod(time.c_str(), nullptr) * 25),
                       std::strtoull(pos.c_str(), nullptr, 10),
                       std::strtoull(size.c_str(), nullptr, 10)});
  }
  // Index 0 is the first picture, wherever the container's clock starts (MPEG-TS at 1.4 s).
  long first = 0;
  // Takes the smallest index and not the first one listed, as packets come in file order, which
  // may differ from display order. With a clock starting at 1.4 s the first picture is 35, and one
  // at 1.44 s becomes 36 - 35 = 1.
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (i == 0 || packets[i].Index < first) first = packets[i].Index;
  for (TPicturePacket& p : packets) p.Index -= first;
  return packets;
}

}  // namespace

int DamagePictures(const std::filesystem::path& clip, int first, int last) {
  std::string bytes = ReadFileBytes(clip);
  // The fixed seed makes the damage the same on every run for the same clip and range.
  std::mt19937 random(74);
  int changed = 0;
  for (const TPicturePacket& p : PicturePacketsOf(clip)) {
    if (p.Index < first || p.Index > last || p.Length <= 5 || p.Offset + p.Length > bytes.size())
      continue;
    // The first five bytes stay as they are: a packet at 1000 of length 300 changes from 1005 to
    // 1299. The file keeps its length, so the other offsets still hold.
    for (std::size_t i = p.Offset + 5; i < p.Offset + p.Length; ++i)
      bytes[i] = static_cast<char>(random() & 0xFF);
    ++changed;
  }
  WriteFileBytes(clip, bytes);
  return changed;
}

int LoseTransportPictures(const std::filesystem::path& clip, int first, int last) {
  constexpr std::size_t Size = 188;
  std::string bytes = ReadFileBytes(clip);
  auto pidAt = [&](std::size_t at) {
    // The stream's identifier has 13 bits, five from the second byte and eight from the third:
    // 0x41 0x00 gives 0x100.
    return (static_cast<std::uint8_t>(bytes[at + 1]) & 0x1F) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]);
  };
  int changed = 0;
  for (const TPicturePacket& p : PicturePacketsOf(clip)) {
    if (p.Index < first || p.Index > last || p.Offset + Size > bytes.size()) continue;
    const int pid = pidAt(p.Offset);
    // The picture's packets run to the next one of its stream that starts a new unit.
    for (std::size_t at = p.Offset; at + Size <= bytes.size(); at += Size) {
      if (pidAt(at) != pid) continue;
      if (at != p.Offset && (static_cast<std::uint8_t>(bytes[at + 1]) & 0x40) != 0) break;
      // The four header bytes stay, so the packet still counts as part of its stream and only its
      // contents are lost. Packets of other streams in between are left alone.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + Size), '\0');
    }
    ++changed;
  }
  WriteFileBytes(clip, bytes);
  return changed;
}

std::string ToolFramesAt(const std::filesystem::path& clip, const std::set<int>& indices) {
  std::string select;
  // Indices 0 and 25 give "eq(n\,0)+eq(n\,25)", which is nonzero for just those frames. The commas
  // are escaped because a bare one separates filters. The frames come back joined as raw bytes in
  // ascending order, whatever order the caller named them in.
  for (int i : indices)
    select += (select.empty() ? "" : "+") + ("eq(n\\," + std::to_string(i) + ")");
  return RunCommand("ffmpeg -nostdin -loglevel quiet -threads 1 -i '" + clip.string() +
                    "' -map 0:v:0 -vf \"fps=25,select='" + select +
                    "'\" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
}

void DefaultEndSignals() {
  // Ignored signals stay ignored across exec, so without this a program started from here could
  // miss them.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

void DefaultEndSignalsIn(posix_spawnattr_t& attributes) {
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  posix_spawnattr_setsigdefault(&attributes, &ends);
  // Adds to the flags already set, so earlier settings survive; without this flag the signal set
  // has no effect. The attributes must have been initialised by the caller.
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  posix_spawnattr_setflags(&attributes, flags | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace kyvtest
