// JPEG decoding is checked against libjpeg-turbo's own djpeg, run on the same files with the
// same settings (fast integer DCT, 1/N scaling, one-pass ordered quantisation to 236 grey
// levels): pixels must match exactly, since both drive the same library the same way.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/FastDIB.h"
#include "image/codecs/qxJpegPas.h"
#include "tests/support/JpegEncode.h"
#include "tests/support/TestSupport.h"

// clang-format off
// Last: the library's TRUE and FALSE macros would break the platform's constants.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace fs = std::filesystem;
using namespace kyv;
using kyvtest::ReadFileBytes;
using kyvtest::TestDataDir;
using kyvtest::WriteFileBytes;
using namespace std::string_literals;

namespace {

// ---- helpers ------------------------------------------------------------------------------

struct Picture {
  // Pixels holds the rows top to bottom, packed without padding, so channel c of pixel (x, y) is
  // at (y * Width + x) * Channels + c. ParsePnm and ToPicture both fill it this way, which lets
  // CompareWithDjpeg compare two pictures by index.
  int Width = 0, Height = 0, Channels = 0;  // 1 grey, 3 RGB
  std::vector<std::uint8_t> Pixels;
};

// The single quotes keep spaces and shell characters in a path literal. The path itself must not
// contain a single quote, which would end the quoting.
std::string Quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The shell's own "command -v" exits with 0 when it finds the name, so the tool itself is not run.
bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads a binary PGM (P5) or PPM (P6) with maxval 255.
bool ParsePnm(const std::string& bytes, Picture& out) {
  // Shared with the token lambda: each call moves it on, and after the header it marks the start
  // of the pixel bytes.
  std::size_t pos = 0;
  // Skips white space and # comments, then returns the text up to the next white space and leaves
  // pos on that byte. At the end of the input the token is empty.
  auto token = [&]() -> std::string {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#')
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      else if (std::isspace(static_cast<unsigned char>(bytes[pos])))
        ++pos;
      else
        break;
    }
    std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  out.Channels = magic == "P5" ? 1 : 3;
  out.Width = std::stoi(token());
  out.Height = std::stoi(token());
  if (std::stoi(token()) != 255) return false;
  // Exactly one white space byte separates maxval from the pixels. Skipping more, as token() does,
  // would swallow leading pixels whose value happens to be that of a space or a line feed.
  ++pos;
  std::size_t n = std::size_t(out.Width) * out.Height * out.Channels;
  // Too few pixel bytes is a failure; bytes after the last pixel are ignored.
  if (bytes.size() < pos + n) return false;
  out.Pixels.assign(bytes.begin() + pos, bytes.begin() + pos + n);
  return true;
}

// djpeg's picture of file at 1/2^scale; false when djpeg refuses the file.
bool Djpeg(const fs::path& file, int scale, bool grey, const fs::path& scratch, Picture& out) {
  fs::path pnm = scratch / "djpeg.pnm";
  std::error_code ec;
  // The output name is the same for each call, so a leftover picture must go first: if djpeg wrote
  // nothing, the previous result would be read as this one.
  fs::remove(pnm, ec);
  // scale is an exponent: 0 gives 1/1 and 3 gives 1/8.
  std::string cmd = "djpeg -dct fast -scale 1/" + std::to_string(1 << scale);
  if (grey) cmd += " -colors 236 -onepass -dither ordered";
  cmd += " -outfile " + Quote(pnm) + " " + Quote(file) + " 2>/dev/null";
  // The result is a wait status, not an exit code, hence the WIFEXITED and WEXITSTATUS macros
  // below; -1 means that no shell could be started.
  int status = std::system(cmd.c_str());
  // Exit code 2 is djpeg's "decoded with warnings", as for a truncated file.
  if (status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
    return false;
  return ParsePnm(ReadFileBytes(pnm), out);
}

// Returns the stream rewound to its start, since LoadHeader reads from the current position. Many
// tests pass a temporary from here to LoadHeader and call Decode in a later statement, so the
// loader must not depend on the caller's reference staying alive.
TRef<TMemoryStream> JpegStreamOf(const std::string& bytes) {
  auto s = MakeRef<TMemoryStream>();
  auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0) s->Write(bytes.data(), n, 0, n);
  s->SetPosition(0);
  return s;
}

// A stream that does not know its size (a pipe, say).
class UnsizedStream : public TStream {
 public:
  explicit UnsizedStream(std::string bytes) : FBytes(std::move(bytes)) {}
  std::int64_t GetPosition() override { return FPos; }
  void SetPosition(std::int64_t p) override { FPos = p; }
  // A negative size stands for "unknown". A reader then has to go on until Read returns 0.
  std::int64_t GetSize() override { return -1; }
  void SetSize(std::int64_t) override {}
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override {
    count = FitTransfer(length, offset, count);
    // Takes what is left, but no more than count. With the position past the end the remainder is
    // negative and the clamp makes it 0: 10 bytes at position 12 give -2, so 0 bytes are read.
    auto n = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t(FBytes.size()) - FPos, 0, count));
    std::memcpy(static_cast<char*>(buffer) + offset, FBytes.data() + FPos, n);
    FPos += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t, std::int32_t, std::int32_t) override { return 0; }

 private:
  std::string FBytes;
  std::int64_t FPos = 0;
};

