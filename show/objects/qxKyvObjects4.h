// Show objects: every visible thing on a slide is a TKyvObject bound to one property record
// (TKyvObjectProps) that holds its settings and key frames. The object turns the current values
// of the animated parameters into a placement in 3D (a T3DBasis frame), decides whether it is
// visible at a time, tests points against itself through the slide's camera, keeps the drawing
// state the compositor asks for, and draws itself and its children. The slide is the root of
// the tree; the object kinds (images, text, buttons, boxes, viewports, masks, video clips)
// derive from TKyvObject.
//
// Coordinates: an object's plane has pixels with y downwards. The content rectangle lies in
// that plane at ContentOffset (its top-left corner, relative to the pivot) with the object's
// Size; the frame's origin is the pivot about which the object rotates and scales.
//
// Ownership: a child object is held by its record (the record's BoundObject) and by its
// parent's Children; a root (the slide) owns its record instead. Objects are built on the slide
// loader's thread and then used on the GUI thread; nothing here locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/resources/ShadowGenerator2.h"
#include "show/values/BorderGeometry.h"

namespace kyv {

class T3DScreen;
class TCustomTexture;
class TKyvObject;
class TKyvSlideBase;
class TKyvSlideHost;
class TObjectFilter;
class TSysBitmap;

// Set by the show loader when object colours are used as stored (no colour management for the
// show); read by every object that converts a colour to the display profile.
extern std::atomic<bool> ColorConversionDisabled;

enum class TFitMode : std::uint8_t { None = 0, PlaceInto = 1, Cover = 2 };
enum class TPosMode : std::uint8_t { Absolute = 0, Percent = 1 };
enum class TCenterMode : std::uint8_t { Absolute = 0, Percent = 1 };

// Preparation states of GetReadyState, combined with CombineReadyStates.
inline constexpr std::int32_t ReadyNone = 0;
inline constexpr std::int32_t ReadyPartly = 1;
inline constexpr std::int32_t ReadyAll = 2;

// Rows are the X, Y and Z axes.
using TMatrix3 = std::array<std::array<float, 3>, 3>;

// The holder of one key frame's colour-grade texture, made by the colour-grade tables through
// ColorGradeWrapperHook. Objects keep one per key frame in ColorGrades.
class TColorGradeWrapper : public TRefObject {
 public:
  // The filter chain (nil: none) the texture is filled from; the chain's head is not owned by
  // the caller's reference.
  virtual void SetFilter(TObjectFilter* chain) = 0;
  // Prepares the texture for a grading level (3 a volume, else a per-channel ramp; an object's
  // own colour table always takes a volume); nil without a screen. The texture stays the
  // holder's.
  virtual TCustomTexture* GetTexture(T3DScreen* screen, std::int32_t mode, TSysBitmap* table) = 0;
};
using TColorGradeWrapperFactory = TRef<TColorGradeWrapper> (*)(TObjectFilter* chain);
// Nil while no colour-grade tables exist: objects then draw ungraded.
extern std::atomic<TColorGradeWrapperFactory> ColorGradeWrapperHook;

// The object class of a type code: each kind's unit chains its entry in front of the one it
// replaces and passes on the codes it does not make. Nil (no object) for a code without a class.
using TKyvObjectFactory = TRef<TKyvObject> (*)(TKyvObjectType type, TKyvObject* parent,
                                               TKyvObjectProps* props);
extern std::atomic<TKyvObjectFactory> KyvObjectFactoryHook;
TRef<TKyvObject> CreateKyvObject(TKyvObjectType type, TKyvObject* parent, TKyvObjectProps* props);

// The current values of the animated parameters, as the compositor and the object kinds read
// them.
class TKyvParams : public TDrawItem {
 public:
  // Not owned: the record belongs to the slide's tree.
  TKyvObjectProps* Props = nullptr;

