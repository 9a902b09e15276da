// Property records of show objects: one TKyvObjectProps per "object Name:Type" block of a slide's
// object tree, with its child records, its key frames ("KeyPoint" blocks) and the current values
// of the 17 animated parameters. Evaluating a record at a slide-relative time interpolates every
// parameter between the key frames around it; value modifiers may reshape a group's progress and
// the values; the colour filters of the key frames drive colour grading.
//
// A record keeps its block and reads single-field key values from it on every evaluation, so
// records hold a reference to their blocks. Records are loaded on the slide loader's thread and
// evaluated on the thread that owns the slide; nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "core/text/qxByteStringLists.h"
#include "core/values/qxFloatTypes.h"
#include "show/model/qxKyvObjectFilters.h"
#include "show/model/qxKyvObjectMods.h"

namespace kyv {

class TIniItem;
class TIniObject;
class TKyvObjectProps;

// Object type codes of the object blocks.
enum TKyvObjectType : std::uint8_t {
  kot_Unknown = 0,
  kot_Frame = 1,
  kot_Box = 2,
  kot_Splitter = 3,
  kot_StaticImage = 4,
  kot_AniImage = 5,  // read as "AniImage", or "Image" with "AnimEnable" = 1; never written
  kot_Text = 6,
  kot_Button = 7,
  kot_Video = 8,
  kot_MaskRoot = 9,  // "ViewPort"
  kot_MaskStencil = 10,
  kot_MaskContent = 11,
};
inline constexpr std::int32_t KyvObjectTypeCount = 12;

// The type code of a block's type name (first letter, then the whole name, without case);
// kot_Unknown for any other name.
TKyvObjectType ObjectTypeFromName(std::u16string_view name);
TKyvObjectType ObjectTypeFromName(const TByteString& name);
// The written name of a code; empty for kot_Unknown and kot_AniImage.
std::u16string_view ObjectTypeName(TKyvObjectType code);

// The animated parameters, in index order, and their groups.
inline constexpr std::int32_t ParamOpacity = 0;
inline constexpr std::int32_t ParamPosX = 1;
inline constexpr std::int32_t ParamPosY = 2;
inline constexpr std::int32_t ParamPosZ = 3;
inline constexpr std::int32_t ParamScaleX = 4;
inline constexpr std::int32_t ParamScaleY = 5;
inline constexpr std::int32_t ParamAngle = 6;
inline constexpr std::int32_t ParamAngleX = 7;
inline constexpr std::int32_t ParamAngleY = 8;
inline constexpr std::int32_t ParamCenterX = 9;
inline constexpr std::int32_t ParamCenterY = 10;
inline constexpr std::int32_t ParamBlur = 11;
inline constexpr std::int32_t ParamBlurDir = 12;
inline constexpr std::int32_t ParamBlurBokeh = 13;
inline constexpr std::int32_t ParamFrameS = 14;
inline constexpr std::int32_t ParamFrameX = 15;
inline constexpr std::int32_t ParamFrameY = 16;
inline constexpr std::int32_t KyvParamCount = 17;

inline constexpr std::int32_t GroupOpacity = 0;
inline constexpr std::int32_t GroupPos = 1;
inline constexpr std::int32_t GroupScale = 2;
inline constexpr std::int32_t GroupAngle = 3;
inline constexpr std::int32_t GroupCenter = 4;
inline constexpr std::int32_t GroupBlur = 5;
inline constexpr std::int32_t GroupColor = 6;  // no parameter: its progress drives colour grading
inline constexpr std::int32_t GroupFrame = 7;
inline constexpr std::int32_t KyvGroupCount = 8;

// One row of the parameter table.
struct TAnimatedFieldDesk {
  std::int32_t Index;
  std::u16string_view Name;  // "Pos.X"
  std::int32_t Group;
  std::u16string_view Key;  // key in a "KeyPoint" block; two-field keys hold "x,y"
  float Default;
  float Multiplier;
};
// The row of a parameter (0..16; other indexes fail an assertion).
const TAnimatedFieldDesk& AnimatedField(std::int32_t param);
std::u16string_view GroupName(std::int32_t group);
// The parameters of a group: First <= p < End (empty for the colour group).
struct TParamRange {
  std::int32_t First;
  std::int32_t End;
};
TParamRange GroupParams(std::int32_t group);
// Builds and checks the derived tables (runs once; later calls return at once). Every entry
// point that needs them calls it, so calling it at start is optional.
void CheckKyvParamTables();

// The group whose name equals the first length characters of name (no case); -1 when none.
std::int32_t FindGroup(std::u16string_view name, std::int32_t length);
// The parameter of the group whose whole name equals name (no case); -1 when none.
std::int32_t FindParam(std::int32_t group, std::u16string_view name);
// A modifier's destination: "Pos." (the group), "Pos.T" or "Pos.t" (its progress: timeFlag),
// "Pos.X" or "Opacity" (a parameter). Answers the group and sets param (-1 for a whole group);
// -1 when the text names nothing.
std::int32_t ParseTarget(std::u16string_view name, std::int32_t& param, bool& timeFlag);

// The slide timing a record is loaded with, in milliseconds.
struct TKyvTiming {
  std::int32_t Duration = 0;
  std::int32_t InLength = 0;
  std::int32_t OutLength = 0;
};

// Where a key frame's time counts from.
inline constexpr std::uint8_t OriginSlideBegin = 0;
inline constexpr std::uint8_t OriginPrevEffectEnd = 1;
inline constexpr std::uint8_t OriginNextEffectBegin = 2;
inline constexpr std::uint8_t OriginSlideEnd = 3;

// The segment of one group at the last evaluated time: the key frames around it (indexes into
// KeyFrames) and the progress between them.
struct TKyvSegment {
  std::int32_t First = 0;  // first key frame that defines the group
  std::int32_t Last = -1;  // last one; -1 when no key frame does
  std::int32_t K0 = 0;     // key frame at or before the time
  std::int32_t K1 = 0;     // key frame after it (K0 before the first and from the last on)
  double InvSpan = 0.0;
  double Progress = 0.0;  // 0 at K0, 1 at K1
};

// A "KeyPoint" block of a record.
class TKyvKeyFrame : public TRefObject {
 public:
  explicit TKyvKeyFrame(TKyvObjectProps* owner);

