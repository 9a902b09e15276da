// The system clipboard behind the portable one: Unicode text, device-independent bitmaps in
// both directions, a text-prefix test and the sequence number. Changes reach it through a
// clipboard notifier of the application window.
//
// DIB blocks on the clipboard come from other programs: every size, offset and count in one is
// checked before use, and a block that does not fit gives no picture (or the rows it holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/WinUser.h"
#include "ui/clipbrd/qxClipbrd.h"

namespace kyv {

class TFastDIB;
class TClipbrdNotifier;

class TClipboard : public TClipbrd {
 public:
  std::int32_t OpenCount = 0;
  win::HWND OwnerWindow = nullptr;
  bool Emptied = false;
  std::u16string LastImageName;
  TRef<TClipbrdNotifier> Notifier;

  TClipboard();

  std::u16string GetText() override;
  void SetText(const std::u16string& text) override;
  void SetImage(TImage* image, std::intptr_t arg1, std::intptr_t arg2) override;
  std::int32_t GetSequenceNumber() override;
  bool TextEquals(const std::u16string& text, bool ignoreCase) override;
  TRef<TImage> GetImage() override;

  // Whether the clipboard's Unicode text begins with the text.
  bool HasText(const std::u16string& text, bool ignoreCase);
  void Clear();
  void Close();
  bool Open();

  void SetTextBuffer(const char16_t* chars, std::size_t length);
  // Puts the DIB as CF_DIB (the clipboard is emptied once per outermost open).
  void PutDib(TFastDIB* dib);
  // The clipboard's CF_DIB into the DIB; false when there is none or it does not fit.
  bool ReadDib(TFastDIB* dib);

 protected:
  void Dispose() override;

 private:
  void EmptyOnce();
  void OnClipboardUpdate(TRefObject* sender);
};

// The clipboard made at start-up (also installed as Clipboard).
extern TClipboard* WinClipboard;

// Bytes of a packed DIB's header part (header plus colour table or masks) for the depth and
// compression as this clipboard writes them.
std::size_t DibHeaderPartSize(std::int32_t bits, std::uint32_t compression);
// A packed DIB (header part and pixels) of the DIB; empty when it has no pixels.
std::vector<std::uint8_t> DibBlock(TFastDIB* dib);
// Reads a packed DIB of size bytes into the DIB, bottom-up whatever the block's row order:
// false when the header, the colour table or the masks do not fit the block or describe no
// picture the system draws. Pixel data that ends early leaves the rows it did not reach zero.
bool ReadDibBlock(const std::uint8_t* block, std::size_t size, TFastDIB* dib);
// A DIB that a bitmap can present: 24 bits for palette, 16-bit and masked DIBs (through their
// colour table or masks), the DIB itself for 24 bits and plain 32 bits.
TRef<TFastDIB> DibForImage(TFastDIB* dib);

// Installs the system's clipboard as Clipboard (replacing one installed before).
void winClipbrdInitialization();

}  // namespace kyv
