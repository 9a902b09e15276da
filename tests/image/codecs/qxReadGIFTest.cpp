/*
 * Checks TGifReader in three ways: against pictures rendered by giflib and Pillow, against small
 * GIF files assembled byte by byte, and against damaged input. ReadFirst puts the bytes in a
 * stream and calls ReadImage for the first frame. ReadFrame or SkipFrame then carries on with the
 * same reader and stream until it returns false. GraphicControl, Descriptor and IndexBuffer
 * describe the frame read last, so a test has to look at them before it moves on. The mutation
 * test at the end reuses the builder, together with a walker that finds the numeric fields worth
 * changing.
 */
#include "image/codecs/qxReadGIF.h"

#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "tests/image/codecs/BmpGifTestTools.h"
#include "tests/support/TestSupport.h"

using namespace kyv;
using namespace bmpgiftest;
namespace fs = std::filesystem;

namespace {

fs::path GifDir() {
  return kyvtest::TestDataDir() / "gif";
}

// --- GIF files built in the tests ---

void Put16(std::string& s, int v) {
  // GIF stores 16-bit numbers low byte first, so 258 becomes the bytes 2 and 1. Bits above the
  // sixteenth are dropped.
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}

// LZW data that a conforming decoder reads back as the given indexes: single-index codes only,
// with a clear code before the table would widen the codes.
std::string LzwData(const std::vector<std::uint8_t>& indexes, int minimum) {
  // With a minimum of 2, codes 0 to 3 are indexes, 4 clears the table, 5 ends the data, and each
  // code takes 3 bits.
  const int clear = 1 << minimum;
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  // Packs codes into bytes from the lowest bit up. The single index 1 at minimum 2 becomes codes
  // 4, 1 and 5, which are 9 bits and give the bytes 0x4C and 0x01.
  auto put = [&](int code) {
    acc |= std::uint32_t(code) << bits;
    bits += minimum + 1;
    while (bits >= 8) {
      bytes += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  int run = 0;
  put(clear);
  for (std::uint8_t i : indexes) {
    // After a clear the first free entry is clear + 2, and each index except the first adds one.
    // After clear - 2 indexes the next free entry is 2 * clear - 1, one short of needing wider
    // codes; at minimum 2 that is entry 7 after two indexes.
    if (run == clear - 2) {
      put(clear);
      run = 0;
    }
    put(i);
    ++run;
  }
  put(clear + 1);
  // Flushes the bits left over, padded with zeros; without this the end code could be cut off.
  if (bits) bytes += char(acc & 0xFF);
  return bytes;
}

// A sub-block's length is a single byte, so the data is cut every 255 bytes: 600 bytes become
// blocks of 255, 255 and 90. The closing zero length ends the chain, and empty data yields that
// zero alone.
std::string SubBlocks(const std::string& data) {
  std::string s;
  for (std::size_t i = 0; i < data.size(); i += 255) {
    std::string part = data.substr(i, 255);
    s += char(part.size());
    s += part;
  }
  return s + '\0';
}

// Appends each block to S as it is called, so the order of calls is the order in the file. Control
// has to come right before the Image it applies to.
struct TGifBuilder {
  std::string S;

  TGifBuilder(int w, int h, const std::vector<std::uint32_t>& palette, int background = 0,
              const char* version = "89a") {
    S = std::string("GIF") + version;
    Put16(S, w);
    Put16(S, h);
    // Finds the smallest exponent whose table of 2 << bits entries holds the palette: 4 colours
    // give 1, and 8 colours give 2.
    int bits = 0;
    while ((2 << bits) < int(palette.size())) ++bits;
    // The top bit announces a global colour table and the low three bits give its size, so four
    // colours produce 0xF1. An empty palette clears the byte, and no table follows.
    S += char(palette.empty() ? 0 : 0x80 | 0x70 | bits);
    S += char(background);
    // This byte completes the 13-byte fixed header; GifFields relies on that length to find the
    // colour table.
    S += '\0';
    if (!palette.empty()) S += Table(palette, bits);
  }
  // Writes red, green and blue for each entry and pads with black up to the size the header
  // announced. A shorter table would make a decoder take the following blocks for colours.
  static std::string Table(const std::vector<std::uint32_t>& palette, int bits) {
    std::string t;
    for (int i = 0; i < (2 << bits); ++i) {
      std::uint32_t c = i < int(palette.size()) ? palette[i] : 0;
      t += char(c >> 16 & 0xFF);
      t += char(c >> 8 & 0xFF);
      t += char(c & 0xFF);
    }
    return t;
  }
  TGifBuilder& Loop(int count) {
    S += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
    Put16(S, count);
    // Zero bytes are added one at a time because appending a string literal stops at its first
    // zero.
    S += '\0';
    return *this;
  }
  TGifBuilder& Comment(const std::string& text) {
    S += "\x21\xFE" + SubBlocks(text);
    return *this;
  }
  TGifBuilder& Control(int disposal, int delay, int transparent = -1) {
    S += "\x21\xF9\x04";
    // The disposal method sits above the two lowest bits, and bit 0 says whether the transparent
    // index counts. Disposal 1 with a transparent index gives 5.
    S += char(disposal << 2 | (transparent >= 0 ? 1 : 0));
    Put16(S, delay);
    S += char(transparent >= 0 ? transparent : 0);
    S += '\0';
    return *this;
  }
  // Indexes in row order; interlaced frames are stored in pass order.
  TGifBuilder& Image(int w, int h, const std::vector<std::uint8_t>& indexes,
                     bool interlaced = false, int minimum = 2, int left = 0, int top = 0) {
    S += ',';
    Put16(S, left);
    Put16(S, top);
    Put16(S, w);
    Put16(S, h);
    // Only the interlace bit is ever set, so built frames have no colour table of their own and
    // use the global one.
    S += char(interlaced ? 0x40 : 0);
    std::vector<std::uint8_t> stored;
    // Reorders whole rows into the four interlace passes, so indexes must hold at least w * h
    // entries here. The step of each pass skips the rows that earlier passes already stored.
    if (interlaced) {
      for (auto [start, step] :
           std::initializer_list<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < h; y += step)
          stored.insert(stored.end(), indexes.begin() + y * w, indexes.begin() + (y + 1) * w);
    } else {
      stored = indexes;
    }
    // Each index must be below 1 << minimum. At minimum 2 an index of 4 would be read as the clear
    // code.
    S += char(minimum);
    S += SubBlocks(LzwData(stored, minimum));
    return *this;
  }
  // Takes a std::string so that the bytes may include zeros; nothing is checked or framed.
  TGifBuilder& Raw(const std::string& bytes) {
    S += bytes;
    return *this;
  }
  // Returns a copy with the trailer added and leaves S itself open.
  std::string Done() { return S + ';'; }
};

// Written as 0xRRGGBB: index 0 is red, 1 green, 2 blue and 3 white. The pixel checks below depend
// on this order.
const std::vector<std::uint32_t> FourColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// TFColorA is filled blue first, so the low byte of 0xRRGGBB goes in front.
TFColorA GifPx(std::uint32_t rgb, std::uint8_t alpha) {
  return {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16), alpha};
}

// Keeps the reader and its stream together, because later frames are read from where the stream
// stopped after the first one.
struct TDecoded {
  TRef<TGifReader> Reader = MakeRef<TGifReader>();
  TRef<TMemoryStream> Stream;
  TRef<TDirectBitmap> First;
};

// First stays null when the reader refuses the frame, while assertion failures and read errors
// pass through to the caller.
TDecoded ReadFirst(const std::string& bytes) {
  TDecoded d;
  d.Stream = StreamOf(bytes);
  d.Reader->ReadImage(d.Stream.Get(), d.First);
  return d;
}

// Collects the global log's lines for the life of the object.
class TLogCapture {
 public:
  // SetLog takes over the new log, so this class never deletes it. ResetLog in the destructor
  // removes it again, and FLog must not be used after that.
  TLogCapture() : FLog(new TCaptureLog) { SetLog(FLog); }
  ~TLogCapture() { ResetLog(); }
  bool Has(const std::u16string& text) const {
    return std::any_of(FLog->Lines.begin(), FLog->Lines.end(),
                       [&](const std::u16string& l) { return l.find(text) != l.npos; });
  }
  void Clear() { FLog->Lines.clear(); }

 private:
  class TCaptureLog : public TLog {
   public:
    std::vector<std::u16string> Lines;
    void Output(const std::u16string& line) override { Lines.push_back(line); }
  };
  TCaptureLog* FLog;  // owned by the global log
};

using kyvtest::AssertionText;

}  // namespace

// Every sample file matches giflib's rendering (gif2rgb) in red, green and blue: for a single
// picture that is its first frame (transparent pixels keep their colour); for an animation
// gif2rgb writes the indexes of every frame over each other and shows them through the last
// frame's colour table, which the reader's frames and index buffers give the same way.
TEST(GifReader, PicturesMatchGiflib) {
  KYV_REQUIRE_TESTDATA("gif");
  // Counts the files really compared, as a file that gif2rgb cannot render is skipped. The minimum
  // checked at the end keeps the test from passing with nothing compared.
  int compared = 0;
  for (const auto& e : fs::directory_iterator(GifDir())) {
    if (e.path().extension() != ".gif") continue;
    SCOPED_TRACE(e.path().filename().string());
    fs::path rgbFile = fs::path(e.path()).replace_extension(".rgb");
    std::string expected = kyvtest::ReadFileBytes(rgbFile);
    kyvtest::TempDir tmp;
    if (expected.empty()) {  // no dump shipped: let giflib make one
      std::string cmd = "gif2rgb -1 -o '" + (tmp / "out.rgb").string() + "' '" + e.path().string() +
                        "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) continue;
      expected = kyvtest::ReadFileBytes(tmp / "out.rgb");
    }
    auto d = ReadFirst(kyvtest::ReadFileBytes(e.path()));
    ASSERT_TRUE(d.First);
    EXPECT_EQ(d.First->PixelFormat, PixelFormatA8R8G8B8);
    TGifReader& r = *d.Reader;
    const int w = r.Header.ScreenWidth(), h = r.Header.ScreenHeight();
    // The dump has three bytes for each pixel of the whole screen, not of the frame, so all
    // offsets below use the screen width.
    ASSERT_EQ(expected.size(), std::size_t(w) * h * 3);
    std::string got(expected.size(), '\0');
    if (!r.Animated) {
      ASSERT_EQ(d.First->Width, w);
      ASSERT_EQ(d.First->Height, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TFColorA& p = d.First->Rows32[y][x];
          std::size_t i = (std::size_t(y) * w + x) * 3;
          got[i] = char(p.R), got[i + 1] = char(p.G), got[i + 2] = char(p.B);
        }
    } else {
      // Collects colour indexes rather than colours, since the palette is applied only once, after
      // the last frame. Pixels that no frame covers keep index 0.
      std::vector<std::uint8_t> screen(std::size_t(w) * h, 0);
      TRef<TDirectBitmap> frame = d.First;
      int frames = 0;
      // ReadFirst has already read the first frame, so the body runs once before ReadFrame is
      // asked for another.
      do {
        ++frames;
        const int fw = r.Width, fh = r.Height, left = r.Descriptor.Left(), top = r.Descriptor.Top();
        // IndexBuffer keeps rows in stored order, so this list maps stored row k to its row in the
        // frame. An interlaced frame 10 rows high gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        std::vector<int> rows;
        if (r.Interlaced) {
          for (auto [start, step] :
               std::initializer_list<std::pair<int, int>>{{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < fh; y += step) rows.push_back(y);
        } else {
          for (int y = 0; y < fh; ++y) rows.push_back(y);
        }
        // Frames may reach past the screen edge; the bounds test drops those pixels before they
        // are written outside the screen vector.
        for (std::size_t k = 0; k < rows.size(); ++k)
          for (int x = 0; x < fw; ++x)
            if (top + rows[k] < h && left + x < w)
              screen[std::size_t(top + rows[k]) * w + left + x] = r.IndexBuffer[k * fw + x];
      } while (r.ReadFrame(d.Stream.Get(), frame));
      EXPECT_GT(frames, 1);
      for (std::size_t i = 0; i < screen.size(); ++i) {
        TColorARGB c = r.CurrentPalette->Items[screen[i]];
        got[3 * i] = char(ColorRed(c)), got[3 * i + 1] = char(ColorGreen(c));
        got[3 * i + 2] = char(ColorBlue(c));
      }
    }
    // Counting the differing bytes gives one failure per file instead of one for each byte.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < got.size(); ++i) mismatches += got[i] != expected[i];
    EXPECT_EQ(mismatches, 0u);
    ++compared;
  }
  EXPECT_GE(compared, 9);
}

// Animations that Pillow writes (interlaced and not, with and without looping extension and
// transparency) keep per frame the delay, the disposal method and the pixels Pillow reads, and
// the loop count; skipping frames walks the same frames.
TEST(GifReader, AnimationsMatchPillowFrameByFrame) {
  if (!HavePil()) KYV_SKIP_MISSING("python3-pil not available");
  // For each animation the script leaves a .gif, a .txt with the loop count, the frame count and
  // one line per frame, and for each frame an .rgba file as Pillow shows it and an .idx file with
  // the indexes that went in. The fixed seed makes the pixels repeatable.
  static const char* const script = R"(
import sys, random
from PIL import Image
out = sys.argv[1]
rng = random.Random(11)
specs = [
    # name, size, durations (ms), disposals, loop (None: not written), transparency
    ('a', (32, 20), [40, 100, 250, 30], [0, 1, 2, 3], 0, None),
    ('b', (17, 9), [500, 20, 70], [1, 1, 1], 5, 0),
    ('c', (24, 24), [60, 80], [2, 2], None, None),
    ('d', (16, 16), [10, 990, 10], [1, 0, 1], 65535, None),
]
pal = []
for i in range(16):
    pal += [rng.randrange(256), rng.randrange(256), rng.randrange(256)]
for name, size, durations, disposals, loop, trns in specs:
    frames, raw = [], []
    for f in range(len(durations)):
        data = [rng.randrange(16) for _ in range(size[0] * size[1])]
        # corners differ from the previous frame, so that no frame is cropped
        data[0] = (f * 5) % 15 + 1
        data[-1] = (f * 7 + 3) % 15 + 1
        if trns is not None:
            data[0] = data[-1] = (f % 2) + 1
        im = Image.new('P', size)
        im.putpalette(pal)
        im.putdata(data)
        frames.append(im)
        raw.append(bytes(data))
    args = dict(save_all=True, append_images=frames[1:], duration=durations,
                disposal=disposals, optimize=False)
    if loop is not None:
        args['loop'] = loop
    if trns is not None:
        args['transparency'] = trns
    frames[0].save('%s/%s.gif' % (out, name), **args)
    im = Image.open('%s/%s.gif' % (out, name))
    lines = ['loop %s' % im.info.get('loop', 'none'), 'frames %d' % im.n_frames]
    for f in range(im.n_frames):
        im.seek(f)
        lines.append('%d %d %d %d' % (f, im.info.get('duration', 0), im.disposal_method,
                                      disposals[f]))
        open('%s/%s.%d.rgba' % (out, name, f), 'wb').write(im.convert('RGBA').tobytes())
        open('%s/%s.%d.idx' % (out, name, f), 'wb').write(raw[f])
    open('%s/%s.txt' % (out, name), 'w').write('\n'.join(lines) + '\n')
)";
  kyvtest::TempDir dir;
  ASSERT_TRUE(RunPython(dir, script, {dir.Path().string()}));
  // Names and transparent indexes repeat the script's specs table, so the two must be changed
  // together.
  const struct {
    const char* Name;
    int Transparent;  // -1: none
  } anims[] = {{"a", -1}, {"b", 0}, {"c", -1}, {"d", -1}};
  for (const auto& a : anims) {
    SCOPED_TRACE(a.Name);
    std::istringstream info(kyvtest::ReadFileBytes(dir / (std::string(a.Name) + ".txt")));
    std::string word, loop;
    int frames = 0;
    // The first two lines are a word and a value each, such as "loop 5" and "frames 3". The stream
    // then stands at the per-frame lines, which the loop below reads in step with the frames.
    info >> word >> loop >> word >> frames;
    ASSERT_GE(frames, 2);
    std::string bytes = kyvtest::ReadFileBytes(dir / (std::string(a.Name) + ".gif"));

    auto d = ReadFirst(bytes);
    TGifReader& r = *d.Reader;
    EXPECT_TRUE(r.Animated);
    if (loop == "none") {
      EXPECT_EQ(r.LoopCount, 1);
      EXPECT_FALSE(r.HasLoopBlock);
    } else {
      EXPECT_TRUE(r.HasLoopBlock);
      // A stored count of 65535 is reported as 0, the same as a stored 0; 5 stays 5.
      EXPECT_EQ(r.LoopCount, std::stoi(loop) == 65535 ? 0 : std::stoi(loop));
    }
    TRef<TDirectBitmap> frame = d.First;
    std::vector<int> delays;
    for (int f = 0; f < frames; ++f) {
      SCOPED_TRACE(f);
      if (f > 0) {
        ASSERT_TRUE(r.ReadFrame(d.Stream.Get(), frame));
      }
      ASSERT_TRUE(frame);
      int index, duration, disposal, written;
      info >> index >> duration >> disposal >> written;
      // GIF delays are in hundredths of a second and Pillow reports milliseconds, so 40 ms is
      // stored as 4. The specs use multiples of 10 so that nothing is lost to rounding.
      EXPECT_EQ(r.GraphicControl.Delay() * 10, duration);
      // Pillow keeps the previous frame's method for an unspecified (0) one; the stored value
      // is what was written.
      EXPECT_EQ(r.GraphicControl.Disposal(), written == 0 ? 0 : disposal);
      EXPECT_EQ(r.GraphicControl.Disposal(), written);
      delays.push_back(r.GraphicControl.Delay());
      std::string rgba =
          kyvtest::ReadFileBytes(dir / (std::string(a.Name) + "." + std::to_string(f) + ".rgba"));
      std::string idx =
          kyvtest::ReadFileBytes(dir / (std::string(a.Name) + "." + std::to_string(f) + ".idx"));
      // Pillow's pictures cover the screen; the frame sits at its descriptor's place.
      const int sw = r.Header.ScreenWidth(), left = r.Descriptor.Left(), top = r.Descriptor.Top();
      ASSERT_EQ(rgba.size(), std::size_t(sw) * r.Header.ScreenHeight() * 4);
      ASSERT_EQ(idx.size(), rgba.size() / 4);
      // These two checks stop the test before the pixel loop could index past the end of rgba and
      // idx.
      ASSERT_LE(left + frame->Width, sw);
      ASSERT_LE((top + frame->Height) * sw, int(idx.size()));
      int bad = 0;
      for (int y = 0; y < frame->Height; ++y)
        for (int x = 0; x < frame->Width; ++x) {
          std::size_t i = std::size_t(y + top) * sw + x + left;
          const TFColorA& p = frame->Rows32[y][x];
          // Transparency is judged by the index that was written, because Pillow's composed
          // picture may show an opaque pixel from an earlier frame there.
          bool transparent = a.Transparent >= 0 && std::uint8_t(idx[i]) == a.Transparent;
          if (p.A != (transparent ? 0 : 255)) ++bad;
          // Pillow shows the frame below through transparent pixels.
          if (!transparent &&
              (p.R != std::uint8_t(rgba[4 * i]) || p.G != std::uint8_t(rgba[4 * i + 1]) ||
               p.B != std::uint8_t(rgba[4 * i + 2])))
            ++bad;
        }
      EXPECT_EQ(bad, 0);
    }
    // Running past the last frame returns false and also clears the bitmap that was passed in.
    EXPECT_FALSE(r.ReadFrame(d.Stream.Get(), frame));
    EXPECT_FALSE(frame);

    // The same walk without decoding.
    auto skip = ReadFirst(bytes);
    // ReadFirst has already consumed the first frame, so its delay is entered by hand; SkipFrame
    // supplies the rest. Equal lists show that skipping still updates GraphicControl.
    std::vector<int> skipped = {skip.Reader->GraphicControl.Delay()};
    while (skip.Reader->SkipFrame(skip.Stream.Get()))
      skipped.push_back(skip.Reader->GraphicControl.Delay());
    EXPECT_EQ(skipped, delays);
  }
}

TEST(GifReader, SingleFrameAndLoopBlocks) {
  std::vector<std::uint8_t> pixels = {0, 1, 2, 3, 3, 2};
  auto single = ReadFirst(TGifBuilder(3, 2, FourColours).Image(3, 2, pixels).Done());
  ASSERT_TRUE(single.First);
  EXPECT_FALSE(single.Reader->Animated);
  EXPECT_EQ(single.Reader->LoopCount, 1);
  EXPECT_EQ(single.First->Rows32[0][1], GifPx(0x00FF00, 255));
  EXPECT_EQ(single.First->Rows32[1][0], GifPx(0xFFFFFF, 255));
  TRef<TDirectBitmap> next;
  // Nothing but the trailer is left in the stream, so a second frame is not found.
  EXPECT_FALSE(single.Reader->ReadFrame(single.Stream.Get(), next));

  // A loop block marks the file as animated even with a single frame. The counts cover 0, an
  // ordinary number and 65535, which is reported as 0.
  for (int count : {0, 3, 65535}) {
    auto looped = ReadFirst(TGifBuilder(3, 2, FourColours).Loop(count).Image(3, 2, pixels).Done());
    ASSERT_TRUE(looped.First);
    EXPECT_TRUE(looped.Reader->Animated);
    EXPECT_TRUE(looped.Reader->HasLoopBlock);
    EXPECT_EQ(looped.Reader->LoopCount, count == 65535 ? 0 : count);
  }
  // A comment before the image changes nothing; neither does an extension this reader does
  // not know, even when its data holds block introducers.
  auto commented = ReadFirst(TGifBuilder(3, 2, FourColours)
                                 .Comment("made, by hand; really!")
                                 .Raw("\x21\x99\x03,;!" + std::string(1, '\0'))
                                 .Image(3, 2, pixels)
                                 .Done());
  ASSERT_TRUE(commented.First);
  EXPECT_EQ(commented.First->Rows32, single.First->Rows32);
  EXPECT_FALSE(commented.Reader->Animated);
}

TEST(GifReader, InterlacedRowsAndFramePlacement) {
  std::vector<std::uint8_t> pixels(2 * 10);
  // Each row has the colour y % 4, so a misplaced row shows. The second stored row is row 8 with
  // index 0; left in stored order it would put red in row 1, where green is expected.
  for (int y = 0; y < 10; ++y) pixels[2 * y] = pixels[2 * y + 1] = y % 4;
  // Places a 2 by 10 frame at (1, 2) on a 4 by 12 screen. The bitmap has the size of the frame,
  // and the offset is found only in the descriptor.
  auto d = ReadFirst(TGifBuilder(4, 12, FourColours).Image(2, 10, pixels, true, 2, 1, 2).Done());
  ASSERT_TRUE(d.First);
  ASSERT_EQ(d.First->Height, 10);
  for (int y = 0; y < 10; ++y)
    EXPECT_EQ(d.First->Rows32[y][1], GifPx(FourColours[y % 4], 255)) << y;
  EXPECT_EQ(d.Reader->Descriptor.Left(), 1);
  EXPECT_EQ(d.Reader->Descriptor.Top(), 2);
  EXPECT_TRUE(d.Reader->Interlaced);
  // A 1-row interlaced frame is all first pass.
  auto one = ReadFirst(TGifBuilder(3, 1, FourColours).Image(3, 1, {2, 1, 0}, true).Done());
  ASSERT_TRUE(one.First);
  EXPECT_EQ(one.First->Rows32[0][0], GifPx(0x0000FF, 255));
}

TEST(GifReader, TransparencyPerFrame) {
  std::vector<std::uint8_t> pixels = {3, 5, 0, 1};
  // Eight colours need 3-bit indexes, hence the minimum of 3 in the images below.
  std::vector<std::uint32_t> eight = {0x101010, 0x202020, 0x303030, 0x404040,
                                      0x505050, 0x606060, 0x707070, 0x808080};
  auto d = ReadFirst(TGifBuilder(4, 1, eight)
                         .Control(1, 10, 3)
                         .Image(4, 1, pixels, false, 3)
                         .Control(1, 20, 5)
                         .Image(4, 1, pixels, false, 3)
                         .Image(4, 1, pixels, false, 3)
                         .Done());
  ASSERT_TRUE(d.First);
  EXPECT_TRUE(d.Reader->Animated);
  EXPECT_EQ(d.Reader->GraphicControl.Delay(), 10);
  EXPECT_EQ(d.First->Rows32[0][0], GifPx(0x404040, 0));  // the colour stays, the alpha goes
  EXPECT_EQ(d.First->Rows32[0][1], GifPx(0x606060, 255));
  TRef<TDirectBitmap> second, third;
  ASSERT_TRUE(d.Reader->ReadFrame(d.Stream.Get(), second));
  EXPECT_EQ(d.Reader->GraphicControl.Delay(), 20);
  EXPECT_EQ(second->Rows32[0][0], GifPx(0x404040, 255));
  EXPECT_EQ(second->Rows32[0][1], GifPx(0x606060, 0));
  // Without a graphic control extension the background index (0 here) rules: opaque.
  ASSERT_TRUE(d.Reader->ReadFrame(d.Stream.Get(), third));
  EXPECT_FALSE(d.Reader->HasGraphicControl);
  // The control values are reset for a frame without an extension; otherwise the delay of 20 from
  // the second frame would still be here.
  EXPECT_EQ(d.Reader->GraphicControl.Delay(), 0);
  EXPECT_EQ(third->Rows32[0][1], GifPx(0x606060, 255));
  EXPECT_EQ(third->Rows32[0][2], GifPx(0x101010, 255));

  // A non-zero background index is transparent in frames without the extension.
  auto bg = ReadFirst(TGifBuilder(4, 1, eight, 5, "87a").Image(4, 1, pixels, false, 3).Done());
  ASSERT_TRUE(bg.First);
  EXPECT_EQ(bg.First->Rows32[0][1], GifPx(0x606060, 0));
  EXPECT_EQ(bg.First->Rows32[0][0].A, 255);
  // Indexes past the colour table are transparent black.
  auto past = ReadFirst(TGifBuilder(2, 1, {0x123456, 0x654321}).Image(2, 1, {1, 3}).Done());
  // The palette has two entries, but a minimum code size of 2 still allows index 3 in the data.
  ASSERT_TRUE(past.First);
  EXPECT_EQ(past.First->Rows32[0][1], (TFColorA{0, 0, 0, 0}));
}

TEST(GifReader, DamagedData) {
  std::vector<std::uint8_t> pixels(40, 1);
  const std::string good = TGifBuilder(8, 5, FourColours).Image(8, 5, pixels).Done();
  // The descriptor takes 10 bytes from the comma on, and no colour table follows. The comma search
  // works because neither the header nor the palette contains that byte.
  const std::size_t data = good.find(',') + 10;  // the minimum code size byte
  {
    // The data stops inside the sub-blocks.
    TLogCapture log;
    // The 40 pixels become 61 codes of 3 bits, or 23 bytes. Dropping six bytes removes the
    // trailer, the terminator and the last four data bytes, which leaves 19.
    auto d = ReadFirst(good.substr(0, good.size() - 6));
    EXPECT_FALSE(d.First);
    EXPECT_TRUE(log.Has(u"GIFWarning: DecodeTooFewBits! "));
  }
  {
    // A sub-block longer than the stream.
    TLogCapture log;
    // Keeps the minimum code size, the length byte and two data bytes; the length is then raised
    // to 200.
    std::string cut = good.substr(0, data + 4);
    cut[data + 1] = char(200);
    EXPECT_FALSE(ReadFirst(cut).First);
    EXPECT_TRUE(log.Has(u"GIFWarning: OutOfData! "));
  }
  // The end code before the last pixel fails the frame.
  std::string early =
      TGifBuilder(8, 5, FourColours).Image(8, 4, std::vector<std::uint8_t>(32, 1)).Done();
  early[early.find(',') + 7] = 5;  // descriptor height 5, data for 4 rows
  EXPECT_FALSE(ReadFirst(early).First);
  // A code past the next free one ends the frame with what was decoded before it.
  {
    // The comma and the trailer are removed again, which leaves just the header and palette for
    // the descriptor written by hand below.
    std::string bad = TGifBuilder(4, 1, FourColours).Raw(",").Done();
    bad.pop_back();
    bad.pop_back();
    // The explicit length of 10 keeps the zero bytes inside the literal. The descriptor is for a
    // frame of 4 by 1 pixels.
    bad += std::string("\x2C\0\0\0\0\x04\0\x01\0\0", 10);
    bad += '\x03';  // minimum code size: clear 8, end 9, codes of 4 bits
    // codes: clear, 2, 1 (adds entry 10), 15 (past the next free code 11)
    std::uint32_t bits = 8 | 2 << 4 | 1 << 8 | 15 << 12;
    // The four codes fill exactly 16 bits, 0xF128, which are stored as 0x28 and 0xF1. There is no
    // end code, so the invalid code 15 is what stops decoding.
    bad += std::string("\x02", 1) + char(bits & 0xFF) + char(bits >> 8 & 0xFF) + '\0' + ';';
    auto d = ReadFirst(bad);
    ASSERT_TRUE(d.First);
    EXPECT_EQ(d.First->Rows32[0][0], GifPx(0x0000FF, 255));
    EXPECT_EQ(d.First->Rows32[0][1], GifPx(0x00FF00, 255));
    EXPECT_EQ(d.First->Rows32[0][2], GifPx(0xFF0000, 255));  // index 0: not decoded
  }
  // Frames with a zero side or above 2^28 pixels are refused before any allocation.
  for (auto [w, h] :
       std::initializer_list<std::pair<int, int>>{{0, 5}, {8, 0}, {65535, 65535}, {16385, 16385}}) {
    std::string s = good;
    std::size_t d = good.find(',');
    // Width is at offsets 5 and 6 from the comma and height at 7 and 8, low byte first. The last
    // pair is just past the limit: 16385 squared is 268468225, and 2^28 is 268435456.
    s[d + 5] = char(w & 0xFF), s[d + 6] = char(w >> 8);
    s[d + 7] = char(h & 0xFF), s[d + 8] = char(h >> 8);
    EXPECT_FALSE(ReadFirst(s).First) << w << "x" << h;
  }
  // A minimum code size of 12 and a foreign header are assertion failures.
  std::string wide = good;
  wide[data] = 12;
  EXPECT_EQ(AssertionText([&] { ReadFirst(wide); }), "ClearCode too large (qxReadGIF, line 702)");
  std::string foreign = good;
  // Turns the signature into GIF88a, which differs from a supported version in one character only.
  foreign[4] = '8';
  auto reader = MakeRef<TGifReader>();
  auto s = StreamOf(foreign);
  EXPECT_FALSE(reader->CheckFormat(s.Get()));
  // A failed check leaves the stream at its start, so the same stream can still be offered to
  // another reader.
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(AssertionText([&] { ReadFirst(foreign); }),
            "Unknown/Unsupported GIF image type (qxReadGIF, line 306)");
  auto ok = StreamOf(good);
  EXPECT_TRUE(reader->CheckFormat(ok.Get()));
}

TEST(GifReader, ProgressCanStop) {
  std::vector<std::uint8_t> pixels(6, 2);
  const std::string file = TGifBuilder(3, 2, FourColours).Image(3, 2, pixels).Done();
  auto reader = MakeRef<TGifReader>();
  std::vector<int> stages;
  TRect last{};
  // Records each stage and the latest rectangle. The last argument is left alone, so reading
  // continues to the end.
  reader->OnProgress = [&](TCustomImageReader*, std::uint8_t stage, std::uint8_t, bool,
                           const TRect& rect, const std::u16string&, bool&) {
    stages.push_back(stage);
    last = rect;
  };
  auto s = StreamOf(file);
  TRef<TDirectBitmap> bmp;
  reader->ReadImage(s.Get(), bmp);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(stages.front(), 0);
  EXPECT_EQ(stages.back(), 2);
  EXPECT_EQ(last, (TRect{0, 0, 3, 2}));
  reader->OnProgress = [](TCustomImageReader*, std::uint8_t, std::uint8_t, bool, const TRect&,
                          const std::u16string&, bool& go) { go = false; };
  // The bitmap still holds the first picture when it is passed in, so the null afterwards shows
  // that a stopped read clears it.
  reader->ReadImage(s.Get(), bmp);
  EXPECT_FALSE(bmp);
}

// Field offsets of a GIF file for the mutator: header sizes and flags, and per frame the
// descriptor, the minimum code size and the sub-block lengths.
std::vector<TField> GifFields(const std::string& g) {
  // Each entry is an offset and a width in bytes. These four are the screen width, the screen
  // height, the flags and the background index.
  std::vector<TField> f = {{6, 2}, {8, 2}, {10, 1}, {11, 1}};
  std::size_t p = 13;
  // The low three flag bits n stand for a table of 3 * (2 << n) bytes; n = 1 skips 12 bytes for
  // four colours.
  if (g.size() > 10 && (g[10] & 0x80)) p += 3u * (2u << (g[10] & 7));
  auto blocks = [&](std::size_t& q) {
    // Records each length byte and jumps over the data behind it. A length that runs past the end
    // stops the walk instead of reading beyond the string.
    while (q < g.size() && g[q] != 0) {
      f.push_back({q, 1});
      q += 1 + std::uint8_t(g[q]);
    }
    ++q;
  };
  while (p < g.size()) {
    if (g[p] == '!' && p + 1 < g.size()) {
      p += 2;
      // Here p is at the length byte of the control extension; the flags follow it, and then the
      // two delay bytes at p + 2.
      if (std::uint8_t(g[p - 1]) == 0xF9) f.push_back({p + 2, 2});
      blocks(p);
    } else if (g[p] == ',' && p + 10 < g.size()) {
      // Left, top, width and height are two bytes each, and the flags come at offset 9. Those
      // flags may announce a local colour table, which has to be skipped to reach the minimum code
      // size.
      for (std::size_t o : {1, 3, 5, 7}) f.push_back({p + o, 2});
      f.push_back({p + 9, 1});
      p += 10;
      if (g[p - 1] & 0x80) p += 3u * (2u << (g[p - 1] & 7));
      f.push_back({p, 1});
      ++p;
      blocks(p);
    } else {
      // The trailer or an unknown byte ends the walk; the fields found so far are still returned.
      break;
    }
  }
  return f;
}

// Damaged copies of the sample files decode or fail, never touching memory outside their
// buffers (the test runs under AddressSanitizer) and never hanging.
TEST(GifReader, MutatedFilesDecodeOrFail) {
  KYV_REQUIRE_TESTDATA("gif");
  std::vector<std::string> originals;
  std::vector<std::vector<TField>> fields;
  for (const auto& e : fs::directory_iterator(GifDir()))
    if (e.path().extension() == ".gif") originals.push_back(kyvtest::ReadFileBytes(e.path()));
  // Directory order is not defined, so sorting by content pairs the same mutations with the same
  // files in every run.
  std::sort(originals.begin(), originals.end());
  std::vector<std::uint8_t> pixels(64);
  for (int i = 0; i < 64; ++i) pixels[i] = i % 4;
  // Adds one file that has a loop block, a comment, control extensions, an interlaced frame and an
  // offset frame, so these are mutated whatever the samples contain.
  originals.push_back(TGifBuilder(8, 8, FourColours)
                          .Loop(0)
                          .Comment("c")
                          .Control(2, 5, 1)
                          .Image(8, 8, pixels, true)
                          .Control(3, 7)
                          .Image(4, 4, std::vector<std::uint8_t>(16, 2), false, 2, 2, 2)
                          .Done());
  // The offsets come from the intact files and are matched by position, so originals must not be
  // reordered or extended after this.
  for (const auto& o : originals) fields.push_back(GifFields(o));
  TLogCapture quiet;
  // The fixed seed lets a failing mutant be produced again.
  TMutator mutator(20240612);
  int decoded = 0, refused = 0, raised = 0, frames = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 10000; ++i) {
    std::size_t k = i % originals.size();
    std::string data = mutator.Mutate(originals[k], fields[k]);
    auto t0 = std::chrono::steady_clock::now();
    auto reader = MakeRef<TGifReader>();
    auto s = StreamOf(data);
    try {
      TRef<TDirectBitmap> bmp;
      reader->ReadImage(s.Get(), bmp);
      // Counted before further frames are tried, so a file that raises later is counted here and
      // under raised; the totals can add up to more than 10000.
      bmp ? ++decoded : ++refused;
      // Further frames are asked for even when the first was refused. Odd rounds decode and even
      // ones skip, so both paths get damaged input, and the cap bounds the number of frames per
      // file.
      for (int n = 0; n < 10000; ++n) {
        bool more = (i & 1) ? reader->ReadFrame(s.Get(), bmp) : reader->SkipFrame(s.Get());
        if (!more) break;
        ++frames;
      }
    } catch (const EStreamReadError&) {
      // Just these two exception types count as an orderly failure; anything else escapes the loop
      // and fails the test.
      ++raised;
    } catch (const EAssertionFailed&) {
      ++raised;
    }
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    // Empties the captured log after each mutant so that warnings do not pile up over 10000
    // rounds.
    quiet.Clear();
  }
  std::printf(
      "mutants: %d first frames, %d refused, %d raised, %d further frames; slowest %lld ms\n",
      decoded, refused, raised, frames,
      (long long)std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count());
  // Both outcomes must be common: too few decoded files would mean the damage is too heavy to
  // reach the decoder, and too few refusals that it is too light.
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 500);
}