// Our decode as a picture: grey through the loader's palette, colour from B, G, R.
Picture ToPicture(TJpegLoader& loader, TDibBitmap* bitmap) {
  // The loader must be the one that made the bitmap and must not have decoded anything since,
  // because grey pixels are looked up in its current palette.
  TFastDIB* dib = bitmap->Dib;
  Picture p;
  p.Width = dib->Width();
  p.Height = dib->Height();
  p.Channels = dib->BitCount() == 8 ? 1 : 3;
  p.Pixels.reserve(std::size_t(p.Width) * p.Height * p.Channels);
  for (int y = 0; y < p.Height; ++y) {
    // RowTable counts from the bottom row, while Picture starts at the top: with 141 rows, y = 0
    // reads entry 140.
    const std::uint8_t* row = dib->RowTable[p.Height - 1 - y];
    for (int x = 0; x < p.Width; ++x) {
      if (p.Channels == 1) {
        EXPECT_LT(row[x], loader.PaletteCount);
        // Red alone is enough for a grey level; SizesRoundUpAndGreyGetsA236LevelPalette checks
        // that the three parts of each entry are equal.
        p.Pixels.push_back(loader.Palette[row[x]].R);
      } else {
        p.Pixels.push_back(row[3 * x + 2]);
        p.Pixels.push_back(row[3 * x + 1]);
        p.Pixels.push_back(row[3 * x]);
      }
    }
  }
  return p;
}

// Expects the assertion failure of a fatal JPEG error; answers its code.
template <class F>
int ExpectJpegError(F&& f) {
  // Each way of going wrong is recorded as a non-fatal failure and answered with -1, so the
  // calling test continues. Callers that only need a refusal, whatever its code, ignore the
  // result.
  try {
    f();
  } catch (const EAssertionFailed& e) {
    const std::string& m = e.Message();
    EXPECT_EQ(m.rfind("JPEG error #", 0), 0u) << m;
    EXPECT_NE(m.find("(qxJpegPas, line "), std::string::npos) << m;
    // The prefix "JPEG error #" is 12 characters long; atoi reads the digits after it and stops at
    // the first other character.
    return std::atoi(m.c_str() + 12);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return -1;
  }
  ADD_FAILURE() << "no JPEG error";
  return -1;
}

// A photo-like test picture: smooth shading, texture, noise and hard edges.
std::vector<std::uint8_t> PhotoPixels(int width, int height, int channels, unsigned seed) {
  // The seed makes a picture repeatable. The normal distribution may give other values with
  // another standard library, which does no harm: both decoders read the same encoded file.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<std::uint8_t> px(std::size_t(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double u = double(x) / width, v = double(y) / height;
      // Box and disc are flat areas with sharp edges. At a width of 203 the box spans columns 61
      // to 111.
      bool box = u > 0.3 && u < 0.55 && v > 0.2 && v < 0.7;
      bool disc = (u - 0.75) * (u - 0.75) + (v - 0.6) * (v - 0.6) < 0.02;
      for (int c = 0; c < channels; ++c) {
        double val = 128 + 90 * std::sin(6.0 * u + 2.0 * c) * std::cos(4.0 * v - c) +
                     20 * std::sin(0.35 * x + 0.21 * y + c) + noise(rng);
        if (box) val = 40 + 60 * c;
        if (disc) val = 230 - 50 * c;
        // The waves alone stay between 18 and 238, but the noise is unbounded, and converting a
        // double outside 0..255 to a byte would be undefined.
        px[(std::size_t(y) * width + x) * channels + c] =
            static_cast<std::uint8_t>(std::clamp(val, 0.0, 255.0));
      }
    }
  return px;
}

// px must hold width * height * channels bytes in the order of Picture::Pixels; its size is not
// checked against the header written here.
void WritePnm(const fs::path& file, int width, int height, int channels,
              const std::vector<std::uint8_t>& px) {
  std::string s = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                  std::to_string(height) + "\n255\n";
  s.append(px.begin(), px.end());
  WriteFileBytes(file, s);
}

using kyvtest::EncodeJpeg;

std::uint16_t BigEndian16(const std::string& s, std::size_t at) {
  // The casts to unsigned come first because char may be signed: a byte FF would otherwise extend
  // to -1 and spoil the high bits.
  return static_cast<std::uint16_t>((std::uint8_t(s[at]) << 8) | std::uint8_t(s[at + 1]));
}

// Offsets of the marker segments (at their FF) from SOI up to and including the first SOS.
std::vector<std::size_t> SegmentOffsets(const std::string& s) {
  std::vector<std::size_t> result;
  // Starts after the two bytes of SOI, which are taken for granted and not checked.
  std::size_t pos = 2;
  // Four readable bytes are required, marker and length, so a caller may read the length field at
  // each returned offset plus 2. A byte other than FF ends the walk.
  while (pos + 4 <= s.size() && std::uint8_t(s[pos]) == 0xFF) {
    result.push_back(pos);
    std::uint8_t marker = s[pos + 1];
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20. Even a length of 0 moves on by 2, so the loop ends on damaged files
    // too.
    pos += 2 + BigEndian16(s, pos + 2);
    if (marker == 0xDA) break;
  }
  return result;
}

// Answers the first match, or npos. Markers after the first SOS are not found, because
// SegmentOffsets stops there.
std::size_t FindMarker(const std::string& s, std::uint8_t marker) {
  for (std::size_t at : SegmentOffsets(s))
    if (std::uint8_t(s[at + 1]) == marker) return at;
  return std::string::npos;
}

// An APP2 segment: identifier, then body.
std::string App2(const std::string& identifierAndBody) {
  // The length includes its own two bytes and must fit in 16 bits. A 40-byte ICC piece with its 14
  // bytes of header gives 56, stored as 00 38.
  std::size_t len = identifierAndBody.size() + 2;
  std::string seg = "\xFF\xE2";
  seg += char(len >> 8);
  seg += char(len & 0xFF);
  return seg + identifierAndBody;
}

std::string IccSegment(int seq, int count, const std::string& piece) {
  // The explicit 12 keeps the zero that ends the identifier; construction from the bare literal
  // would stop before it. Sequence number and count take one byte each, and numbering starts at 1.
  return App2(std::string("ICC_PROFILE\0", 12) + char(seq) + char(count) + piece);
}