  // Offset of an origin in the owner's timing: 0, InLength, Duration - OutLength or Duration.
  double OriginOffset(std::uint8_t origin) const;
  TIniObject* Item() const { return FItem.Get(); }
  // Whether the key frame defines group g.
  bool Defines(std::int32_t group) const {
    return group >= 0 && group < 32 && (Groups >> group) & 1;
  }

  TKyvObjectProps* Props = nullptr;  // the owner; nil once released by it
  std::int32_t Index = 0;            // position in the owner's KeyFrames
  double Time = 0.0;                 // milliseconds from the slide start
  std::uint8_t Origin = OriginSlideBegin;
  TCommaList PositionList;
  TCommaList CenterList;
  std::int32_t Groups = 0;
  // Every modifier of the key frame; the slot chains below hold them.
  std::vector<TKyvObjectMod*> Mods;
  TModList GroupMods;  // by group 0..7
  TModList ParamMods;  // by parameter 0..16
  // Colour filters; the head is the last block read.
  TRef<TObjectFilter> Filters;
  float Smooth = 0.0f;  // smoothing of position paths, 0 = linear

 protected:
  void Dispose() override;

 private:
  friend class TKyvObjectProps;
  void Read(TIniObject* item);
  void ReadChildren();
  // Empties the modifier slots, releases the filters and forgets the owner.
  void Clear();

  TRef<TIniObject> FItem;
};

class TKyvObjectProps : public TRefObject {
 public:
  TKyvObjectProps();

  // Reads a block and its subtree, keeping the child records whose GUIDs remain and the key
  // frames by position. A child block without a GUID fails the assertion "KyvObject GUID not
  // Assigned" unless OnUnidentified is set; blocks nested deeper than MaxObjectTreeDepth below
  // the root are not loaded. The block is only read: loading may run beside readers of the
  // same document on another thread.
  void Load(TIniObject* item, const TKyvTiming& timing);
  // Multiplies the key times of the subtree by factor (below 1e-4: 1) and stores the timing.
  // Times are changed in place: call once per load.
  void SetTiming(const TKyvTiming& timing, double factor);
  // Computes Values and Segments for a slide-relative time in milliseconds.
  void Evaluate(double t, bool recursive);
  void SetValue(std::int32_t param, float value);

  // DeltaTime1 (which = 0) or DeltaTime2 (1) times TimeScale.
  double GetDeltaTime(std::int32_t which) const;
  // start: time of the first key frame (0 without any); span: time of the last key frame when
  // there are two or more, else Duration, minus start.
  void KeySpan(double& start, double& span) const;
  // Frame-offset aspect factors for a picture of that size ("EnableAspect", "Aspect").
  void ApplyAspect(TFloatPoint contentSize);
  // Progress after the last key frame k: from 0 at k to 1 at the slide's end.
  double TailFactor(const TKyvKeyFrame* keyFrame) const;