  float GetOpacity() override;
  virtual void UpdateTransform(bool recursive) = 0;
  // The absolute time (ms) of a key-frame origin (OriginSlideBegin ... OriginSlideEnd).
  virtual double GetOriginTime(std::int32_t origin) = 0;

  float GetAngle() const { return Value(ParamAngle); }
  float GetAngleX() const { return Value(ParamAngleX); }
  float GetAngleY() const { return Value(ParamAngleY); }
  TFloatPoint GetCenter() const { return {Value(ParamCenterX), Value(ParamCenterY)}; }
  TFloatPoint GetPosition() const { return {Value(ParamPosX), Value(ParamPosY)}; }
  float GetScaleX() const { return Value(ParamScaleX); }
  float GetScaleY() const { return Value(ParamScaleY); }
  float GetPosZ() const { return Value(ParamPosZ); }
  float GetFrameZoom() const { return Value(ParamFrameS); }
  float GetFrameOffsX() const { return Value(ParamFrameX); }
  float GetFrameOffsY() const { return Value(ParamFrameY); }
  float Value(std::int32_t param) const;
};

// Decides whether an object takes part in a hit test.
using TKyvObjectFilterFunc = std::function<bool(TKyvObject* object)>;

class TKyvObject : public TKyvParams {
 public:
  // Binds the record both ways (it must not be bound yet) and appends the object to the
  // parent's children. Make objects through NewKyvObject, which also runs SetDefaults.
  TKyvObject(TKyvObject* parent, TKyvObjectProps* props);

  // Drawing order; each entry holds one reference.
  std::vector<TRef<TKyvObject>> Children;
  TByteString Name;
  bool TranspForClick = false;
  std::u16string Action;
  bool ShadowEnable = false;
  float ShadowDistance = 1.5f;
  double ShadowAngle = 45;
  TFColor ShadowColor{0, 0, 0};
  float ShadowOpacity = 59;
  double ExtentX = 0;
  double ExtentY = 0;
  double DepthScale = 1e6;
  double SinX = 0, CosX = 1, SinY = 0, CosY = 1, SinZ = 0, CosZ = 1;
  double ScaleX = 1;
  double ScaleY = 1;
  TFloatPoint PixelSize;
  bool HideFront = false;
  bool HideBack = false;
  bool ChildInvis = false;
  bool TreeNode = true;
  bool IsSplitter = false;
  std::int32_t BlurMode = 0;
  TMatrix3 Matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  TFloatPoint Size;
  TShadowParams ShadowParams;
  bool ThreeDShadow = false;
  TFColor DisplayShadowColor{0, 0, 0};
  TKyvObject* Parent = nullptr;  // not owned; nil for a root
  TFloatPoint ContentOffset;
  bool Visible = false;
  float CommittedOpacity = 0;
  float CommittedBlur = 0;
  TFloatRect CommittedRect;
  double CommittedColorProgress = 0;
  std::int32_t CommittedColorKey = 0;
  bool CommittedColorActive = false;
  T3DBasis Frame;
  std::uint8_t ContentState = 0;
  bool FrameValid = false;
  bool Hidden = false;
  bool NestedOpacity = false;
  bool NestedColorisation = false;
  // By key-frame index; empty entries until the key frame needs one.
  std::vector<TRef<TColorGradeWrapper>> ColorGrades;
  // The picture frame of image and video objects: the authored border, zoom and crop, the
  // working copy the key frames' Frame group drives, and what the geometry made of it.
  TBorderParams BorderParams;
  TBorderParams WorkBorderParams;
  float BorderInset = 0;
  TFloatPoint ContentSize;
  TFloatRect ContentRect;
  TFitMode FitMode = TFitMode::PlaceInto;
  TPosMode PosMode = TPosMode::Percent;
  TCenterMode CenterMode = TCenterMode::Percent;
  // The keys (1 FitMode, 2 CenterMode) whose value without a placement of its own was reported.
  std::atomic<std::uint8_t> PlacementReported{0};
  // Set when a drawing parameter changes.
  bool ContentChanged = false;
  // Set when placement, visibility, opacity, blur or colour grading changes.
  bool TransformChanged = false;

