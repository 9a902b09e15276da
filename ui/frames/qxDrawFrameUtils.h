// Small records shared by the frame tree and the controls on it: integer rectangle helpers, the
// shared clip object, and the mouse and keyboard records that routing hands to handlers.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/kvTypes.h"
#include "ui/forms/qxInputTypes.h"

namespace kyv {

// What an intersection that came out empty leaves behind; distinct from the cleared (0,0,0,0).
constexpr TRect InvertedRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

TRect MakeRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
bool IsRectEmpty(const TRect& r);
// a := a ∩ b; an empty result becomes InvertedRect and answers false.
bool IntersectRectInPlace(TRect& a, const TRect& b);
void OffsetRect(TRect& dst, const TRect& src, const TPoint& offset);
void ClearRect(TRect& r);
// An empty b leaves a; an empty a becomes b; else the bounding box.
void UnionRect(TRect& a, const TRect& b);

// An immutable device clip shared by every frame laid out under it. Not a TRefObject: whoever
// stores one raises RefCount; it starts at 0.
class TClipRef {
 public:
  static TClipRef* Make(const TRect& rect);
  void AddRef() { ++RefCount; }
  // Frees the object when the count drops to 0.
  void Release();

  std::int32_t RefCount = 0;
  const TRect Rect;

 private:
  explicit TClipRef(const TRect& rect) : Rect(rect) {}
};

// False for nil; true when the rectangles are equal or both empty.
bool ClipRefEquals(const TClipRef* clip, const TRect& rect);

enum TMouseKind : std::uint8_t {
  mkMove = 0,
  mkDown = 1,
  mkUp = 2,
  mkDoubleClick = 3,
  mkWheel = 4,
};

// Button codes as the window layer sends them.
enum : std::int32_t { mbNone = 0, mbLeft = 1, mbRight = 4, mbMiddle = 5 };

// The frame tree's mouse record; the form's own record of the same name is another thing.
namespace qxDrawFrameUtils {

class TMouseData : public TRefObject {
 public:
  std::uint8_t Kind = mkMove;
  std::uint8_t Shift = 0;  // ssWin .. ssMiddle of qxInputTypes
  std::int32_t Button = mbNone;
  TWheelRecord Wheel;  // zero for every kind but move and wheel
  TPoint Pos;          // in the coordinates of the frame receiving the event
  TPoint ScreenPos;
  std::int32_t HitResult = 0;
  std::uint8_t Captured = 0;
  std::int32_t CaptureButton = 0;
  std::int32_t CaptureHit = 0;
  std::int32_t Result = 0;  // cursor id set by handlers
};

class TMouseEx : public TMouseData {};

}  // namespace qxDrawFrameUtils

using qxDrawFrameUtils::TMouseEx;

enum TKeyState : std::uint8_t { ksUp = 0, ksDown = 1, ksChar = 2 };

class TKeyboardData : public TRefObject {
 public:
  std::uint16_t Key = 0;  // virtual-key code
  std::uint8_t Shift = 0;
  std::uint8_t State = ksUp;
  std::uint8_t Handled = 0;
};

}  // namespace kyv