  // The block's keys, for the object classes.
  TIniItem* FindItem(std::u16string_view name) const;
  std::u16string ReadStringDef(std::u16string_view name, std::u16string_view def) const;
  TIniItem* ForceItem(std::u16string_view name);
  // "TextTransform" (false for a nil record) and "TextParams" when it is set.
  static bool IsTextTransform(const TKyvObjectProps* props);
  TByteString GetTextParams() const;

  // Takes a key frame out of KeyFrames and releases it.
  void RemoveKeyFrame(TKyvKeyFrame* keyFrame);

  // The modifiers' name resolver: identifier text[start .. start + length) with timeFlag is a
  // group name (the group's Progress), otherwise a parameter name (its current value); nil for
  // anything else.
  TRef<TCalcFunc> ResolveIdentifier(const TByteString& text, std::int32_t start,
                                    std::int32_t length, bool timeFlag);

  TIniObject* Item() const { return FItem.Get(); }
  std::int32_t KeyFrameCount() const { return static_cast<std::int32_t>(KeyFrames.size()); }
  TKyvKeyFrame* KeyFrame(std::int32_t index) const {
    return index >= 0 && index < KeyFrameCount() ? KeyFrames[static_cast<std::size_t>(index)].Get()
                                                 : nullptr;
  }
  std::int32_t ChildCount() const { return static_cast<std::int32_t>(Children.size()); }
  TKyvObjectProps* Child(std::int32_t index) const {
    return index >= 0 && index < ChildCount() ? Children[static_cast<std::size_t>(index)].Get()
                                              : nullptr;
  }

  std::vector<TRef<TKyvObjectProps>> Children;  // in block order
  TByteString GUID;
  TByteString Name;
  TKyvObjectType TypeCode = kot_Unknown;
  TKyvObjectProps* Parent = nullptr;  // not owned; nil for the root
  std::int32_t IndexInParent = 0;
  std::vector<TRef<TKyvKeyFrame>> KeyFrames;  // sorted by Time
  std::int32_t Version = 0;                   // bumped by every change of the key frames
  std::int32_t SavedVersion = 0;              // the Version the object last committed
  std::int32_t EvaluatedVersion = 0;          // the Version the last evaluation saw
  std::array<TKyvSegment, KyvGroupCount> Segments{};
  std::array<float, KyvParamCount> Values{};
  double LastTime = -1.0;
  std::int32_t Duration = 0;
  std::int32_t InLength = 0;
  std::int32_t OutLength = 0;
  std::int32_t TreeNode = 1;
  // Groups and parameters that some key frame gives modifiers.
  TModRange GroupModRange;
  TModRange ParamModRange;
  float AspectX = 0.01f;
  float AspectY = 0.01f;
  double TimeScale = 1.0;
  double DeltaTime1 = 0.0;
  double DeltaTime2 = 0.0;
  // The show object made for this record; the record holds one reference and releases it when
  // disposed. Held as the base class: objects stand above this unit.
  TRef<TRefObject> BoundObject;
  // When set, a child block without a GUID is told here and left out of the tree instead of
  // failing the load (players play the rest of a damaged show). Child records take it over.
  std::function<void(TIniObject* block)> OnUnidentified;

 protected:
  void Dispose() override;

 private:
  void LoadAt(TIniObject* item, const TKyvTiming& timing, std::int32_t depth);
  void LoadChildren(const TKyvTiming& timing, std::int32_t depth);
  void SortKeyFrames();
  void ResetSegments();
  void ComputeModRanges();
  void UpdateSegment(std::int32_t group, double t);
  float ParamValue(std::int32_t param) const;

  TRef<TIniObject> FItem;
};

// Object blocks nested deeper than this below the root block are not loaded (show trees are
// outside data; the records, their objects and every walk over them recurse per level).
inline constexpr std::int32_t MaxObjectTreeDepth = 64;

// The key frame's value of a parameter; true when the key frame defines the parameter's group.
// Otherwise, and for a nil key frame, the default and false. Parameters outside 0..16 fail an
// assertion.
bool GetKeyValue(const TKyvKeyFrame* keyFrame, std::int32_t param, float& value);
// Writes a parameter into the key frame's block and marks its group as defined.
void SetKeyValue(TKyvKeyFrame* keyFrame, std::int32_t param, double value);

}  // namespace kyv