  // Drawing state for the compositor.
  bool IsChanged() override;
  bool TracksChanges() override { return true; }
  float GetBlur() override;
  float GetOpacity() override;
  bool IsNestedOpacity() override;
  bool IsNestedColorisation() override;
  bool IsDynamicSlide() override { return false; }
  std::int32_t GetBlurMode() override { return BlurMode; }
  double GetBokeh() override;
  double GetBlurDirection() override;
  void GetColorGrade(TColorGradeInfo& grade, T3DDrawer* drawer) override;
  void StopPlayback() override;
  void Draw(T3DDrawer* drawer) override;
  void PrepareFrame(T3DDrawer* drawer, double t1, double t2) override;
  void UpdateTransform(bool recursive) override;
  double GetOriginTime(std::int32_t origin) override;

  virtual TFloatPoint GetParentSize();
  virtual void GetParentFrame(T3DBasis& frame);
  // The point of the object's plane under a screen point; true when it lies on the content.
  virtual bool ScreenToLocal(const TFloatPoint& point, float& x, float& y);
  virtual void DrawContent(T3DDrawer* /*drawer*/) {}
  // The object's own colour table (the source of its colour grading), not owned; nil here.
  virtual TSysBitmap* GetPicture() { return nullptr; }
  virtual void SyncChildren();
  virtual void ReadParams(TKyvObjectProps* props);
  virtual void Load(TKyvObjectProps* props, bool reused);
  // t is show time in ms.
  virtual void UpdateAtTime(double t, bool recursive);
  // Called once by NewKyvObject after construction.
  virtual void SetDefaults() {}
  virtual TFloatPoint GetContentSize() { return {}; }
  virtual void SetContentState(std::uint8_t state) { ContentState = state; }
  virtual TKyvSlideHost* GetHost();
  virtual TKyvSlideBase* GetSlide();
  virtual bool RequestUpdate();
  virtual TFloatPoint GetSize() { return Size; }
  virtual void Preload(T3DDrawer* drawer);
  virtual std::int32_t GetReadyState(T3DDrawer* drawer, double t);
  // The topmost object under the point (children first, last to first), or nil; local is the
  // point in its plane. An empty filter takes every object.
  virtual TKyvObject* ObjectAtPoint(float x, float y, TFloatPoint& local,
                                    const TKyvObjectFilterFunc& filter);
  virtual TKyvObject* HitTest(float x, float y, TFloatPoint& local, bool deep);
  virtual void SetTime(double t, bool recursive);
  virtual void CommitState(bool recursive);

  // The kinds that cast a shadow unless told otherwise (text) answer true.
  virtual bool DefaultShadowEnable() const { return false; }
  // Called by the measuring pass when PixelSize moved; text re-renders at the new size.
  virtual void PixelSizeChanged() {}

  // One log line, the first time the object is placed by a value of the key ("FitMode",
  // "CenterMode") that has no rule of its own; how names the value and what is drawn.
  void ReportPlacement(std::u16string_view key, std::u16string_view how);

  void AddChild(TKyvObject* object);
  // Takes the object out of the children and drops the reference they held.
  void RemoveChild(TKyvObject* object);
  std::int32_t ChildCount() const { return static_cast<std::int32_t>(Children.size()); }
  TKyvObject* GetChild(std::int32_t index) const;
  std::int32_t IndexInParent() const;

  void SetSize(const TFloatPoint& size) { Size = size; }
  void SetTreeNode(bool value) { TreeNode = value; }
  void SetShadowEnable(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);

  std::u16string GetGUIDText() const;
  double GetShowTime();
  double GetHideTime();
  bool IsVisibleSide();
  // The content rectangle's corners (top-left, top-right, bottom-right, bottom-left) in global
  // space, each pushed out by inflate along the unit axes; at least four entries (assertion).
  void GetCorners(std::span<T3DPoint> corners, float inflate);
  // The same corners on the screen.
  void ProjectCorners(std::span<TFloatPoint> points, float inflate);