// Captures the lines of the global log for the life of the object.
class LogCapture {
 public:
  std::vector<std::u16string> Lines;
  LogCapture() {
    auto* log = new TLog;
    // The lambda holds this, so the object must stay where it is, and the destructor has to detach
    // it from the global log before Lines is gone.
    log->OutputMethod = [this](const std::u16string& line) { Lines.push_back(line); };
    SetLog(log);
  }
  ~LogCapture() { ResetLog(); }
};

// ---- generated files ----------------------------------------------------------------------

struct Generated {
  std::string Name;
  fs::path Path;
};

class JpegFiles : public ::testing::Test {
 protected:
  // Shared by the tests of the suite, so that the files are encoded once and not for each test.
  // Ready stays false when the tools are missing, and SetUp then skips.
  static kyvtest::TempDir* Dir;
  static std::vector<Generated> Files;
  static bool Ready;

  static void SetUpTestSuite() {
    Dir = new kyvtest::TempDir;
    if (!HaveTool("cjpeg") || !HaveTool("djpeg")) return;
    const int w = 203, h = 141;  // odd sizes exercise partial blocks and rounding of scales
    fs::path ppm = *Dir / "photo.ppm", pgm = *Dir / "photo.pgm", tiny = *Dir / "tiny.ppm";
    fs::path tall = *Dir / "tall.ppm";
    WritePnm(ppm, w, h, 3, PhotoPixels(w, h, 3, 1));
    WritePnm(tall, w, 1200, 3, PhotoPixels(w, 1200, 3, 6));
    WritePnm(pgm, w, h, 1, PhotoPixels(w, h, 1, 2));
    // Smaller than one 8x8 block in both directions, so that at 1/8 a single pixel is left.
    WritePnm(tiny, 5, 3, 3, PhotoPixels(5, 3, 3, 3));
    struct {
      const char* Name;
      const char* Options;
      fs::path Source;
    } runs[] = {
        {"420", "-quality 90 -sample 2x2", ppm},
        {"422", "-quality 90 -sample 2x1", ppm},
        {"444", "-quality 90 -sample 1x1", ppm},
        {"grey", "-quality 90 -grayscale", ppm},
        {"grey-source", "-quality 90", pgm},
        {"progressive", "-quality 90 -progressive", ppm},
        {"progressive-grey", "-quality 90 -progressive -grayscale", ppm},
        {"progressive-tall", "-quality 90 -progressive", tall},
        {"restart", "-quality 75 -restart 2", ppm},
        {"arithmetic", "-quality 75 -arithmetic", ppm},
        {"rgb", "-quality 90 -rgb", ppm},
        {"tiny", "-quality 90", tiny},
    };
    for (auto& r : runs) {
      fs::path out = *Dir / (std::string(r.Name) + ".jpg");
      std::string cmd = std::string("cjpeg ") + r.Options + " -outfile " + Quote(out) + " " +
                        Quote(r.Source) + " 2>/dev/null";
      // A variant that cjpeg refuses, for instance when built without arithmetic coding, is left
      // out of Files. GeneratedFilesMatchDjpegAtEveryLevel notices it by the count: 12 runs here
      // and the 2 four-channel files below make 14.
      if (std::system(cmd.c_str()) == 0) Files.push_back({r.Name, out});
    }
    // The same four-channel pixels are stored once as CMYK and once as YCCK, so the two files
    // differ only in the colour space they are coded in.
    auto cmyk = PhotoPixels(w, h, 4, 4);
    WriteFileBytes(*Dir / "cmyk.jpg", EncodeJpeg(w, h, 4, JCS_CMYK, JCS_CMYK, true, cmyk));
    WriteFileBytes(*Dir / "ycck.jpg", EncodeJpeg(w, h, 4, JCS_CMYK, JCS_YCCK, true, cmyk));
    Files.push_back({"cmyk", *Dir / "cmyk.jpg"});
    Files.push_back({"ycck", *Dir / "ycck.jpg"});
    // Set last, so that the tests run only after the whole set has been written.
    Ready = true;
  }
  static void TearDownTestSuite() {
    Files.clear();
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    if (!Ready) KYV_SKIP_MISSING("cjpeg and djpeg (libjpeg-turbo-progs) are needed");
  }

  // Answers an empty path for an unknown name, which includes a variant that cjpeg refused.
  static fs::path Find(const std::string& name) {
    for (auto& f : Files)
      if (f.Name == name) return f.Path;
    return {};
  }

  // Decodes file at levels 0..3 and compares every level with djpeg.
  static void CompareWithDjpeg(const fs::path& file) {
    std::string bytes = ReadFileBytes(file);
    auto loader = MakeRef<TJpegLoader>();
    auto stream = JpegStreamOf(bytes);
    Picture reference;
    // This first run at full size and without quantisation has two uses: it tells whether the
    // library can read the file at all, and it supplies the size expected from GetSize.
    bool djpegReads = Djpeg(file, 0, false, Dir->Path(), reference);
    if (!djpegReads) {
      // The library cannot read it: we must refuse it cleanly too.
      ExpectJpegError([&] {
        // The refusal may come from the header or only from the decoding, so both calls belong
        // inside the expectation.
        loader->LoadHeader(stream.Get(), INT32_MAX);
        loader->Decode(0);
      });
      return;
    }
    loader->LoadHeader(stream.Get(), INT32_MAX);
    EXPECT_EQ(loader->GetSize(), (TSize{reference.Width, reference.Height}));
    // One LoadHeader serves four decodes, which also checks that Decode can start again from the
    // data the loader keeps.
    for (int scale = 0; scale < 4; ++scale) {
      SCOPED_TRACE("scale 1/" + std::to_string(1 << scale));
      TRef<TDibBitmap> bitmap = loader->Decode(static_cast<std::uint8_t>(scale));
      // The ASSERT macros return from this function only. The calling test goes on with its next
      // file, so one bad file does not hide the others.
      ASSERT_TRUE(bitmap);
      Picture ours = ToPicture(*loader, bitmap.Get());
      // Our own result decides whether djpeg is asked to quantise; the comparison of Channels
      // below then catches a wrong choice between grey and colour.
      bool grey = ours.Channels == 1;
      ASSERT_TRUE(Djpeg(file, scale, grey, Dir->Path(), reference));
      ASSERT_EQ(ours.Width, reference.Width);
      ASSERT_EQ(ours.Height, reference.Height);
      ASSERT_EQ(ours.Channels, reference.Channels);
      // Counting the differences gives one failure line per level in place of thousands. Indexing
      // both pictures with one counter relies on the size and channel checks just above.
      std::size_t diff = 0;
      for (std::size_t i = 0; i < ours.Pixels.size(); ++i)
        diff += ours.Pixels[i] != reference.Pixels[i];
      EXPECT_EQ(diff, 0u) << "bytes differing from djpeg";
      EXPECT_EQ(loader->PaletteCount, grey ? 236 : 0);
      EXPECT_EQ(bitmap->Dib->BitCount(), grey ? 8 : 24);
    }
  }
};
kyvtest::TempDir* JpegFiles::Dir = nullptr;
std::vector<Generated> JpegFiles::Files;
bool JpegFiles::Ready = false;

