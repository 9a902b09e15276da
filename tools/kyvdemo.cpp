// kyvdemo: writes the demo show the run command plays.
//
//   kyvdemo FOLDER [--relative] [--music FILE] [--slide-ms MS] [--video CLIP]
//       Writes FOLDER/Project.kyv (1280 x 720, three slides of 4 s, or of MS milliseconds from
//       1000 to 60000 with --slide-ms) and its files: a generated
//       picture per slide filling the screen (slide 1 red over blue, slide 2 green over yellow,
//       slide 3 magenta over cyan, each half of the height), a title text on each slide, a
//       dissolve of 1 s into slides 2 and 3, and music for the whole show. The music is FILE when
//       given (copied as music.mp3 or music.wav after its extension), else a tune of plain sine
//       chords written here as music.wav. The show closes at its end. The project names its
//       files by their full paths (Z:\...), as an authoring tool writes a project; with
//       --relative by their names alone, as a package holds them (the folder to give to
//       "kyvpack pack"). Exit status 0, 1 when a file could not be written, 2 for a wrong
//       command line (a FOLDER that starts with "-" is taken for a misplaced option). With
//       --video the show is instead one slide of the clip CLIP, played in a window of
//       1280 x 720 without music for as long as a slide lasts, also while another window has
//       the focus (the clip is named by its full path, not copied).
//   kyvdemo --help (or -h)
//       Prints the usage and exits 0.
//
// The slide colours are fixed so that a check can tell the slides apart at chosen points.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/text/qxUTF8.h"
#include "platform/os/WinPath.h"
#include "tests/support/ShowBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr double DefaultSlideMs = 4000;
constexpr int SlideCount = 3;

