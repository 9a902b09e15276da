// The windowless frame tree under a drawn form: frames with positions, clips, visibility and
// dirty marks; handlers bound to frames that paint, hit-test and take mouse input; and the device
// that routes the mouse through the tree, runs the layout and paint passes and calls handlers
// that asked for an update. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "ui/events/qxEvents.h"
#include "ui/frames/qxDrawFrameUtils.h"

namespace kyv {

class TDrawSurfaceEx;
class TFrameDevice;
class TFrameHandler;
class TImageTextElement;
struct TFontMetrics;
struct TFontParams;

class TDrawFrame : public TRefObject {
 public:
  enum : std::uint8_t {
    ffDirtyPath = 1,  // a change lies at or below; cleared by the layout pass
    ffInvalid = 2,    // bounds must be recomputed and the frame repainted
    ffMoved = 4,
    ffVisible = 8,
    ffClipping = 16,
    ffShown = 32,    // covers a non-empty area of the device
    ffClipped = 64,  // the area is cut by the clip
  };

  TFrameDevice* Device = nullptr;  // not counted
  TDrawFrame* Parent = nullptr;    // not counted
  std::int32_t Index = 0;
  std::vector<TDrawFrame*> Children;  // no references of their own
  TFrameHandler* Handler = nullptr;   // not counted
  std::uint8_t Flags = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  TRect ClipRect;
  TPoint ShownOrigin;
  TClipRef* ShownClip = nullptr;
  TRect Bounds;

  std::int32_t ChildCount() const { return static_cast<std::int32_t>(Children.size()); }

  // The new frame's one reference goes to the caller. Right after `after` when it is a child,
  // else last.
  TDrawFrame* AddChild(TDrawFrame* after);
  // Right before `before` when it is a child, else first.
  TDrawFrame* InsertChild(TDrawFrame* before);
  // Nil for an index outside 0..ChildCount.
  TDrawFrame* NewChild(std::int32_t index);

  static void SetHandler(TFrameHandler* handler, TDrawFrame* frame);
  static void SetPosition(TDrawFrame* frame, std::int32_t x, std::int32_t y);
  static void SetVisible(TDrawFrame* frame, bool visible);
  static bool IsVisible(const TDrawFrame* frame);
  static void SetClipRect(TDrawFrame* frame, const TRect& rect);
  static void SetClipping(TDrawFrame* frame, bool on);
  static bool IsClipping(const TDrawFrame* frame);
  static void Invalidate(TFrameHandler* handler);
  static bool RequestUpdate(TFrameHandler* handler);
  static TPoint ScreenOrigin(const TDrawFrame* frame);
  static TPoint FrameToScreen(const TDrawFrame* frame, const TPoint& point);
  static void RefreshMouse(TDrawFrame* frame);
  static TRef<TImageTextElement> DrawText(TDrawFrame* frame, const std::u16string& text,
                                          std::int32_t start, std::int32_t count,
                                          const TFontParams& font, std::int32_t flags);
  static void GetTextMetrics(TDrawFrame* frame, TFontMetrics& metrics, const TFontParams& font);

  void MarkInvalid();
  void MarkChanged();
  void InvalidateShown();

 protected:
  void Dispose() override;

 private:
  friend class TFrameDevice;
  friend class TFrameLayout;
  void SetClip(const TRect& rect, bool on);
  void SetShownClip(TClipRef* clip);
  void Detach();
};

TDrawFrame* CreateRootFrame(TFrameDevice* device);

// Base of everything bound to a frame. Its memory is never returned at once: the last release
// queues it, and the end of the outermost frame-update bracket frees the queue, so a handler
// released during an input, timer or paint pass stays readable until the pass is over.
class TFrameHandler : public TEventHandler {
 public:
  TDrawFrame* Frame = nullptr;  // not counted here; the bound frame's reference is the handler's
  std::uint8_t InPendingList = 0;
  std::int32_t UpdateIndex = 0;  // 1-based slot in the device's update list; 0 none

