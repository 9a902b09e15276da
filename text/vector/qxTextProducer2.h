// Multi-line text as anti-aliased vector graphics: a vector text holds the lines as glyph
// outlines with their metrics; the producer lays the lines out at a scale and line spacing,
// aligns them and fills every glyph (and the underline and strike-out bars) into one 32-bit
// image, or into one small image per glyph, and reports the rectangle of every line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "image/bitmaps/qxBitmap.h"
#include "text/vector/qxRasterizerUtils.h"
#include "text/vector/qxTextVectorizer.h"

namespace kyv {

class TImage;

// Pixels at scale 1; X is the glyph's position within its line.
struct TVectorGlyphMetrics {
  std::int32_t A = 0;
  std::int32_t B = 0;
  std::int32_t C = 0;
  std::int32_t Advance = 0;
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  std::int32_t Height = 0;
  std::int32_t Reserved[3] = {};
  std::int32_t X = 0;
};

struct TLineExtent {
  std::int32_t A = 0;
  std::int32_t B = 0;
  std::int32_t C = 0;
  std::int32_t Advance = 0;
  std::int32_t Ascent = 0;
  std::int32_t Descent = 0;
  std::int32_t Height = 0;
};

class TVectorText : public TRefObject {
 public:
  std::int32_t LineCount = 0;
  TVectorFontMetrics Metrics;

  virtual TLineExtent GetLineExtent(std::int32_t line) = 0;
  virtual std::int32_t GetGlyphCount(std::int32_t line) = 0;
  virtual void GetGlyphPath(TPath& path, std::int32_t line, std::int32_t glyph) = 0;
  virtual void GetGlyphInfo(TVectorGlyphMetrics& metrics, std::int32_t line,
                            std::int32_t glyph) = 0;
};

class TSimpleVectorText : public TVectorText {
 public:
  TRef<TVectorizer> Vectorizer;
  std::vector<TRef<TTextElementEx>> Lines;

  TLineExtent GetLineExtent(std::int32_t line) override;
  std::int32_t GetGlyphCount(std::int32_t line) override;
  void GetGlyphPath(TPath& path, std::int32_t line, std::int32_t glyph) override;
  void GetGlyphInfo(TVectorGlyphMetrics& metrics, std::int32_t line, std::int32_t glyph) override;

 protected:
  void Dispose() override;
};

// Nil when no vectorizer is installed.
TRef<TSimpleVectorText> CreateVectorText(const TFontParams& font,
                                         const std::vector<std::u16string>& lines);

// One rendered glyph: its bitmap and image, where the bitmap lies in the whole text's image,
// the glyph's cell there, and its line, word and glyph numbers.
class TTxtBmpItem : public TRefObject {
 public:
  TRef<TDirectBitmap> Bitmap;
  TRef<TImage> Image;
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  TFloatPoint CellTopLeft;
  TFloatPoint CellBottomRight;
  std::int32_t Line = 0;
  std::int32_t Word = 0;
  std::int32_t Glyph = 0;
};

struct TTxtBmpList {
  std::vector<TRef<TTxtBmpItem>> Items;
  std::int32_t Count = 0;
};
std::int32_t TxtBmpListAdd(TTxtBmpList& list, TRef<TTxtBmpItem> item);
TTxtBmpItem* TxtBmpListGet(const TTxtBmpList& list, std::int32_t index);
std::int32_t TxtBmpListCount(const TTxtBmpList& list);
void TxtBmpListClear(TTxtBmpList& list);

// Asserts that rects and origins hold exactly one entry per line.
void LayoutVectorText(TVectorText* text, float scale, float spacing, float& ascentExtent,
                      float& descentExtent, float& leftOverhang, float& rightOverhang,
                      std::vector<TRect>& lineRects, std::vector<TFloatPoint>& origins,
                      TFloatPoint& size);
TPoint GetVectorTextSize(TVectorText* text, float scale, float spacing);
TFloatRect GetVectorTextRect(TVectorText* text, float scale, float spacing);
float GetVectorTextLineHeight(TVectorText* text, float scale);

class TTextProducer;
using TCancelCallback = std::function<void(TTextProducer* producer, bool& cancel)>;

class TTextProducer : public TRefObject {
 public:
  void SetVectorText(TVectorText* text, bool owned);
  TVectorText* VectorText() const { return FText.Get(); }

  TRef<TImage> RenderImageEx(TColorARGB textColor, TColorARGB backColor, float scale,
                             bool underline, bool strikeOut, const TFloatPoint& offset,
                             const std::u16string& imageName);
  TRef<TImage> RenderImage(TColorARGB textColor, TColorARGB backColor, float scale);
  void RenderGlyphImages(TColorARGB textColor, TColorARGB backColor, float scale,
                         const TFloatPoint& offset, TTxtBmpList& list);

  float LineSpacing = 0;
  std::uint8_t Alignment = 0;  // 0 left, 1 centre, 2 right
  TCancelCallback OnCancel;
  // The rectangles of the lines of the last render, in image coordinates.
  std::vector<TRect> LineRects;

 protected:
  void Dispose() override;

 private:
  struct TLayout;
  void Layout(float scale, TLayout& layout);
  void PrepareHelper(TColorARGB textColor, float scale, bool trackBox);
  TFloatPoint LineOrigin(const TLayout& layout, std::int32_t line, const TFloatPoint& offset);
  bool Cancelled();
  void DrawBar(const TLayout& layout, const TFloatPoint& origin, const TLineExtent& extent,
               float position, float size);

  TRef<TVectorText> FText;
  TRef<TRasterHelper> FHelper;
  TFloatPoint FPlacement;
  float FScale = 1;
  bool FTrackBox = false;
  TRect FBox;
};

// Fills transparent pixels with the background and composes half-covered ones over it;
// nothing when the background is the text colour with alpha 0.
void FillBackground(TDirectBitmap* bitmap, TColorARGB textColor, TColorARGB backColor,
                    TTextProducer* producer = nullptr, const TCancelCallback* cancel = nullptr);

}  // namespace kyv
