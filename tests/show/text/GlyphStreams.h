// Glyph font streams and stored layouts written byte by byte, as a show stores them, for the
// tests of the glyph cache and of text pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "image/draw/qxRasterizerTypes.h"

namespace kyvtest {

using kyv::MakeRef;
using kyv::TMemoryStream;
using kyv::TPathItem;
using kyv::TRef;
using kyv::TStream;

// One glyph of a glyph font stream, as the stream lays it out.
struct TStoredGlyph {
  std::uint16_t Index;
  std::int32_t A, B, C, Ascent, Descent;
  float Size;
  std::vector<TPathItem> Points;
};

inline void PutKey(TStream* s, const std::u16string& key) {
  s->WriteUInt32(static_cast<std::uint32_t>(key.size()));
  s->WriteUnicode(key);
}

inline TRef<TMemoryStream> FontStream(const std::u16string& key,
                                      const std::vector<TStoredGlyph>& glyphs) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteUInt32(static_cast<std::uint32_t>(glyphs.size()));
  PutKey(s.Get(), key);
  for (const TStoredGlyph& g : glyphs) {
    s->WriteWord(g.Index);
    for (std::int32_t v : {g.A, g.B, g.C, g.Ascent, g.Descent}) s->WriteInt32(v);
    s->WriteSingle(g.Size);
    s->WriteUInt32(static_cast<std::uint32_t>(g.Points.size()));
    for (const TPathItem& p : g.Points) {
      s->WriteSingle(p.X);
      s->WriteSingle(p.Y);
      s->WriteInt32(p.Kind);
    }
  }
  s->SetPosition(0);
  return s;
}

struct TStoredPointer {
  std::int32_t X;
  float Size;
  std::uint16_t Index;
  std::u16string Key;
};

// A stored layout with Ascent 40, Descent 10 and the given lines.
inline TRef<TMemoryStream> LayoutStream(const std::vector<std::vector<TStoredPointer>>& lines,
                                        std::uint32_t claimedLines = UINT32_MAX) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteUInt32(claimedLines == UINT32_MAX ? static_cast<std::uint32_t>(lines.size())
                                            : claimedLines);
  s->WriteInt32(40);
  s->WriteInt32(10);
  for (float v : {-5.f, 2.f, 12.f, 2.f}) s->WriteSingle(v);
  for (const auto& line : lines) {
    s->WriteUInt32(static_cast<std::uint32_t>(line.size()));
    for (const TStoredPointer& p : line) {
      s->WriteInt32(p.X);
      s->WriteSingle(p.Size);
      s->WriteWord(p.Index);
      PutKey(s.Get(), p.Key);
    }
  }
  s->SetPosition(0);
  return s;
}

// The first bytes of a stream as a new stream.
inline TRef<TMemoryStream> Cut(TMemoryStream* whole, std::int64_t length) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteData(whole->Memory(), static_cast<std::int32_t>(length),
               static_cast<std::int32_t>(length));
  s->SetPosition(0);
  return s;
}

}  // namespace kyvtest
