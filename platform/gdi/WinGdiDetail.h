// What the font half of the layer needs of a device context: its text state and the pixels of
// its selected bitmap. Not for the system's code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/WinGdi.h"

namespace win::gdi_detail {

struct DCTextState {
  HGDIOBJ Font = nullptr;  // nullptr: the DC's default font
  COLORREF TextColor = 0;
  COLORREF BkColor = 0x00FFFFFF;
  int BkMode = 2;  // OPAQUE
};

// False for an unknown DC.
bool ReadDCText(HDC hdc, DCTextState& state);
bool WriteDCText(HDC hdc, const DCTextState& state);

// The selected bitmap of a memory DC or the pixels of a window DC, row 0 at the top; false for
// the display DC and unknown DCs.
struct PixelView {
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  int Stride = 0;
  bool TopDown = false;
  BYTE* Bits = nullptr;
  BYTE* Row(int y) const {
    int memRow = TopDown ? y : Height - 1 - y;
    return Bits + static_cast<std::ptrdiff_t>(memRow) * Stride;
  }
};
bool ReadDCPixels(HDC hdc, PixelView& view);

// A device context that draws into caller-owned 32-bit pixels (blue, green, red, spare; top row
// first, rows of width * 4 bytes), kept alive by `keep` until DeleteDC. No bitmap can be
// selected into it. nullptr for an empty or oversized area.
HDC CreateWindowSurfaceDC(std::shared_ptr<void> keep, BYTE* bits, int width, int height);
// Runs the function while no DC draws, so that pixels a DC draws into can be copied whole.
void WithDrawingHeld(const std::function<void()>& fn);
// Whether anything was drawn through such a DC (ReadDCPixels counts as drawing).
bool WindowDCDrawn(HDC hdc);

// Implemented by the font half: whether obj is a live font handle, and freeing one.
bool IsFontObject(HGDIOBJ obj);
bool DeleteFontObject(HGDIOBJ obj);
// The font a DC uses until another is selected.
HGDIOBJ StockFontObject();

// For the DirectWrite stand-in: every installed face with its first family name; the face of
// the font selected into a DC; the code points a face maps, as inclusive ranges.
struct FontFileEntry {
  std::string Family;
  std::string File;
  int Index = 0;
};
std::vector<FontFileEntry> ListFontFiles();
bool SelectedFaceFile(HDC hdc, std::string& file, int& index);
bool FaceRanges(const std::string& file, int index,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges);

// For tests that weigh the work of text measurement: how many UTF-16 units the font half has
// laid out as lines (shaped) since the start, over all threads.
std::int64_t LaidOutUnits();

}  // namespace win::gdi_detail
