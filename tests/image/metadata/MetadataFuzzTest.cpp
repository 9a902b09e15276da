// Mutated copies of the exiftool-written fixtures (bit flips, cuts, changed length, count and
// offset fields) must read or fail with the system's own errors: never a fault, a hang or
// another kind of exception. Run under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/metadata/JpegExif.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "image/metadata/ZavkExifJpegUtils.h"
#include "tests/image/metadata/MetadataFixtures.h"

using namespace kyv;
using metadatatest::MemoryOf;

namespace {

constexpr int MutantCount = 10000;

// Where a number sits in the unchanged original and how it is stored. Positions are not adjusted
// after a mutation, so Mutate has to check them against the current size.
struct Field {
  std::size_t pos;
  int width;  // 2 or 4 bytes
  bool bigEndian;
};

// Gathers the bytes from the most significant down, so little-endian fields are read from their
// last byte: 2A 00 gives 0x002A. The cast to an unsigned byte stops sign extension. There is no
// bounds check here; callers make sure that pos + width lies inside the string.
std::uint32_t Get(const std::string& f, std::size_t pos, int width, bool be) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    auto b = static_cast<std::uint8_t>(f[pos + static_cast<std::size_t>(be ? i : width - 1 - i)]);
    v = v << 8 | b;
  }
  return v;
}

// Writes only the low bytes that fit the width, in the field's byte order: 0x7FFFFFFF put into a
// 2-byte field is stored as FFFF.
void Put(std::string& f, const Field& field, std::uint32_t v) {
  for (int i = 0; i < field.width; ++i) {
    int shift = 8 * (field.bigEndian ? field.width - 1 - i : i);
    f[field.pos + static_cast<std::size_t>(i)] = static_cast<char>(v >> shift & 0xFF);
  }
}

// Offsets in the directory count from the TIFF header, not from the file start. A directory is a
// 2-byte entry count and then 12-byte entries: with dir at 100, entry 1 starts at 114, its count
// is at 118 and its value at 122. The depth limit allows the first directory and one level below
// it, so a directory that points to itself cannot recurse for ever.
void AddIfd(const std::string& f, std::size_t tiff, std::uint32_t offset, bool be,
            std::vector<Field>& out, int depth) {
  const std::size_t dir = tiff + offset;
  if (depth > 1 || dir + 2 > f.size()) return;
  out.push_back({dir, 2, be});
  const std::uint32_t n = Get(f, dir, 2, be);
  // The announced count is not enough: an entry must also lie wholly inside the file before its
  // fields are recorded or read.
  for (std::uint32_t i = 0; i < n && dir + 2 + 12 * (i + 1) <= f.size(); ++i) {
    const std::size_t e = dir + 2 + 12 * i;
    out.push_back({e + 4, 4, be});  // count
    out.push_back({e + 8, 4, be});  // value or offset
    // The value of this tag is itself the offset of another directory, which is walked in the same
    // way.
    if (Get(f, e, 2, be) == 0x8769) AddIfd(f, tiff, Get(f, e + 8, 4, be), be, out, depth + 1);
  }
}

// The length, count and offset fields of the original file, found by walking its structure.
std::vector<Field> StructureFields(const std::string& f) {
  std::vector<Field> out;
  // The walk starts behind the two bytes of the start-of-image marker.
  std::size_t pos = 2;
  while (pos + 4 <= f.size() && f[pos] == '\xFF') {
    const auto marker = static_cast<std::uint8_t>(f[pos + 1]);
    if (JPEGMarkerHasNoLength(marker)) {
      pos += 2;
      continue;
    }
    out.push_back({pos + 2, 2, true});
    // The length counts its own two bytes but not the FF and the marker. A segment at 2 with
    // length 16 therefore ends at 20, where the next one starts.
    const std::size_t len = Get(f, pos + 2, 2, true);
    const std::size_t data = pos + 4, end = std::min(f.size(), pos + 2 + len);
    // The explicit length 6 keeps the two zero bytes in the comparison; a plain literal would end
    // at the first of them.
    if (marker == 0xE1 && f.compare(data, 6, std::string("Exif\0\0", 6)) == 0) {
      const std::size_t tiff = data + 6;
      const bool be = f[tiff] == 'M';
      out.push_back({tiff + 4, 4, be});
      AddIfd(f, tiff, Get(f, tiff + 4, 4, be), be, out, 0);
    }
    if (marker == 0xED && f.compare(data, 14, std::string("Photoshop 3.0\0", 14)) == 0) {
      std::size_t p = data + 14;
      // Twelve bytes are the smallest block: signature 4, type 2, empty name with its pad byte 2,
      // size 4.
      while (p + 12 <= end) {
        const std::uint32_t type = Get(f, p + 4, 2, true);
        const std::size_t nameLen = static_cast<std::uint8_t>(f[p + 6]);
        // The length byte and the name together fill an even number of bytes. Name lengths 0 and 1
        // thus both put the size field at p + 8, the first with a pad byte and the second without.
        const std::size_t sizePos = p + 7 + nameLen + (nameLen % 2 == 0 ? 1 : 0);
        if (sizePos + 4 > end) break;
        out.push_back({sizePos, 4, true});
        const std::size_t size = Get(f, sizePos, 4, true);
        std::size_t d = sizePos + 4;
        if (type == 1028) {
          // Each dataset has a 5-byte header with its size in the last two bytes, so the next
          // dataset is 5 + size further on. The walk ends at a byte other than 1C or at the end of
          // the block.
          for (std::size_t q = d; q + 5 <= std::min(end, d + size) && f[q] == '\x1C';) {
            out.push_back({q + 3, 2, true});
            q += 5 + Get(f, q + 3, 2, true);
          }
        }
        // Odd data are followed by a pad byte that the size does not count.
        p = d + size + size % 2;
      }
    }
    // Compressed image data follow the scan header and have no segment structure to walk.
    if (marker == 0xDA) break;
    pos += 2 + len;
  }
  return out;
}