// ---- decoding -----------------------------------------------------------------------------

TEST_F(JpegFiles, ConformanceFilesMatchDjpegAtEveryLevel) {
  KYV_REQUIRE_TESTDATA("jpeg");
  int n = 0;
  for (auto& entry : fs::directory_iterator(TestDataDir() / "jpeg")) {
    if (entry.path().extension() != ".jpg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    CompareWithDjpeg(entry.path());
    ++n;
  }
  // Without a lower limit, an empty directory would pass with nothing compared.
  EXPECT_GE(n, 5);
}

TEST_F(JpegFiles, GeneratedFilesMatchDjpegAtEveryLevel) {
  // Subsamplings, greyscale, progressive, restart intervals, arithmetic coding, RGB-coded,
  // CMYK and YCCK (djpeg renders those with the same inverted-ink convention).
  EXPECT_EQ(Files.size(), 14u);
  for (auto& f : Files) {
    SCOPED_TRACE(f.Name);
    CompareWithDjpeg(f.Path);
  }
}

TEST_F(JpegFiles, CmykInksBecomeTheirColours) {
  // Adobe CMYK files store inverted inks: full cyan (stored 0) with no black (stored 255)
  // is R = 0, G = B = 255, whatever djpeg thinks.
  std::vector<std::uint8_t> px;
  // Three bands of 8 rows, 16 pixels wide: full cyan, full black, no ink. Each band is as high as
  // a DCT block, which keeps the flat colours from mixing.
  const std::uint8_t inks[][4] = {{0, 255, 255, 255}, {255, 255, 255, 0}, {255, 255, 255, 255}};
  for (auto& ink : inks)
    for (int i = 0; i < 16 * 8; ++i) px.insert(px.end(), ink, ink + 4);
  std::string file = EncodeJpeg(16, 24, 4, JCS_CMYK, JCS_CMYK, true, px);
  auto loader = MakeRef<TJpegLoader>();
  loader->LoadHeader(JpegStreamOf(file).Get(), INT32_MAX);
  auto bitmap = loader->Decode(0);
  Picture p = ToPicture(*loader, bitmap.Get());
  // Reads column 8, the middle of the row. Rows 3, 11 and 19 used below each lie inside one of the
  // three bands, away from its edges.
  auto at = [&](int y, int c) { return int(p.Pixels[(std::size_t(y) * 16 + 8) * 3 + c]); };
  // The tolerance of 3 allows for the loss in JPEG coding.
  EXPECT_NEAR(at(3, 0), 0, 3);
  EXPECT_NEAR(at(3, 1), 255, 3);
  EXPECT_NEAR(at(3, 2), 255, 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(at(11, c), 0, 3) << "full black";
    EXPECT_NEAR(at(19, c), 255, 3) << "no ink";
  }
}

TEST_F(JpegFiles, SizesRoundUpAndGreyGetsA236LevelPalette) {
  fs::path ppm = *Dir / "100x50.ppm";
  WritePnm(ppm, 100, 50, 3, PhotoPixels(100, 50, 3, 5));
  fs::path colour = *Dir / "100x50.jpg", grey = *Dir / "100x50g.jpg";
  ASSERT_EQ(std::system(("cjpeg -outfile " + Quote(colour) + " " + Quote(ppm)).c_str()), 0);
  ASSERT_EQ(std::system(("cjpeg -grayscale -outfile " + Quote(grey) + " " + Quote(ppm)).c_str()),
            0);
  // Halves and smaller fractions both round up: 50/4 = 12.5 gives 13, and 50/8 = 6.25 gives 7.
  const TSize expected[] = {{100, 50}, {50, 25}, {25, 13}, {13, 7}};
  auto loader = MakeRef<TJpegLoader>();
  loader->LoadHeader(JpegStreamOf(ReadFileBytes(colour)).Get(), INT32_MAX);
  for (int s = 0; s < 4; ++s) {
    auto b = loader->Decode(static_cast<std::uint8_t>(s));
    EXPECT_EQ((TSize{b->Width, b->Height}), expected[s]);
    EXPECT_EQ(b->PixelFormat->BitsPerPixel, 24);
  }
  EXPECT_EQ(loader->PaletteCount, 0);
  // A scale beyond the 1/8 the library offers is 1/8.
  auto b = loader->Decode(9);
  EXPECT_EQ((TSize{b->Width, b->Height}), expected[3]);

  // The same loader takes a second file, so its state has to follow the new picture: PaletteCount
  // goes from 0 to 236.
  loader->LoadHeader(JpegStreamOf(ReadFileBytes(grey)).Get(), INT32_MAX);
  b = loader->Decode(0);
  EXPECT_EQ(b->Dib->BitCount(), 8);
  ASSERT_EQ(loader->PaletteCount, 236);
  EXPECT_EQ(loader->Palette[0], (TFColor{0, 0, 0}));
  EXPECT_EQ(loader->Palette[235], (TFColor{255, 255, 255}));
  for (int i = 0; i < 236; ++i) {
    const TFColor& c = loader->Palette[i];
    EXPECT_TRUE(c.R == c.G && c.G == c.B);
    // Adding 117, half of 235, rounds the integer division to the nearest level: i = 100 gives
    // 25617 / 235 = 109, and i = 235 gives 255.
    EXPECT_NEAR(c.R, (i * 255 + 117) / 235, 1) << i;  // evenly spaced
  }
}

TEST_F(JpegFiles, TruncatedFileDecodesAsFarAsItGoes) {
  std::string whole = ReadFileBytes(Find("420"));
  std::string half = whole.substr(0, whole.size() / 2);
  fs::path cut = *Dir / "cut.jpg";
  WriteFileBytes(cut, half);
  CompareWithDjpeg(cut);  // djpeg also pads with the library's fake end of image
}

// A progressive file cut short leaves coefficients incomplete, which block smoothing fills in
// from the rows of blocks around each one: the rows the decoder gives back as the picture comes
// out must not include any that smoothing still reads.
TEST_F(JpegFiles, CutProgressiveFilesMatchDjpeg) {
  for (const char* name : {"progressive-tall", "progressive-grey"}) {
    std::string whole = ReadFileBytes(Find(name));
    // Cuts at 20, 50 and 80 per cent leave different numbers of scans incomplete, and so different
    // amounts for smoothing to fill in.
    for (int part : {2, 5, 8}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(part) + "/10 of the file");
      fs::path cut = *Dir / "cut-progressive.jpg";
      WriteFileBytes(cut, whole.substr(0, whole.size() * part / 10));
      CompareWithDjpeg(cut);
    }
  }
}

