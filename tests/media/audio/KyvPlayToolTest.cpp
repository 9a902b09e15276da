// The player tool: what SDL's disk driver writes (what a person would hear) equals the null
// device's capture of the same run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "core/text/qxUTF8.h"
#include "media/audio/qxCompositeClasses.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using kyvtest::Q;

fs::path ToolPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvplay";
}

// Both outputs start with the first sound; they differ only in how much silence follows. Empty
// when they match, else where they first differ.
std::string SoundDifference(const std::vector<std::int16_t>& disk,
                            const std::vector<std::int16_t>& null, std::size_t soundSamples) {
  if (disk.size() < soundSamples || null.size() < soundSamples)
    return "short output: disk " + std::to_string(disk.size()) + ", null " +
           std::to_string(null.size()) + " samples";
  const std::size_t common = std::min(disk.size(), null.size());
  for (std::size_t i = 0; i < common; ++i)
    if (disk[i] != null[i])
      return "sample " + std::to_string(i) + ": disk " + std::to_string(disk[i]) + ", null " +
             std::to_string(null[i]);
  for (std::size_t i = common; i < disk.size(); ++i)
    if (disk[i] != 0) return "disk sound after the end at " + std::to_string(i);
  for (std::size_t i = common; i < null.size(); ++i)
    if (null[i] != 0) return "null sound after the end at " + std::to_string(i);
  return {};
}

TEST(KyvPlayToolTest, DiskDriverOutputEqualsNullCapture) {
  KYV_REQUIRE_TOOL("sox");
  ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
  kyvtest::TempDir dir;
  auto a = dir / "a.wav", b = dir / "b.wav";
  ASSERT_TRUE(
      kyvtest::Run("sox -D -n -r 22050 -c 1 -b 16 " + Q(a) + " synth 0.6 sine 440 vol 0.5"));
  ASSERT_TRUE(
      kyvtest::Run("sox -D -n -r 44100 -c 2 -b 16 " + Q(b) + " synth 0.5 sine 660 vol 0.5"));
  auto params = MakeRef<TCompositeParams>();
  params->Duration = 900;
  params->AddItem(kyvtest::WinName(a), 0)->Duration = 600;
  params->AddItem(kyvtest::WinName(b), 300)->Duration = 500;
  std::u16string text = params->SaveToText();
  kyvtest::WriteFileBytes(dir / "mix.txt", UTF16ToUTF8(text));

  struct Case {
    const char* name;
    std::string input;
    std::size_t soundSamples;
  } cases[] = {{"WAV", Q(a), 26460 * 2},
               {"composite", "--composite " + Q(dir / "mix.txt"), 39690 * 2}};
  for (const Case& c : cases) {
    auto disk = dir / "disk.raw", null = dir / "null.raw";
    ASSERT_TRUE(kyvtest::Run(Q(ToolPath()) + " --device null --capture " + Q(null) + " " + c.input))
        << c.name;
    // SDL's disk driver runs in real time and writes silence for a period whose data came late,
    // which a heavily loaded machine can cause: a run is tried again, at most three times.
    std::string difference;
    for (int run = 0; run < 3; ++run) {
      ASSERT_TRUE(kyvtest::Run("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Q(disk) + " " +
                               Q(ToolPath()) + " --device sdl " + c.input))
          << c.name;
      difference = SoundDifference(kyvtest::ReadS16(disk), kyvtest::ReadS16(null), c.soundSamples);
      if (difference.empty()) break;
    }
    EXPECT_EQ(difference, "") << c.name;
  }
}

}  // namespace
}  // namespace kyv
