// Drop shadows of show objects. An object describes its shadow in a TShadowParams record; the
// record travels as a "Shadow: " key through the file accessor, whose generated-resource
// provider parses it back and lets TShadowGenerator render the picture, so that equal shadows
// share one cached picture. A TShadow places that picture under its object when drawn.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "image/draw/Resample.h"

namespace kyv {

class T3DDrawer;
class TFileAccessor;
class TImage;
class TShadowProducer;
class TSysBitmap;

// The name of a shape without a source picture: the rectangle alone casts the shadow.
inline constexpr std::u16string_view NoShadowSource = u"N\\A";

// Every setter stores only a changed value, and then drops CachedKey.
struct TShadowParams {
  // Shape rectangle in pixels of the source picture; left and top are 0 for plain rectangles.
  TFloatRect Rect;
  // Source picture whose alpha is the shape, or NoShadowSource.
  std::u16string Name;
  float Blur = 0;
  // Alpha of the black fill of the whole canvas.
  std::uint8_t FillAlpha = 0;
  // Space added on each side of the shape.
  TFloatPoint Margin;
  // Contour preset of the shadow producer, 0..9.
  std::int32_t Contour = 0;
  // GradStart and GradEnd both 255: no gradient.
  std::uint8_t GradStart = 0;
  std::uint8_t GradEnd = 0;
  // Gradient direction 0..8.
  std::uint8_t GradKind = 0;
  // Mip level of the source picture that is used.
  std::int32_t MipLevel = 0;
  // The source is a text picture drawn glyph by glyph: one shadow per glyph picture.
  bool PerGlyph = false;
  // The key without Name, built on demand.
  std::u16string CachedKey;
  // The key of the normalised form; valid while CachedKey is.
  std::u16string NormalizedKey;
  // The offset is applied in the object's plane.
  bool Is3D = false;
  // Ignore the source picture and use the rectangle (atlas animations).
  bool NoSource = false;

  void SetRect(const TFloatRect& value);
  void SetBlur(float value);
  void SetFillAlpha(std::uint8_t value);
  void SetMargin(const TFloatPoint& value);
  void SetContour(std::int32_t value);
  void SetGradKind(std::uint8_t value);
  void SetGradStart(std::uint8_t value);
  void SetGradEnd(std::uint8_t value);
  void SetMipLevel(std::int32_t value);
  void SetPerGlyph(bool value);
};

// "Shadow: " and the fourteen values, kept in CachedKey.
const std::u16string& ShadowKey(TShadowParams& params);
// CachedKey, ":" and Name: the name under which the picture is fetched.
std::u16string ShadowResourceKey(TShadowParams& params);
// Reads a whole "Shadow: " key back; unparsable fields take their documented defaults.
void ParseShadowKey(TShadowParams& params, std::u16string_view key);
// Same NoSource flag and the same key text.
bool ShadowsEqual(TShadowParams& a, TShadowParams& b);
// Scales a rectangle shadow (left and top 0) so that its canvas covers about 40000 pixels.
void NormalizeShadowParams(TShadowParams& params);

// The halvings that bring a canvas of width x height within 700000 pixels and 10000 pixels a
// side; width and height come back reduced. Sides that are not finite numbers count as 0.
std::int32_t ReduceShadowCanvas(float& width, float& height);

// Where a shadow lands: the corner moved by distance percent of the size reference along the
// angle (degrees), in the object's plane or in screen x and y.
T3DPoint ShadowOffset(const T3DPoint& corner, const T3DPoint& edgeU, const T3DPoint& edgeV,
                      float distance, float angle, float scale, bool is3D);

// A shadow picture placed for DrawImage.
struct TShadowDrawPlacement {
  T3DPoint Origin;
  TFloatPoint Pivot;
  T3DPoint AxisX;
  T3DPoint AxisY;
};

// For callers that draw a shadow picture themselves (glyph shadows): the picture (not owned),
// the scale from picture pixels to the source's pixels and the picture's top-left offset.
struct TShadowPlacement {
  TImage* Image = nullptr;
  float Scale = 1;
  TFloatPoint Offset;
};

class TShadow : public TRefObject {
 public:
  TShadowParams Params;
  bool Normalized = false;
  TRef<TImage> Image;
  // One per glyph picture of a text picture.
  std::vector<TRef<TShadow>> SubShadows;
  // Size reference of the offset, set by the object before drawing.
  float Scale = 0;

  // Whether this shadow was made from these parameters.
  bool Equals(TShadowParams& params);
  // The placement Draw uses; false when nothing is to be drawn.
  bool GetDrawPlacement(TShadowDrawPlacement& placement, const T3DPoint& corner,
                        const TFloatPoint& offset, const T3DPoint& edgeU, const T3DPoint& edgeV,
                        float distance, float angle);
  // corner and edges place the object in 3D; offset is the picture's position relative to the
  // corner in object units; opacity in percent.
  void Draw(T3DDrawer* drawer, const T3DPoint& corner, const TFloatPoint& offset,
            const T3DPoint& edgeU, const T3DPoint& edgeV, float distance, float angle,
            float opacity, const TFColor& color);
  void GetPlacement(TShadowPlacement& placement, float width, float height);
  void Preload(T3DDrawer* drawer);

 protected:
  void Dispose() override;
};

// Made for one rendering request and released afterwards.
class TShadowGenerator : public TRefObject {
 public:
  TRef<TShadowProducer> Producer;

  explicit TShadowGenerator(TShadowCancelCallback cancel = {});

 protected:
  void Dispose() override;
};

// A normalised rectangle shadow (video and box objects), its picture fetched through the
// accessor.
TRef<TShadow> NewRectShadow(const TShadowParams& params, TFileAccessor* accessor);
// A shadow shaped by a picture (image objects); name is the picture's name.
TRef<TShadow> NewImageShadow(TImage* picture, const std::u16string& name,
                             const TShadowParams& params, float scale, TFileAccessor* accessor);

// The shadow picture of a "Shadow: " key whose source is one picture (or none).
TRef<TImage> GenerateShadowImage(TShadowGenerator* generator, TShadowParams& params,
                                 TFileAccessor* accessor);
// One shadow per glyph picture, kept in a TShadowList tag of a 16 x 16 placeholder picture.
TRef<TImage> GenerateShadowList(TShadowGenerator* generator, TShadowParams& params,
                                std::span<TImage* const> glyphs);

// The glyph shadows a picture of GenerateShadowList carries.
class TShadowList : public TRefObject {
 public:
  std::vector<TRef<TShadow>> Items;
};

// Fills the canvas with the gradient of the parameters (GradStart to GradEnd along GradKind);
// stops early when the image library's cancel check says so.
void FillShadowGradient(TSysBitmap* canvas, std::uint8_t gradStart, std::uint8_t gradEnd,
                        std::uint8_t gradKind);

}  // namespace kyv
