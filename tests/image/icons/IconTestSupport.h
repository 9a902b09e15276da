// Fixtures of the icon tests: PNG pictures with a known pattern, ICO and CUR files made by
// icotool (icoutils) from them, icon-group directories, and a small writer of resource
// packages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/codecs/SysPng.h"
#include "image/codecs/SysPngUtils.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tests/image/codecs/PngTestUtil.h"
#include "tests/support/TestSupport.h"

namespace icontest {

// The pattern every test picture carries: blue = x, green = y, red = a tag (the picture's
// width unless given), alpha 0 in column 0 and 255 elsewhere.
inline kyv::TFColorA PatternPixel(int x, int y, int tag) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(x == 0 ? 0 : 255)};
}

inline std::string PatternPng(int width, int height, int tag = -1) {
  if (tag < 0) tag = width;
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      kyv::TFColorA p = PatternPixel(x, y, tag);
      row += {static_cast<char>(p.R), static_cast<char>(p.G), static_cast<char>(p.B),
              static_cast<char>(p.A)};
    }
    rows.push_back(row);
  }
  using namespace pngtest;
  return Signature() + IHDR(width, height, 8, 6) + Chunk("IDAT", Deflate(FilterRows(rows, 4))) +
         IEND();
}

// A PNG loader for the registry, used only while no other one serves ".png".
inline kyv::TRef<kyv::TBitmapStore> TestPngLoader(kyv::TStream* stream,
                                                  const std::u16string& fileName, bool owns,
                                                  const kyv::TLevelHookFactory& factory) {
  kyv::TPNGObject png;
  png.LoadFromStream(stream);
  kyv::TRef<kyv::TSysBitmap> bitmap =
      kyv::CreateSysBitmap(png.GetWidth(), png.GetHeight(), kyv::PngPixelFormat(&png, true));
  if (!bitmap || !kyv::PngToBitmap(&png, bitmap.Get())) return nullptr;
  if (owns) kyv::SafeFree(stream);
  return kyv::MakeRef<kyv::TWrapperBitmapStore>(fileName, bitmap.Get(), false, factory);
}

inline void EnsurePngLoader() {
  for (const kyv::TImageLoaderEntry& entry : kyv::ImageLoaders())
    if (kyv::ImageExtensionMatches(entry, u".png")) return;
  kyv::RegisterImageLoader(TestPngLoader, {u".png"});
}

inline kyv::TFColorA PixelOf(kyv::TImage* image, int x, int y) {
  kyv::TBitmap* bitmap = image->Store->GetBitmap(0, kyv::PixelFormatA8R8G8B8);
  kyv::TFColorA p[1];
  bitmap->GetPixels32(p, 0, x, y, 1);
  return p[0];
}

inline kyv::TSize SizeOf(kyv::TImage* image) {
  return image ? image->Params.Size : kyv::TSize{-1, -1};
}

inline bool HaveIcotool() {
  return std::system("icotool --version >/dev/null 2>&1") == 0;
}

// Runs icotool with the arguments in the folder; true on success.
inline bool Icotool(const std::filesystem::path& folder, const std::string& arguments) {
  std::string command = "cd '" + folder.string() + "' && icotool " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Writes PatternPng(size, size) as "p<size>.png" in the folder for every size.
inline void WritePatternPngs(const std::filesystem::path& folder, std::vector<int> sizes) {
  for (int s : sizes)
    kyvtest::WriteFileBytes(folder / ("p" + std::to_string(s) + ".png"), PatternPng(s, s));
}

inline void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

struct GroupEntry {
  int Width;  // 256 is stored as 0
  int Height;
  int BitCount;
  int Id;
};

// An icon-group directory: reserved 0, type 1, count, then 14-byte entries.
inline std::string IconGroup(const std::vector<GroupEntry>& entries, int type = 1) {
  std::string s;
  Put16(s, 0);
  Put16(s, static_cast<std::uint32_t>(type));
  Put16(s, static_cast<std::uint32_t>(entries.size()));
  for (const GroupEntry& e : entries) {
    s += static_cast<char>(e.Width & 0xFF);
    s += static_cast<char>(e.Height & 0xFF);
    s += '\0';
    s += '\0';
    Put16(s, 1);
    Put16(s, static_cast<std::uint32_t>(e.BitCount));
    Put32(s, 0);
    Put16(s, static_cast<std::uint32_t>(e.Id));
  }
  return s;
}

// The images of an ICO file: for each directory entry its bytes, as icon resources store them.
inline std::vector<std::string> IcoImages(const std::string& ico) {
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(ico[at]) |
                                      static_cast<std::uint8_t>(ico[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<std::string> images;
  for (std::uint32_t i = 0; i < u16(4); ++i) {
    std::size_t entry = 6 + 16 * i;
    images.push_back(ico.substr(u32(entry + 12), u32(entry + 8)));
  }
  return images;
}

// Resource packages: records written in the order given, the directory as INI-tree text.
class PackageWriter {
 public:
  // key is written as it stands (callers give the key form).
  void Add(const std::string& section, const std::string& key, const std::string& bytes) {
    std::uint32_t offset = static_cast<std::uint32_t>(6 + FRecords.size());
    Put32(FRecords, static_cast<std::uint32_t>(bytes.size()));
    FRecords += bytes;
    FSections[section] += key + "=" + std::to_string(offset) + "\r\n";
    if (std::find(FOrder.begin(), FOrder.end(), section) == FOrder.end()) FOrder.push_back(section);
  }
  // Extra directory lines for a section, as they stand.
  void AddLine(const std::string& section, const std::string& line) {
    FSections[section] += line + "\r\n";
    if (std::find(FOrder.begin(), FOrder.end(), section) == FOrder.end()) FOrder.push_back(section);
  }
  std::string Build() const {
    std::string directory;
    for (const std::string& section : FOrder)
      directory += "[" + section + "]\r\n" + FSections.at(section);
    std::string out = "QXRES0" + FRecords + directory;
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    return out;
  }

 private:
  std::string FRecords;
  std::map<std::string, std::string> FSections;
  std::vector<std::string> FOrder;
};

inline kyv::TRef<kyv::TStream> StreamOf(const std::string& bytes) {
  return kyv::TRef<kyv::TStream>(kyv::MakeRef<kyv::TStringStream>(bytes));
}

}  // namespace icontest
