// Typing, deleting, selecting, clicking and pasting in a text edit, masked or not: records of
// four bytes (kind, code, shift, extra) drive the edit, then undoing everything must give back
// the text it started with.
#include <stdexcept>
#include <string>

#include "controls/edits/qxStdFrameEdit.h"
#include "fuzz/FuzzTarget.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/frames/qxDrawFrames.h"

namespace {

using namespace kyv;

// A device that measures nothing: the edit's behaviour, not the text's look, is under test.
class QuietDevice : public TFrameDevice {
 public:
  QuietDevice() : TFrameDevice(96, 96) {}
  void SetUpdateTimer(bool) override {}
  TPoint ScreenOrigin(TDrawFrame*) override { return {0, 0}; }
  void InvalidateRect(const TRect&) override {}
  TRef<TImageTextElement> DrawText(const std::u16string&, std::int32_t, std::int32_t,
                                   const TFontParams&, std::int32_t) override {
    return nullptr;
  }
  void GetTextMetrics(TFontMetrics& metrics, const TFontParams&) override { metrics = {}; }
};

class Root : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
};

// Enough records to reach deep merges; more add nothing but time.
constexpr std::size_t MaxRecords = 2000;

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const bool masked = data[0] & 1;
  const std::size_t textLength = std::min<std::size_t>(data[1], size - 2);
  const std::u16string first = TextOf(BytesOf(data + 2, textLength));
  data += 2 + textLength;
  size -= 2 + textLength;

  TFrameUpdateScope bracket;
  auto device = MakeRef<QuietDevice>();
  auto root = TRef<Root>::Adopt(new Root(CreateRootFrame(device.Get())));
  root->SetSize(200, 40);
  auto* edit = new TFrameEditText(root->NewChildFrame());
  edit->SetBoundsRect({0, 0, 200, 20});
  edit->SetText(first);
  if (masked) edit->SetPasswordChar(u'\x25CF');
  edit->Undo.Reset();  // the history starts from the first text
  edit->SetFocus();

  for (std::size_t i = 0; i + 4 <= size && i / 4 < MaxRecords; i += 4) {
    const std::uint8_t kind = data[i] % 5, code = data[i + 1], shift = data[i + 2] & 0x0F,
                       extra = data[i + 3];
    if (kind <= 2) {
      auto key = MakeRef<TKeyboardData>();
      key->State = kind;  // up, down, character
      key->Key = kind == ksChar && code >= 0xC0 ? 0x00E0 + code : code;
      key->Shift = shift;
      edit->DispatchKey(key.Get());
    } else if (kind == 3) {
      auto mouse = MakeRef<TMouseEx>();
      mouse->Kind = extra % 4;
      mouse->Button = (extra & 4) ? mbRight : mbLeft;
      mouse->Shift = shift;
      mouse->Pos = {code - 20, 5};
      mouse->Captured = (extra & 8) != 0;
      mouse->CaptureButton = mbLeft;
      edit->MouseEvent(mouse.Get());
    } else {
      // A paste of the next bytes as UTF-16 units, lone surrogates and NULs included.
      const std::size_t n = std::min<std::size_t>(extra, size - i - 4) & ~std::size_t{1};
      edit->ReplaceSelection(UnitsOf(data + i + 4, n));
      i += n;
    }
  }

  while (edit->DoUndoRedo(false)) {
  }
  if (edit->GetText() != first) throw std::logic_error("undoing everything lost the first text");
}