TEST_F(JpegFiles, HeaderCopyIsSizedFromTheStream) {
  std::string jpeg = ReadFileBytes(Find("444"));
  auto stream = JpegStreamOf("garbage" + jpeg);
  // Position 7 is just past "garbage". The copy must start here and be sized by what remains, not
  // by the whole stream.
  stream->SetPosition(7);
  auto loader = MakeRef<TJpegLoader>();
  loader->LoadHeader(stream.Get(), INT32_MAX);
  EXPECT_EQ(loader->Data->Stream->Size, static_cast<std::int32_t>(jpeg.size()));
  // The buffer is exactly as large as the data, with no spare room.
  EXPECT_EQ(loader->Data->Stream->Buffer.size(), jpeg.size());
  EXPECT_EQ(loader->GetSize(), (TSize{203, 141}));

  // A stream of unknown size is read to its end.
  auto unsized = MakeRef<UnsizedStream>(jpeg + std::string(200000, '\0'));
  // The zeros after the end of the image are part of the copy. The size checked next shows that
  // reading ends with the stream and not with the picture.
  loader->LoadHeader(unsized.Get(), INT32_MAX);
  EXPECT_EQ(loader->Data->Stream->Size, static_cast<std::int32_t>(jpeg.size() + 200000));
  EXPECT_EQ(loader->GetSize(), (TSize{203, 141}));

  // A smaller maximum cuts the copy.
  stream->SetPosition(7);
  ExpectJpegError([&] { loader->LoadHeader(stream.Get(), 100); });
  // The shortened copy is kept after the failure, while the size of the picture loaded before is
  // cleared.
  EXPECT_EQ(loader->Data->Stream->Size, 100);
  EXPECT_EQ(loader->GetSize(), (TSize{0, 0}));

  // Nothing left: no size, no error; a decode then meets the library's empty input.
  stream->SetPosition(stream->GetSize());
  loader->LoadHeader(stream.Get(), INT32_MAX);
  EXPECT_EQ(loader->GetSize(), (TSize{0, 0}));
  EXPECT_EQ(ExpectJpegError([&] { loader->Decode(0); }), JERR_INPUT_EMPTY);
}