  // Measurement of PixelSize over the key times of the slide.
  void CollectKeyTimes(std::vector<TKyvKeyFrame*>& list);
  void CollectKeyTimes(std::vector<TKyvKeyFrame*>& list, std::unordered_set<double>& seen);
  void ResetPixelExtent();
  void AccumulatePixelExtent();
  void UpdatePixelSize(bool update, bool changed);

  // Whether the colour group's segment carries filters at its progress.
  static bool HasColorFilterAt(TKyvObjectProps* props, const TKyvSegment& segment);
  bool ColorGradeChanged();

 protected:
  void Dispose() override;

 private:
  void ComputeOrigin(const TFloatPoint& parent, T3DPoint& origin);
  void UpdateContentRect();
  // Clears Props in the subtree of an object whose record is gone.
  void ForgetProps();
  TKyvObject* FindBoundObject(TKyvObjectProps* props);
};

// Makes an object of class T and runs its SetDefaults (the kinds' defaults are set once their
// own members exist).
template <class T, class... Args>
TRef<T> NewKyvObject(TKyvObject* parent, TKyvObjectProps* props, Args&&... args) {
  TRef<T> object = MakeRef<T>(parent, props, std::forward<Args>(args)...);
  object->SetDefaults();
  return object;
}

// The root of a slide's tree: its timing on the show's time line, its host, its camera and its
// centred frame. The slide object builds on it.
class TKyvSlideBase : public TKyvObject {
 public:
  // The slide owns a fresh record of its own.
  explicit TKyvSlideBase(TKyvSlideHost* host);

  TRef<TKyvSlideHost> Host;
  double SlideTime = 0;  // slide-relative time of the last evaluation, ms
  double Start = 0;      // on the show's time line, ms
  double End = 0;
  double InTrans = 0;  // lengths of the incoming and outgoing transitions, ms
  double OutTrans = 0;

  double GetOriginTime(std::int32_t origin) override;
  TFloatPoint GetParentSize() override { return Size; }
  void GetParentFrame(T3DBasis& frame) override;
  bool ScreenToLocal(const TFloatPoint& point, float& x, float& y) override;
  void UpdateAtTime(double t, bool recursive) override;
  TKyvSlideHost* GetHost() override { return Host.Get(); }
  TKyvSlideBase* GetSlide() override { return this; }
  virtual float GetLayerOpacity() { return 100.0f; }
  // Above the slide centre: (width / 2, height / 2, -height).
  virtual T3DPoint GetCamera();
  // Reads the slide's record from a block: the record is loaded with the timing, then the
  // objects are made for it.
  void LoadTree(TIniObject* item, const TKyvTiming& timing);

 protected:
  void Dispose() override;

 private:
  TKyvSlideBase(TKyvSlideHost* host, TRef<TKyvObjectProps> props);
  TRef<TKyvObjectProps> FOwnProps;
};

// Helpers of the placement.
// Row i of the result is the sum over j of a[i][j] times row j of b.
TMatrix3 MultiplyMatrix3(const TMatrix3& a, const TMatrix3& b);
// min(a.x / b.x, a.y / b.y); 0 when b has a zero side.
double FitRatio(const TFloatPoint& a, const TFloatPoint& b);
// The vector times the matrix, rows as axes.
T3DPoint TransformVector3(const T3DPoint& v, const TMatrix3& m);
std::int32_t CombineReadyStates(std::int32_t a, std::int32_t b);
// A vector of length at most 1e-6 gives (0, 0, 0).
T3DPoint NormalizeVector3(const T3DPoint& v);
// Stores the value; true when it moved by more than 1e-6.
bool SetFloatIfChanged(float& target, float value);

}  // namespace kyv
