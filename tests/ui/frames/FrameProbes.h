// A frame device and a control that write what reaches them into one shared log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values/qxColorTypes.h"
#include "text/fonts/qxTextServices.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/frames/qxFrameControls.h"

namespace kyvtest {

using kyv::TPoint;
using kyv::TRect;

// The four numbers are edges, not a size: {10,20,30,40} gives "(10,20,30,40)", a rectangle 20 wide
// and 20 high.
inline std::string RectText(const TRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

class ProbeDevice : public kyv::TFrameDevice {
 public:
  ProbeDevice() : TFrameDevice(96, 96) {}
  std::vector<TRect> Invalidated;  // non-empty rectangles only
  int LayoutRequests = 0;
  bool TimerOn = false;
  int TimerSwitches = 0;
  TPoint Screen;

  void SetUpdateTimer(bool active) override {
    TimerOn = active;
    // Counts calls, not changes, so a repeated call with the same state would show up as an extra
    // switch.
    ++TimerSwitches;
  }
  TPoint ScreenOrigin(kyv::TDrawFrame*) override { return Screen; }
  void InvalidateRect(const TRect& rect) override {
    // An empty rectangle stands for a request to lay out again, so it is counted apart and never
    // reaches Invalidated.
    if (kyv::IsRectEmpty(rect))
      ++LayoutRequests;
    else
      Invalidated.push_back(rect);
  }
  kyv::TRef<kyv::TImageTextElement> DrawText(const std::u16string&, std::int32_t, std::int32_t,
                                             const kyv::TFontParams&, std::int32_t) override {
    return nullptr;
  }
  void GetTextMetrics(kyv::TFontMetrics& metrics, const kyv::TFontParams&) override {
    metrics = {};
  }
};

// Paints its own rectangle; logs mouse input, focus and structure changes as short words.
class Probe : public kyv::TFrameControl {
 public:
  Probe(kyv::TDrawFrame* frame, std::string name, std::vector<std::string>* log)
      : TFrameControl(frame), Name(std::move(name)), Log(log) {}
  ~Probe() override {
    if (Destroyed) ++*Destroyed;
  }
  std::string Name;
  std::vector<std::string>* Log;
  // Points at a counter of the test, which must outlive the control because the destructor writes
  // through it.
  int* Destroyed = nullptr;
  bool ReleaseSelfOnDown = false;
  bool HandleKeys = false;
  bool InvalidateInPaint = false;

  void Write(const std::string& s) {
    if (Log) Log->push_back(Name + ":" + s);
  }
  void MouseEvent(kyv::qxDrawFrameUtils::TMouseData* m) override {
    static const char* kinds[] = {"move", "down", "up", "dbl", "wheel"};
    // The word is picked by using Kind as an index, so the table must keep the numeric order of
    // the mk constants. Button 0 is left out: a left press at (5,5) logs "down1@5,5", a plain move
    // "move@5,5".
    Write(std::string(kinds[m->Kind]) + (m->Button ? std::to_string(m->Button) : "") + "@" +
          std::to_string(m->Pos.x) + "," + std::to_string(m->Pos.y));
    if (m->Kind == kyv::mkWheel) kyv::ClaimWheel(m->Wheel, this);
    if (m->Kind == kyv::mkDown && ReleaseSelfOnDown) {
      // The parent is fetched while this control is still in its tree. After Free the method goes
      // on to use this object, so the flag needs an open update bracket, which keeps the memory
      // until the outermost one ends.
      kyv::TFrameControl* parent = Parent;
      parent->RemoveChildAt(Index);
      Free();
    }
    TFrameControl::MouseEvent(m);
  }
  void MouseLeave() override {
    Write("leave");
    TFrameControl::MouseLeave();
  }
  void ShownChanged(bool shown) override { Write(shown ? "shown" : "hidden"); }
  void Paint(kyv::TDrawSurfaceEx* surface) override {
    surface->FillRect({0, 0, Width, Height}, kyv::TFColorA{});
    if (InvalidateInPaint) kyv::TDrawFrame::Invalidate(this);
  }
  void EnabledChanged() override {
    Write("enabled");
    TFrameControl::EnabledChanged();
  }
  void ChildRemoved(kyv::TFrameControl* child) override {
    // Written before the base method runs, so the word shows whether the parent still had its
    // focus on the child when the notification came.
    Write(std::string("removed,focused=") + (FocusedChild == child ? "yes" : "no"));
    TFrameControl::ChildRemoved(child);
  }
  void KeyDown(kyv::TKeyboardData* key) override {
    if (HandleKeys) key->Handled = 1;
    TFrameControl::KeyDown(key);
  }
};

// Writes every fill in device coordinates (the offset applied, cut to the clip).
class ProbeSurface : public kyv::TDrawSurfaceEx {
 public:
  std::vector<TRect> Fills;
  bool IsRectVisible(const TRect& r) override {
    TRect d;
    kyv::OffsetRect(d, r, Offset);
    return kyv::IntersectRectInPlace(d, Clip);
  }
  void FillRect(const TRect& rect, kyv::TFColorA) override {
    TRect d;
    kyv::OffsetRect(d, rect, Offset);
    // What is stored is the visible part only: with Offset {10,10} and Clip {0,0,20,20}, a fill of
    // {0,0,30,5} is kept as {10,10,20,15}. A fill wholly outside the clip leaves no entry.
    if (kyv::IntersectRectInPlace(d, Clip)) Fills.push_back(d);
  }
  void DrawTextElement(kyv::TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(kyv::TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(kyv::TImage*, const TRect&, kyv::TImageDrawParams&) override {}
};

// A device with a root control of 200 × 200 ("root") and the bracket held for the test.
struct ProbeTree {
  // Members are destroyed in reverse order, so Root goes first, while Log and Device still exist,
  // and the bracket closes last of all.
  kyv::TFrameUpdateScope Bracket;
  kyv::TRef<ProbeDevice> Device = kyv::MakeRef<ProbeDevice>();
  std::vector<std::string> Log;
  kyv::TRef<Probe> Root;

  ProbeTree() {
    Root = kyv::TRef<Probe>::Adopt(new Probe(kyv::CreateRootFrame(Device.Get()), "root", &Log));
    Root->SetSize(200, 200);
  }
  // The parent's child array holds the new control's reference.
  Probe* Add(kyv::TFrameControl* parent, const std::string& name, TRect bounds) {
    // Bounds are edges relative to the parent: {30,0,100,10} in a panel placed at (10,10) starts
    // at (40,10) of the root.
    auto* p = new Probe(parent->NewChildFrame(), name, &Log);
    p->SetBoundsRect(bounds);
    return p;
  }
  kyv::TDrawFrame* RootFrame() { return Root->Frame; }
};

}  // namespace kyvtest