  virtual void ParamsChanged() {}
  virtual void Moving() {}
  virtual void Moved() {}
  virtual void ShownChanged(bool /*shown*/) {}
  // Enlarges rect by what the handler paints (frame coordinates).
  virtual void GetContentRect(TRect& /*rect*/) {}
  virtual void Paint(TDrawSurfaceEx* /*surface*/) {}
  // 0 = no hit.
  virtual std::int32_t HitTest(qxDrawFrameUtils::TMouseData* /*mouse*/) { return 0; }
  virtual void MouseEvent(qxDrawFrameUtils::TMouseData* /*mouse*/) {}
  virtual void MouseLeave() {}
  virtual void DoFrameChange() {}

 protected:
  void Dispose() override;
  void FreeInstance() override;

 private:
  friend void EndFrameUpdate();
  friend void FreePendingFrameHandlers();
};

class TFrameDevice : public TRefObject {
 public:
  TFrameDevice(float pixelsPerInchX, float pixelsPerInchY);

  TRef<TMouseEx> Mouse;
  TPoint LastPos;
  std::uint8_t HitTesting = 0;
  TDrawFrame* Hot = nullptr;  // not counted
  float PixelsPerInchX;
  float PixelsPerInchY;
  std::uint8_t UpdatePending = 0;
  std::vector<TFrameHandler*> UpdateList;  // not counted; a slot is nil once unregistered
  std::vector<TFrameHandler*> SpareList;
  std::int32_t DefaultCursor = 0;

  std::int32_t UpdateCount() const { return static_cast<std::int32_t>(UpdateList.size()); }

  virtual void SetUpdateTimer(bool active) = 0;
  // Routes a move at LastPos again; answers the cursor id.
  virtual std::int32_t RefreshMouse(TDrawFrame* root);
  virtual TPoint ScreenOrigin(TDrawFrame* root) = 0;
  // Device coordinates; an empty rectangle asks for a layout pass.
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual TRef<TImageTextElement> DrawText(const std::u16string& text, std::int32_t start,
                                           std::int32_t count, const TFontParams& font,
                                           std::int32_t flags) = 0;
  virtual void GetTextMetrics(TFontMetrics& metrics, const TFontParams& font) = 0;

  // Answers the cursor id.
  std::int32_t RouteMouse(TDrawFrame* root, const TPoint& pos, const TPoint& screenPos,
                          std::uint8_t shift, std::uint8_t kind, std::int32_t button,
                          bool hitTesting);
  // False only when the routed record names a different owner than the caller's.
  bool RouteWheel(TDrawFrame* root, std::uint8_t shift, TWheelRecord& wheel);
  // The pointer left the window: the hot frame gets MouseLeave.
  std::int32_t RouteMouseOutside(TDrawFrame* root, const TPoint& pos, const TPoint& screenPos);
  bool SetModifier(std::int32_t bit, bool down);

  bool RegisterUpdate(TFrameHandler* handler);
  bool UnregisterUpdate(TFrameHandler* handler);
  void FlushUpdates();

  void LayoutFrames(TDrawFrame* root, const TPoint& origin, const TRect& clip);
  void PaintFrames(TDrawSurfaceEx* surface, TDrawFrame* root, const TPoint& origin,
                   const TRect& clip);

  static bool RegisterUpdate(TFrameDevice* device, TFrameHandler* handler) {
    return device && device->RegisterUpdate(handler);
  }
  static bool UnregisterUpdate(TFrameDevice* device, TFrameHandler* handler) {
    return device && device->UnregisterUpdate(handler);
  }

 protected:
  void Dispose() override;
};

// The process-wide frame-update bracket; the end of the outermost one frees the memory of every
// handler released meanwhile.
void BeginFrameUpdate();
void EndFrameUpdate();
std::int32_t FrameUpdateDepth();
// Frees the queued handlers regardless of the bracket (for shutting down).
void FreePendingFrameHandlers();

// Holds the frame-update bracket for a scope.
class TFrameUpdateScope {
 public:
  TFrameUpdateScope() { BeginFrameUpdate(); }
  ~TFrameUpdateScope() { EndFrameUpdate(); }
  TFrameUpdateScope(const TFrameUpdateScope&) = delete;
  TFrameUpdateScope& operator=(const TFrameUpdateScope&) = delete;
};

}  // namespace kyv
