// A bare frame device and a control that records what reaches it, for probes of the windowless
// control tree that need no window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/fonts/qxTextServices.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/frames/qxFrameControls.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvprobe {

class BareDevice : public kyv::TFrameDevice {
 public:
  explicit BareDevice(float ppi = 96) : TFrameDevice(ppi, ppi) {}
  void SetUpdateTimer(bool) override {}
  kyv::TPoint ScreenOrigin(kyv::TDrawFrame*) override { return {}; }
  void InvalidateRect(const kyv::TRect&) override {}
  kyv::TRef<kyv::TImageTextElement> DrawText(const std::u16string&, std::int32_t, std::int32_t,
                                             const kyv::TFontParams&, std::int32_t) override {
    return nullptr;
  }
  void GetTextMetrics(kyv::TFontMetrics& metrics, const kyv::TFontParams&) override {
    metrics = {};
  }
};

// Writes "<name>:<what>" lines; the root answers the styles it was given.
class Rec : public kyv::TFrameControl {
 public:
  Rec(kyv::TDrawFrame* frame, std::string name, std::vector<std::string>* log)
      : TFrameControl(frame), Name(std::move(name)), Log(log) {}
  std::string Name;
  std::vector<std::string>* Log;
  kyv::TControlStyles* Styles = nullptr;

  void Write(const std::string& s) {
    if (Log) Log->push_back(Name + ":" + s);
  }
  void MouseEvent(kyv::qxDrawFrameUtils::TMouseData* m) override {
    static const char* kinds[] = {"move", "down", "up", "dbl", "wheel"};
    Write(std::string(kinds[m->Kind < 5 ? m->Kind : 0]) + "@" + std::to_string(m->Pos.x) + "," +
          std::to_string(m->Pos.y));
    TFrameControl::MouseEvent(m);
  }
  void MouseLeave() override {
    Write("leave");
    TFrameControl::MouseLeave();
  }
  kyv::TControlStyles* GetStyles() override { return Styles ? Styles : TFrameControl::GetStyles(); }
};

// The bracket outlives the tree, so handlers released during a probe are freed at its end.
struct BareTree {
  kyv::TFrameUpdateScope Bracket;
  kyv::TRef<BareDevice> Device;
  std::vector<std::string> Log;
  kyv::TRef<Rec> Root;

  explicit BareTree(float ppi = 96, std::int32_t w = 200, std::int32_t h = 200)
      : Device(kyv::MakeRef<BareDevice>(ppi)) {
    Root = kyv::TRef<Rec>::Adopt(new Rec(kyv::CreateRootFrame(Device.Get()), "root", &Log));
    Root->SetSize(w, h);
  }
  // The parent's child array holds the new control's reference.
  Rec* Add(kyv::TFrameControl* parent, const std::string& name, kyv::TRect bounds) {
    auto* r = new Rec(parent->NewChildFrame(), name, &Log);
    r->SetBoundsRect(bounds);
    return r;
  }
};

}  // namespace kyvprobe
