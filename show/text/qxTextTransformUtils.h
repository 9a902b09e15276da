// Glyph animations: how one glyph of an animated text moves from its key values (pan, zoom,
// rotation, centre, opacity, blur) towards its resting state, the JSON form of such an animation
// ("TextGlyphStyle" data), the built-in styles and the glyph frame drawn at one moment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

class TJSONItem;
class TStyleLibrary;

// Operation ids; 0 is never an operation.
enum TGlyphOpId : std::uint8_t {
  GlyphOpPan = 1,
  GlyphOpZoom = 2,
  GlyphOpRotate = 3,
  GlyphOpCenter = 4,
  GlyphOpOpacity = 5,
  GlyphOpBlur = 6,
};
inline constexpr std::int32_t GlyphOpLast = GlyphOpBlur;

class TGlyphOpInfo : public TRefObject {
 public:
  std::u16string Key;
  std::u16string Name;
  std::uint8_t Id = 0;
  std::int32_t Components = 0;
  std::int32_t Reference = 0;  // kept for editors; playback never reads it
  std::int32_t RangeMin = 0;
  std::int32_t RangeMax = 0;
  std::u16string Letters;
};

// The shared description of an operation, made on first use; an id outside 1..6 is a failed
// internal check.
const TGlyphOpInfo& GlyphOpInfo(std::int32_t id);

// How one glyph is drawn at one moment: visibility (multiplies the opacity), where its centre
// lies in the text picture, the centre inside the glyph's own picture, the two axes its picture
// is spanned by, and its blur.
struct TGlyphFrame {
  float Value = 0;
  T3DPoint Position;
  TFloatPoint PictureOffset;
  T3DPoint AxisX;
  T3DPoint AxisY;
  float Blur = 0;
};
static_assert(sizeof(TGlyphFrame) == 13 * sizeof(float));

class TGlyphAnimator;
class TGlyphParamList;

// One key value of an operation.
class TGlyphParam : public TRefObject {
 public:
  void SetValue(float x, float y, float z) { Value = {x, y, z}; }

  TGlyphAnimator* Owner = nullptr;  // borrowed: the animator outlives its values
  std::int32_t KeyIndex = 0;
  TGlyphParamList* List = nullptr;  // borrowed: the list holds us
  std::int32_t Index = 0;
  T3DPoint Value;
};

// The values of one operation, in the order of their key-frame times.
class TGlyphParamList : public TRefObject {
 public:
  explicit TGlyphParamList(const TGlyphOpInfo& op) : Op(&op) {}
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }

  const TGlyphOpInfo* Op;  // shared for the life of the program
  std::vector<TRef<TGlyphParam>> Items;
  TGlyphParamList* Next = nullptr;  // borrowed: the animator holds every list

 protected:
  void Dispose() override;
};

// The times of the key frames, 0 .. 1.
struct TKeyFrames {
  std::vector<double> Items;  // Items.size() is the capacity; Count entries are in use
  std::int32_t Count = 0;
};

enum TGlyphEaseMode : std::uint8_t {
  GlyphEaseLinear = 0,
  GlyphEaseIn = 1,
  GlyphEaseOut = 2,
  GlyphEaseInOut = 3,
};

class TGlyphAnimator : public TRefObject {
 public:
  // Loads json when given; an animator left without any value fades the glyph in.
  explicit TGlyphAnimator(const TJSONItem* json = nullptr);

  void LoadFromJSON(const TJSONItem* json);
  TRef<TJSONItem> SaveToJSON() const;

  std::int32_t AddKeyFrame(double time);
  // The new value belongs to the operation's list (an id outside 1..6 is a failed check).
  TGlyphParam* AddParam(std::int32_t op, std::int32_t keyIndex);
  void Clear();

  // The time of key index k; past the key frames 1, or 0 for index 0.
  double KeyTime(std::int32_t k) const;

  void SetProgress(double t);
  // The frame at the progress last set, for a glyph at position with its picture's size.
  void GetDrawParams(TGlyphFrame& params, TPoint position, float width, float height) const;
  void Apply(TGlyphFrame& frame, TPoint position, float width, float height) const {
    GetDrawParams(frame, position, width, height);
  }

  TRef<TGlyphParamList> Lists[GlyphOpLast + 1];
  T3DPoint Values[GlyphOpLast + 1];
  TGlyphParamList* Chain = nullptr;  // borrowed from Lists
  bool Dirty = false;
  std::int32_t ParamCount = 0;
  double Eased = 0;
  double Raw = 0;
  std::uint8_t EaseMode = GlyphEaseLinear;
  TKeyFrames KeyFrames;
  bool Reverse = false;

 protected:
  void Dispose() override;

 private:
  void Interpolate(const TGlyphParamList& list, double t);
};

// The JSON of a built-in style, or of the library's "TextGlyphStyle" entry of that name; nil
// when there is none or its data does not parse. A style may settle reverse itself.
TRef<TJSONItem> BuildGlyphStyle(std::u16string_view styleName, bool& reverse,
                                const TStyleLibrary* library = nullptr);

}  // namespace kyv