TEST_F(JpegFiles, RefusedFiles) {
  std::string jpeg = ReadFileBytes(Find("420"));
  // C0 is the baseline frame header, the segment that holds the picture size.
  std::size_t sof = FindMarker(jpeg, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  // Returns a copy with another size in its frame header. After the marker (2 bytes), the length
  // (2) and the precision (1) come the height at offset 5 and the width at offset 7. The scan data
  // still belongs to the old size, so these files are used for LoadHeader only.
  auto withSize = [&](int width, int height) {
    std::string s = jpeg;
    s[sof + 5] = char(height >> 8);
    s[sof + 6] = char(height & 0xFF);
    s[sof + 7] = char(width >> 8);
    s[sof + 8] = char(width & 0xFF);
    return s;
  };
  auto loader = MakeRef<TJpegLoader>();
  // 2^28 pixels is the largest picture taken; its header reads.
  loader->LoadHeader(JpegStreamOf(withSize(16384, 16384)).Get(), INT32_MAX);
  EXPECT_EQ(loader->GetSize(), (TSize{16384, 16384}));
  EXPECT_EQ(ExpectJpegError(
                [&] { loader->LoadHeader(JpegStreamOf(withSize(16385, 16384)).Get(), INT32_MAX); }),
            JERR_IMAGE_TOO_BIG);
  // A refused header must not leave the size of the picture accepted before it.
  EXPECT_EQ(loader->GetSize(), (TSize{0, 0}));
  // 65500 * 65500 is 4290250000, which would turn negative in a signed 32-bit product and slip
  // under the limit.
  EXPECT_EQ(ExpectJpegError(
                [&] { loader->LoadHeader(JpegStreamOf(withSize(65500, 65500)).Get(), INT32_MAX); }),
            JERR_IMAGE_TOO_BIG);
  // For a zero width or height only the refusal matters, so the code is not compared.
  ExpectJpegError([&] { loader->LoadHeader(JpegStreamOf(withSize(0, 141)).Get(), INT32_MAX); });
  ExpectJpegError([&] { loader->LoadHeader(JpegStreamOf(withSize(203, 0)).Get(), INT32_MAX); });
  EXPECT_EQ(ExpectJpegError(
                [&] { loader->LoadHeader(JpegStreamOf("not a JPEG at all").Get(), INT32_MAX); }),
            JERR_NO_SOI);

  // Two components: neither grey nor colour.
  std::vector<std::uint8_t> px(32 * 16 * 2, 100);
  std::string two = EncodeJpeg(32, 16, 2, JCS_UNKNOWN, JCS_UNKNOWN, false, px);
  EXPECT_EQ(ExpectJpegError([&] { loader->LoadHeader(JpegStreamOf(two).Get(), INT32_MAX); }),
            JERR_CONVERSION_NOTIMPL);

  // The loader stays usable after a refusal.
  loader->LoadHeader(JpegStreamOf(jpeg).Get(), INT32_MAX);
  // Half of 203 is 101.5, rounded up to 102.
  EXPECT_EQ(loader->Decode(1)->Width, 102);
}

TEST_F(JpegFiles, FailureAfterStartRestoresScaleAndEndsProgress) {
  std::string jpeg = ReadFileBytes(Find("progressive"));
  // Make the first scan's spectral range invalid for a DC scan.
  std::size_t sos = FindMarker(jpeg, 0xDA);
  ASSERT_NE(sos, std::string::npos);
  // The number of components in the scan. Two bytes for each follow it, then the first and the
  // last coefficient, Ss and Se. With three components Se is at sos + 12; a DC scan requires it to
  // be 0.
  std::size_t ns = std::uint8_t(jpeg[sos + 4]);
  jpeg[sos + 5 + 2 * ns + 1] = 5;  // Se
  auto loader = MakeRef<TJpegLoader>();
  std::vector<std::pair<int, int>> events;
  loader->OnProgress = [&](TJpegLoader* sender, std::uint8_t stage, std::uint8_t percent, bool,
                           const TRect&, const std::u16string& message) {
    EXPECT_EQ(sender, loader.Get());
    EXPECT_TRUE(message.empty());
    events.emplace_back(stage, percent);
  };
  // Loading has to succeed, as it stands outside the expectation: the bad scan parameters must
  // surface only in Decode, after progress has started.
  loader->LoadHeader(JpegStreamOf(jpeg).Get(), INT32_MAX);
  // Differs from the level passed to Decode, so that a scale not put back after the exception
  // shows.
  loader->Scale = 2;
  EXPECT_EQ(ExpectJpegError([&] { loader->Decode(1); }), JERR_BAD_PROGRESSION);
  EXPECT_EQ(loader->Scale, 2);
  // The start is paired with an end at 100 per cent even though the decode failed, so that a
  // listener is not left waiting.
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 0}, {2, 100}}));
}

TEST_F(JpegFiles, QuickDecodeReportsOnlyStartAndEnd) {
  for (const char* name : {"420", "grey"}) {
    auto loader = MakeRef<TJpegLoader>();
    std::vector<std::tuple<int, int, bool>> events;
    loader->OnProgress = [&](TJpegLoader*, std::uint8_t stage, std::uint8_t percent, bool redraw,
                             const TRect& rect, const std::u16string&) {
      // Collecting the events and comparing the whole list afterwards also catches extra ones in
      // between, which would mean progress reported during the decode.
      events.emplace_back(stage, percent, redraw);
      EXPECT_EQ(rect, TRect{});
    };
    loader->LoadHeader(JpegStreamOf(ReadFileBytes(Find(name))).Get(), INT32_MAX);
    loader->Decode(0);
    bool grey = std::string(name) == "grey";
    // The end asks for a redraw when a palette was built.
    EXPECT_EQ(events, (std::vector<std::tuple<int, int, bool>>{{0, 0, false}, {2, 100, grey}}))
        << name;
  }
}

// ---- embedded ICC profiles ----------------------------------------------------------------

std::string ProfileOf(const std::string& bytes) {
  // Copied into a string so that results compare directly with file contents; an empty string
  // means no profile.
  auto v = ReadJpegIccProfile(JpegStreamOf(bytes).Get());
  return std::string(v.begin(), v.end());
}

TEST_F(JpegFiles, ConformanceProfileMatchesExiftool) {
  KYV_REQUIRE_TESTDATA("jpeg/monkey12.jpg");
  if (!HaveTool("exiftool")) KYV_SKIP_MISSING("exiftool is needed");
  fs::path file = TestDataDir() / "jpeg/monkey12.jpg";
  fs::path icc = *Dir / "monkey12.icc";
  ASSERT_EQ(std::system(("exiftool -b -ICC_Profile " + Quote(file) + " > " + Quote(icc)).c_str()),
            0);
  std::string expected = ReadFileBytes(icc);
  // Guards the comparison below: had exiftool written nothing, two empty strings would count as a
  // match.
  ASSERT_GT(expected.size(), 128u);
  EXPECT_EQ(ProfileOf(ReadFileBytes(file)), expected);
  EXPECT_EQ(ProfileOf(ReadFileBytes(TestDataDir() / "jpeg/testorig.jpg")), "");
}