struct SlideColours {
  std::uint32_t Top;
  std::uint32_t Bottom;
  const char* Title;
};
constexpr SlideColours Slides[SlideCount] = {{0xE02020, 0x2040E0, "KYV Player"},
                                             {0x20C040, 0xF0E020, "Pictures, text and music"},
                                             {0xD020D0, 0x20D0D0, "The end"}};

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 16-bit stereo WAV at 22050 Hz: one chord per second (C, F, G, C major), softened at each
// change so that the chords do not click.
std::string TuneWav(double seconds) {
  constexpr int Rate = 22050;
  constexpr double Chords[4][3] = {{261.63, 329.63, 392.00},
                                   {349.23, 440.00, 523.25},
                                   {392.00, 493.88, 587.33},
                                   {261.63, 329.63, 392.00}};
  const auto frames = static_cast<std::uint32_t>(seconds * Rate);
  std::string data;
  data.reserve(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / Rate;
    const int chord = static_cast<int>(t) % 4;
    const double inSecond = t - std::floor(t);
    const double envelope = std::min(1.0, std::min(inSecond, 1.0 - inSecond) * 20.0);
    double v = 0;
    for (double f : Chords[chord]) v += std::sin(2 * M_PI * f * t);
    const auto sample = static_cast<std::int16_t>(v / 3 * envelope * 0.3 * 32767);
    Put16(data, static_cast<std::uint16_t>(sample));
    Put16(data, static_cast<std::uint16_t>(sample));
  }
  std::string out = "RIFF";
  Put32(out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, 2);
  Put32(out, Rate);
  Put32(out, Rate * 4);
  Put16(out, 4);
  Put16(out, 16);
  out += "data";
  Put32(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

constexpr const char* UsageText =
    "usage: kyvdemo FOLDER [--relative] [--music FILE] [--slide-ms MS] [--video CLIP]\n"
    "       kyvdemo --help\n";

int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(UsageText, stdout);
      return 0;
    }
  }
  // An option where the folder belongs would become a folder of that name.
  if (argv[1][0] == '-') return Usage();
  fs::path music;
  fs::path video;
  bool relative = false;
  double slideMs = DefaultSlideMs;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--relative") {
      relative = true;
    } else if (arg == "--music" && i + 1 < argc) {
      music = argv[++i];
    } else if (arg == "--video" && i + 1 < argc) {
      video = fs::absolute(argv[++i]);
    } else if (arg == "--slide-ms" && i + 1 < argc) {
      // Longer slides give a watcher on a slow machine time to act within one slide.
      char* end = nullptr;
      const long ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || ms < 1000 || ms > 60000) return Usage();
      slideMs = static_cast<double>(ms);
    } else {
      return Usage();
    }
  }
  try {
    const double showMs = slideMs * SlideCount;
    kyvtest::ShowBuilder show(Width, Height);
    show.Main().Set("opt_repeat", "close");
    // A project names its files by full path, as the authoring tool writes them; the folder
    // to be packed names them as the package holds them.
    const fs::path folder = fs::absolute(argv[1]);
    auto full = [&](const std::string& name) {
      return relative ? name : kyv::UTF16ToUTF8(win::UnixPathToWin((folder / name).string()));
    };
    // The effects library: the dissolve the slides refer to.
    show.Main()
        .Block("TheEffect", "AnEffect")
        .Set("time", 0)
        .Block("dissolve", "dissolve")
        .Set("stdidx", 2);

    if (!video.empty()) {
      // The cost of playing a clip is measured with this show: nothing else on the slide, in
      // a window of the show's size, playing on while another program's window (the player
      // it is compared with) has the focus.
      show.Main().Set("opt_scr_full", 0).Set("opt_pausewheninactive", 0);
      show.AddSlide(slideMs)
          .Object("Video", "Video")
          .Set("FileName", kyv::UTF16ToUTF8(win::UnixPathToWin(video.string())))
          .Set("Duration", slideMs)
          .KeyPoint(0);
      const fs::path project = show.Write(folder);
      std::printf("video show: %s (%.0f s)\n", project.string().c_str(), slideMs / 1000.0);
      return 0;
    }

    std::string musicName = "music.wav";
    if (!music.empty()) {
      musicName = music.extension() == ".mp3" ? "music.mp3" : "music.wav";
      show.CopyFile(musicName, music);
    } else {
      show.AddFile(musicName, TuneWav(showMs / 1000.0));
    }
    show.Main()
        .Block("Music", "Music")
        .Block("Track", "TMusicTrack")
        .Block("Tune", "TMusicItem")
        .Set("FileName", full(musicName))
        .Set("Duration", showMs);

    for (int n = 1; n <= SlideCount; ++n) {
      const SlideColours& colours = Slides[n - 1];
      kyvtest::ShowBlock& root = show.AddSlide(slideMs);
      if (n > 1)
        show.SlideSection(n)
            .Block("TheEffect", "AnEffect")
            .Set("ref", "dissolve")
            .Set("time", 1000);
      const std::string picture = "slide" + std::to_string(n) + ".bmp";
      show.WriteBmp(picture, Width / 4, Height / 4, [&](int x, int y) {
        // Lighter squares keep the picture from being two flat fields.
        const std::uint32_t base = y < Height / 8 ? colours.Top : colours.Bottom;
        return (x / 16 + y / 16) % 2 ? base : (base | 0x202020);
      });
      root.Object("Background", "Image")
          .Set("ImageName", full(picture))
          .Set("Antialiased", 0)
          .KeyPoint(0)
          .Position(0, 0)
          .Set("ScaleX", 100)
          .Set("ScaleY", 100);
      root.Object("Title", "Text")
          .Set("Text", colours.Title)
          .Set("FontName", "DejaVu Sans")
          .Set("TextColor", "255,255,255")
          .Set("ShadowColor", "0,0,0")
          .Set("ShadowOpacity", 80)
          .Set("ShadowSize", 2)
          .Set("ShadowDistance", 4)
          .Set("ShadowAngle", 45)
          .KeyPoint(0)
          .Position(0, 0)
          .Set("ScaleX", 10)
          .Set("ScaleY", 10);
    }
    const fs::path project = show.Write(folder);
    std::printf("demo show: %s (%d slides, %.0f s, %s)\n", project.string().c_str(), SlideCount,
                showMs / 1000.0, musicName.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kyvdemo: %s\n", e.what());
    return 1;
  }
}
