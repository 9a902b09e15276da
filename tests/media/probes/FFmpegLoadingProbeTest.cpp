// Probes of where the FFmpeg libraries come from: an absolute folder a test sets, never a
// relative one; a failed folder is not tried again until the folder changes. An executable of
// its own, since the libraries stay loaded once bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media/ffmpeg/kvFFLoad.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

std::u16string WindowsFolder(const std::filesystem::path& path, bool trailing) {
  std::u16string out = u"Z:";
  for (char c : path.string()) out += c == '/' ? u'\\' : char16_t(c);
  if (trailing) out += u'\\';
  return out;
}

// The system's file of a library, found without loading it (a library loaded and unloaded
// again leaves start-up allocations the leak checker reports).
std::filesystem::path SystemLibrary(const char* name) {
  for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/lib64",
                          "/lib64", "/usr/lib", "/lib"}) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}

TEST(FFmpegLoadingProbe, FoldersTriedOnceAndOnlyAbsolute) {
  const char* names[] = {"libavutil.so.57", "libswscale.so.6", "libswresample.so.4",
                         "libavcodec.so.59", "libavformat.so.59"};
  for (const char* n : names)
    if (SystemLibrary(n).empty())
      GTEST_SKIP() << "the system's FFmpeg library " << n << " is missing";
  ASSERT_FALSE(FFMpegLoaded);

  kyvtest::TempDir empty;
  FFMpegFolder = WindowsFolder(empty.Path(), true);
  EXPECT_FALSE(InitFFMpeg());
  EXPECT_FALSE(InitFFMpeg());  // the same folder: not tried again
  EXPECT_FALSE(FFMpegLoaded);

  // A folder holding the libraries, given by a relative path: refused.
  kyvtest::TempDir full;
  for (const char* n : names) std::filesystem::create_symlink(SystemLibrary(n), full / n);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(full.Path().parent_path());
  FFMpegFolder = full.Path().filename().u16string();
  EXPECT_FALSE(InitFFMpeg());
  FFMpegFolder = u".";
  std::filesystem::current_path(full.Path());
  EXPECT_FALSE(InitFFMpeg());
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(FFMpegLoaded);

  // The same folder as an absolute one, without the trailing backslash: loaded.
  FFMpegFolder = WindowsFolder(full.Path(), false);
  EXPECT_TRUE(InitFFMpeg());
  EXPECT_TRUE(FFMpegLoaded);
  FFMpegFolder.clear();
}

}  // namespace
}  // namespace kyv
