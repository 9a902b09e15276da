// Helpers shared by the unit tests: conformance-data paths and private scratch folders.
#pragma once

#include <spawn.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace kyvtest {

// The public conformance folder (../shared/testdata), or an empty path when it is absent.
std::filesystem::path TestDataDir();
// The source tree the tests were built from (scripts and data files beside the tests).
std::filesystem::path SourceDir();

// True under continuous integration (environment CI=true), where a test that needs
// conformance data or a reference tool must not pass by not running.
bool UnderCI();

// Ends the current test (or SetUp) for want of conformance data or a reference tool: skipped
// with the message, or failed with it under CI. The message may chain with <<.
#define KYV_SKIP_MISSING(message)                           \
  do {                                                      \
    if (::kyvtest::UnderCI())                               \
      GTEST_FAIL() << "missing under CI=true: " << message; \
    else                                                    \
      GTEST_SKIP() << message;                              \
  } while (0)

// Ends the test as KYV_SKIP_MISSING does when the conformance folder (or the given sub-folder)
// is missing. Use as: KYV_REQUIRE_TESTDATA("png/pngsuite");
#define KYV_REQUIRE_TESTDATA(sub)                                                             \
  do {                                                                                        \
    if (!std::filesystem::exists(::kyvtest::TestDataDir() / (sub)))                           \
      KYV_SKIP_MISSING("conformance data not found: " << (::kyvtest::TestDataDir() / (sub))); \
  } while (0)

// The full path of an executable program found on PATH, or empty.
std::string FindProgram(const char* name);

// True when the program exists: a path (with a "/") as given, a bare name on PATH.
bool HaveProgram(const std::filesystem::path& program);

// Ends the test as KYV_SKIP_MISSING does when a program built for the tests or a reference tool
// that tools/setup.sh installs is missing (a path, or a bare name looked up on PATH).
#define KYV_REQUIRE_TOOL(program)                                                               \
  do {                                                                                          \
    if (!::kyvtest::HaveProgram(program)) KYV_SKIP_MISSING("program not found: " << (program)); \
  } while (0)

// A fresh private folder, removed (without following links) when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

// Sets an environment variable (nil: removes it) for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// Reads a whole file into a byte string; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
// Writes bytes to a file, creating parent folders.
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// Every entry below a folder, folders included, with its modification time and a file's bytes:
// the same before and after when nothing was made, changed or removed there.
std::set<std::string> FolderState(const std::filesystem::path& root);

// The real file of a shared library that the system loader finds by its name ("libz.so.1",
// which every test binary can load); empty when it cannot be loaded.
std::filesystem::path SharedLibraryFile(const char* name);

// Points fontconfig at the fonts the setup script installs (Liberation, DejaVu, WenQuanYi Zen
// Hei, a Devanagari and a Thai face) and nothing else, so that font results do not depend on
// the machine. Call before the first font is made; later calls do nothing.
void PinTestFonts();
// The file of one of those faces: "LiberationSans-Regular.ttf", "DejaVuSans.ttf", ...
std::string TestFontFile(const std::string& name);

// Runs a command and answers what it wrote to standard output (empty when it could not run).
std::string RunCommand(const std::string& command);

// A 100-frame H.264 clip (4 s at 25 fps, w x h) made by ffmpeg whose frame N has a mean luma of
// 30 + 2 N, with grain over it so that no picture codes to a few bytes, a key frame every 25
// frames and no B-frames; extra options go before the output file (a muxer's flags).
void MakeNumberedClip(const std::filesystem::path& clip, int w, int h,
                      const std::string& extra = "");
// The frame of a numbered clip that a picture with this mean luma is.
int NumberedFrameOf(double meanLuma);
// Overwrites the pictures first..last (indices at 25 fps) of a clip's video stream in place, as
// a damaged file holds them: each packet keeps its first 5 bytes (the length field and header of
// its NAL unit), the rest becomes pseudo-random bytes. The container's own structures stay
// whole: ffprobe gives each packet's offset and size in the file. Answers the packets changed.
int DamagePictures(const std::filesystem::path& clip, int first, int last);
// Loses the pictures first..last of an MPEG-TS clip's video stream as a damaged transport holds
// them: the payloads of the transport packets carrying them become zeros, their 4-byte headers
// stay, so that the demuxer drops those pictures whole. Answers the pictures lost.
int LoseTransportPictures(const std::filesystem::path& clip, int first, int last);
// ffmpeg's frames of a clip's video at the indices of its fps filter at 25 frames a second,
// decoding with one thread as it reads the clip in turn: raw yuv420p frames one after another,
// in rising order of index (each index once). Empty when ffmpeg cannot be run.
std::string ToolFramesAt(const std::filesystem::path& clip, const std::set<int>& indices);

// The end signals a program takes over (SIGINT, SIGTERM, SIGHUP), back to their default actions
// in this process: a test of that taking over starts from there, however the test run was
// started (a shell's background job ignores SIGINT, nohup SIGHUP, and a program keeps those).
void DefaultEndSignals();
// The same for a program to start: the spawn attributes set the end signals to their defaults
// in it.
void DefaultEndSignalsIn(posix_spawnattr_t& attributes);

}  // namespace kyvtest