// Applies one to three steps to the same copy, so a cut may be followed by bit flips or a field
// change. Because of that each step checks the current string and not the original.
std::string Mutate(const std::string& original, const std::vector<Field>& fields,
                   std::mt19937& rng) {
  std::string f = original;
  // The range is 0 to n - 1 inclusive, so n must be at least 1; with 0 the upper bound would wrap
  // round.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const int steps = 1 + static_cast<int>(pick(3));
  for (int s = 0; s < steps; ++s) {
    switch (pick(3)) {
      case 0: {  // bit flips
        const int flips = 1 + static_cast<int>(pick(8));
        for (int i = 0; i < flips && !f.empty(); ++i)
          f[pick(f.size())] ^= static_cast<char>(1 << pick(8));
        break;
      }
      case 1:  // a cut
        // The new size is always smaller than the old one and may be 0.
        if (!f.empty()) f.resize(pick(f.size()));
        break;
      default: {  // a length, count or offset field changed
        if (fields.empty()) break;
        const Field& field = fields[pick(fields.size())];
        // An earlier cut may have removed the field.
        if (field.pos + static_cast<std::size_t>(field.width) > f.size()) break;
        const std::uint32_t old = Get(f, field.pos, field.width, field.bigEndian);
        const std::uint32_t max = field.width == 2 ? 0xFFFF : 0xFFFFFFFF;
        // Edge values, neighbours of the old value and one random number. Put drops the bits that
        // do not fit, so old - 1 with old = 0 writes all ones. In an IPTC size field 0x8004
        // announces a size held in the next four bytes.
        const std::uint32_t values[] = {
            0,       1,       2,       3,       4,          max,
            max - 1, max / 2, old + 1, old - 1, old * 2,    old + 12,
            0x8001,  0x8002,  0x8004,  0x8003,  0x7FFFFFFF, static_cast<std::uint32_t>(rng())};
        Put(f, field, values[pick(std::size(values))]);
        break;
      }
    }
  }
  return f;
}

// Every way the readers are used; only the system's own exceptions may come out, and only of
// the operations documented to raise.
void ReadEverything(const std::string& file) {
  // The Exif read and the IPTC load from a JPEG stand outside the try block: an exception from
  // either of them fails the test.
  TExif exif;
  auto m = MemoryOf(file);
  exif.ReadFromStream(m.Get());
  (void)exif.ShutterSpeed.size();

  auto iptc = MakeRef<TIPTCData>();
  // The reader before has moved the position, so each use of the shared stream starts with a
  // rewind.
  m->SetPosition(0);
  iptc->LoadFromJPEG(m.Get());
  (void)iptc->Keywords();
  (void)iptc->DateCreated();
  (void)iptc->Urgency();
  (void)iptc->ImageOrientation();
  (void)iptc->ActionAdvised();
  TStringsHolder holder{MakeRef<TStringList>()};
  iptc->GetBylineValues(holder);

  // The handlers are nested by how much is given up. Bad IPTC data end one block, a read error
  // inside a segment ends that segment, and an error of the walk itself ends the walk.
  try {
    m->SetPosition(0);
    TJPEGMarkers all;
    all.set();
    auto parser = JPEGHeader(m.Get(), all, false);
    for (int guard = 0; parser->MoveNext(); ++guard) {
      // A fatal assertion only returns from this function, so the caller wraps the call in
      // ASSERT_NO_FATAL_FAILURE to stop as well.
      ASSERT_LT(guard, 100000) << "the segment walk does not end";
      auto segment = parser->GetCurrent();
      try {
        auto blocks = segment->GetEnumerator();
        while (blocks->MoveNext()) {
          auto block = blocks->GetCurrent();
          if (!block->IsIPTCBlock()) continue;
          auto direct = MakeRef<TIPTCData>();
          try {
            direct->LoadFromStream(block->GetData());
          } catch (const EInvalidIPTCData&) {
          }
        }
      } catch (const EStreamReadError&) {
      }
    }
  } catch (const EInvalidJPEGHeader&) {
  } catch (const EStreamReadError&) {
  }
}

TEST(MetadataFuzz, MutatedFixturesReadOrFailCleanly) {
  REQUIRE_METADATA_FIXTURES();
  const auto* fx = metadatatest::Fixtures::Get();
  struct Original {
    std::string bytes;
    std::vector<Field> fields;
  };
  std::vector<Original> originals;
  for (const char* name : {"exif-le", "exif-be", "iptc"}) {
    std::string bytes = fx->Bytes(name);
    ASSERT_FALSE(bytes.empty()) << name;
    std::vector<Field> fields = StructureFields(bytes);
    // Guards the walker above: if it found next to nothing, the field mutations would change
    // little or nothing and the test would still pass.
    EXPECT_GT(fields.size(), 10u) << name;
    originals.push_back({std::move(bytes), std::move(fields)});
  }
  // The fixed seed repeats the same mutants for the same fixture bytes and standard library, so
  // the number in a failure message identifies a case.
  std::mt19937 rng(20240607);
  for (int i = 0; i < MutantCount; ++i) {
    // The originals take turns; with three of them mutant 4 comes from index 1, "exif-be".
    const Original& o = originals[static_cast<std::size_t>(i) % originals.size()];
    const std::string mutant = Mutate(o.bytes, o.fields, rng);
    SCOPED_TRACE("mutant " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(ReadEverything(mutant));
    if (HasFailure()) break;
  }
}

}  // namespace