TEST_F(JpegFiles, ProfileSplitOverSegmentsIsJoined) {
  KYV_REQUIRE_TESTDATA("icc/compact/sRGB-v2-magic.icc");
  if (!HaveTool("exiftool")) KYV_SKIP_MISSING("exiftool is needed");
  // A real profile cut into three pieces, written in sequence order after SOI.
  std::string profile = ReadFileBytes(TestDataDir() / "icc/compact/sRGB-v2-magic.icc");
  std::string jpeg = ReadFileBytes(Find("420"));
  // The cuts are at 300 and 600. The profile must have at least 600 bytes, since substr throws for
  // a start past the end.
  std::string pieces = IccSegment(1, 3, profile.substr(0, 300)) +
                       IccSegment(2, 3, profile.substr(300, 300)) +
                       IccSegment(3, 3, profile.substr(600));
  // The pieces go straight after the two bytes of SOI, before the segments the file already has.
  std::string file = jpeg.substr(0, 2) + pieces + jpeg.substr(2);
  fs::path path = *Dir / "split.jpg", icc = *Dir / "split.icc";
  WriteFileBytes(path, file);
  ASSERT_EQ(std::system(("exiftool -b -ICC_Profile " + Quote(path) + " > " + Quote(icc)).c_str()),
            0);
  // Checks the file built here with an independent reader first, so that a failure on the next
  // line points at our reader.
  EXPECT_EQ(ReadFileBytes(icc), profile) << "exiftool reads the same profile";
  EXPECT_EQ(ProfileOf(file), profile);
  CompareWithDjpeg(path);

  // A profile too large for one segment, as Pillow splits it.
  std::string big(150000, '\0');
  // Not a real profile, only varied bytes: a lost, repeated or swapped piece would change the
  // result.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
  fs::path bigIcc = *Dir / "big.icc", bigJpeg = *Dir / "big.jpg";
  WriteFileBytes(bigIcc, big);
  // The script is passed to the shell in double quotes and uses single quotes inside, so the paths
  // must contain neither.
  std::string script = "from PIL import Image; im = Image.open('" + Find("444").string() +
                       "'); im.save('" + bigJpeg.string() + "', icc_profile=open('" +
                       bigIcc.string() + "','rb').read())";
  if (std::system(("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null").c_str()) != 0)
    KYV_SKIP_MISSING("python3-pil is needed");
  std::string written = ReadFileBytes(bigJpeg);
  int segments = 0;
  for (std::size_t at : SegmentOffsets(written)) segments += std::uint8_t(written[at + 1]) == 0xE2;
  // A segment has room for 65535 - 2 - 14 = 65519 bytes of profile, so 150000 bytes need three.
  EXPECT_EQ(segments, 3);
  EXPECT_EQ(ProfileOf(written), big);
}

TEST(JpegIccProfile, SegmentRules) {
  // The s suffix keeps the zero bytes inside the literals, which a plain C string would end at.
  const std::string soi = "\xFF\xD8"s, sos = "\xFF\xDA\x00\x02"s, eoi = "\xFF\xD9"s;
  // Different letters and lengths make a wrong order or a missing piece visible in the joined
  // result.
  const std::string a = std::string(40, 'a'), b = std::string(30, 'b'), c = std::string(20, 'c');
  struct Case {
    const char* Name;
    // Lengths 15 and 16 sit on either side of the smallest complete ICC header: 2 length bytes, 12
    // of identifier, then sequence number and count. The cut case keeps 30 bytes, of which 18 are
    // marker, length and header, so 12 bytes of the piece survive and 28 zeros make up the
    // declared 40. In the last case the skipped APP1 body itself looks like APP2 markers, which a
    // plain search for FF E2 would trip over.
    std::string Bytes;
    std::string Profile;
  } cases[] = {
      {"one segment", soi + IccSegment(1, 1, a) + sos, a},
      {"pieces joined by sequence number, not file order",
       soi + IccSegment(3, 3, c) + IccSegment(1, 3, a) + IccSegment(2, 3, b) + sos, a + b + c},
      {"other APP2 kinds are skipped",
       soi + App2(std::string("FPXR\0\0\0\0\0\0\0\0\0\0", 14) + b) + IccSegment(1, 1, a) + sos, a},
      {"an APP2 shorter than the ICC header is no profile",
       soi + "\xFF\xE2\x00\x0A"s + std::string(8, 'x') + sos, ""},
      {"length 15", soi + "\xFF\xE2\x00\x0F"s + std::string("ICC_PROFILE\0\x01", 13) + sos, ""},
      {"length 16: an empty piece",
       soi + "\xFF\xE2\x00\x10"s + std::string("ICC_PROFILE\0\x01\x01", 14) + sos, ""},
      {"a missing piece gives no profile", soi + IccSegment(1, 3, a) + IccSegment(3, 3, c) + sos,
       ""},
      {"a repeated piece gives no profile", soi + IccSegment(1, 2, a) + IccSegment(1, 2, b) + sos,
       ""},
      {"after the start of scan nothing is looked at", soi + sos + IccSegment(1, 1, a) + eoi, ""},
      {"a cut piece is filled with zeros", soi + IccSegment(1, 1, a).substr(0, 30),
       std::string(12, 'a') + std::string(28, '\0')},
      {"other segments are skipped by their length",
       soi + "\xFF\xE1\x00\x06\xFF\xE2\xFF\xE2"s + IccSegment(1, 1, b) + sos, b},
  };
  // Collects what these inputs may log; the lines are not checked here, as
  // MalformedMarkersAreLogged does that.
  LogCapture log;
  for (auto& k : cases) EXPECT_EQ(ProfileOf(k.Bytes), k.Profile) << k.Name;
}

TEST(JpegIccProfile, MalformedMarkersAreLogged) {
  struct Case {
    // Offsets in the messages count from the start of the stream. In the fourth case SOI takes
    // bytes 0 and 1, and the APP0 segment of length 4 takes 2 to 7, so the stray 37 is met at 8.
    std::string Bytes;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {"\x12\xD8", {u"Error: marker expected at 0"}},
      {"\xFF\xE0\x00\x02"s, {}},
      {std::string("\xFF\xFF\xD8\xFF\xDA\x00\x02", 7), {u"Error: duplicate $FF encountered at 1"}},
      {std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\x37", 9), {u"Error: marker expected at 8"}},
      {"\xFF\xD8", {u"Jpeg Marker expected"}},
  };
  for (auto& k : cases) {
    // A fresh capture for each case, so that lines from the one before are not counted again.
    LogCapture log;
    EXPECT_EQ(ProfileOf(k.Bytes), "");
    EXPECT_EQ(log.Lines, k.Lines);
  }
}

// ---- robustness ---------------------------------------------------------------------------

// Bit flips, truncations, length-field changes and header byte changes of every test file,
// from a fixed seed: each must decode or fail with the JPEG error, never fault or hang.
TEST_F(JpegFiles, MutatedFilesDecodeOrFailCleanly) {
  std::vector<std::string> bases;
  for (auto& f : Files) bases.push_back(ReadFileBytes(f.Path));
  fs::path td = TestDataDir() / "jpeg";
  for (const char* name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg", "monkey12.jpg"})
    if (fs::exists(td / name)) bases.push_back(ReadFileBytes(td / name));
  // Also protects the loop below, which takes i modulo the number of files.
  ASSERT_FALSE(bases.empty());

  LogCapture log;
  std::mt19937 rng(0x4A504547);
  int decoded = 0, refused = 0, headerOnly = 0;
  auto started = std::chrono::steady_clock::now();
  double slowest = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string m = bases[i % bases.size()];
    // Taken before the change, while the offsets still describe the intact file.
    std::vector<std::size_t> segments = SegmentOffsets(m);
    // End of the part treated as headers: 16 bytes past the start of the last segment found,
    // normally SOS, so that the scan parameters are hit too. Without segments the first 600 bytes
    // serve. It must not be 0, because it is used as a divisor.
    std::size_t headerEnd = segments.empty() ? std::min<std::size_t>(m.size(), 600)
                                             : std::min(m.size(), segments.back() + 16);
    switch (rng() % 4) {
      case 0: {  // bit flips, half of them in the headers
        int n = 1 + rng() % 8;
        for (int k = 0; k < n; ++k) {
          std::size_t at = (rng() % 2 ? rng() % headerEnd : rng() % m.size());
          m[at] = char(m[at] ^ (1 << (rng() % 8)));
        }
        break;
      }
      case 1:  // truncation
        // The new length is 0 to size - 1, so the file does get shorter and may become empty.
        m.resize(rng() % m.size());
        break;
      case 2: {  // a segment's length field
        // With no segment to change, the file goes through unaltered.
        if (segments.empty()) break;
        // Skips the two marker bytes. SegmentOffsets lists only segments whose length field lies
        // inside the file, so both writes below stay in range.
        std::size_t at = segments[rng() % segments.size()] + 2;
        int len = BigEndian16(m, at);
        int choice = rng() % 3;
        // Three kinds of wrong length: any 16-bit value, one off by up to 4 either way, or a tiny
        // one from 0 to 19. A result below zero wraps when its bytes are masked: -2 is stored as
        // FF FE.
        len = choice == 0   ? int(rng() % 65536)
              : choice == 1 ? len + int(rng() % 9) - 4
                            : int(rng() % 20);
        m[at] = char((len >> 8) & 0xFF);
        m[at + 1] = char(len & 0xFF);
        break;
      }
      default: {  // random header bytes
        int n = 1 + rng() % 4;
        for (int k = 0; k < n; ++k) m[rng() % headerEnd] = char(rng());
        break;
      }
    }
    auto t0 = std::chrono::steady_clock::now();
    auto stream = JpegStreamOf(m);
    // The profile itself is not looked at. The call stands outside the try on purpose of the
    // check: for this reader a JPEG error is not an accepted outcome.
    ReadJpegIccProfile(stream.Get());
    // The profile reader has moved the position, and LoadHeader copies from wherever the stream
    // stands.
    stream->SetPosition(0);
    // A new loader for each mutant keeps a result from depending on the ones before it.
    auto loader = MakeRef<TJpegLoader>();
    try {
      loader->LoadHeader(stream.Get(), INT32_MAX);
      TSize size = loader->GetSize();
      // Mutated sizes up to 2^28 pixels are legal; decoding those here only costs time.
      if (std::int64_t(size.cx) * size.cy > (1 << 22)) {
        // The limit is 2^22 pixels, so 2048 x 2048 is still decoded. The product is formed in 64
        // bits because a mutated header can claim far more than 32 bits hold.
        ++headerOnly;
      } else if (size.cx > 0) {
        // A mutant with no size and no error, such as an empty file, reaches neither branch and is
        // not counted, so the three totals may add up to less than 10000.
        int scale = i % 4;
        auto bitmap = loader->Decode(static_cast<std::uint8_t>(scale));
        ASSERT_TRUE(bitmap);
        // The same rounding up as the library's: 203 at scale 3 gives (203 + 7) >> 3 = 26.
        EXPECT_EQ(bitmap->Width, (size.cx + (1 << scale) - 1) >> scale);
        EXPECT_EQ(bitmap->Height, (size.cy + (1 << scale) - 1) >> scale);
        ++decoded;
      }
    } catch (const EAssertionFailed& e) {
      // An assertion failure counts as a refusal only with the JPEG prefix; one raised elsewhere
      // ends the test and names the mutant.
      ASSERT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << "mutant " << i << ": " << e.Message();
      ++refused;
    } catch (const std::exception& e) {
      FAIL() << "mutant " << i << ": unexpected " << e.what();
    }
    // The time covers building the stream, reading the profile, the header and the decode. It is
    // printed for information and has no limit.
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("10000 mutants: %d decoded, %d refused, %d header only; %.1f s, slowest %.3f s\n",
              decoded, refused, headerOnly, total, slowest);
  // Both outcomes must occur in number: mutations that broke nearly every file, or hardly any,
  // would leave one of the two paths untested.
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 100);
}

}  // namespace
