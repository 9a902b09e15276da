// The show navigation bar: a grid of skin cells around one cell that holds a row of buttons,
// each button a background and a face per state (normal, hover, pressed), with optional play
// faces that stand in while the show is paused. It reports clicks on release over the pressed
// button and redraws only what changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/overlay/CustomNavBar.h"

namespace kyv {

class TIniList;

// Every loaded skin image once, by lower-cased file name, with its derived regions.
class TBmpCache {
 public:
  struct TItem {
    TRef<TSysBitmap> Source;
    std::map<std::u16string, TRef<TSysBitmap>> Derived;
  };
  std::map<std::u16string, TItem> Items;
};

struct TNavTexture {
  TRef<TSysBitmap> Texture;
  TRect Bounds;
};

struct TNavCell {
  TNavTexture Texture;
  std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

struct TNavObject {
  std::uint8_t State = 0;  // 0 normal, 1 hover, 2 pressed
  std::array<TNavTexture, 3> Button;
  std::array<TNavTexture, 3> Background;
  std::array<TNavTexture, 3> Play;
  std::int32_t Left = 0, Top = 0, Width = 0, Height = 0, Space = 0, ShiftPressed = 0;
  bool GrayNormal = false;
  bool HasPlay = false;
};

class TNavBar : public TCustomNavBar {
 public:
  // Grids larger than this many cells are refused as malformed.
  static constexpr std::int32_t MaxCells = 4096;
  // Bars wider or higher than this, or larger in area, are not drawn.
  static constexpr std::int32_t MaxSide = 8192;
  static constexpr std::int64_t MaxArea = 16 * 1024 * 1024;

  std::int32_t Width = 0, Height = 0;
  std::int32_t ColsCount = 0, RowsCount = 0;
  std::vector<TNavCell> Cells;
  std::vector<TNavObject> Objects;
  std::int32_t ObjectsCount = 0;
  std::int32_t LeftOffset = 0, TopOffset = 0, RightOffset = 0, BottomOffset = 0;
  std::int32_t ObjectsCol = 0, ObjectsRow = 0;
  TBmpCache Cache;
  TRect DirtyRect;
  bool LastPlaying = true;
  bool FirstTick = true;
  std::int32_t PressedIndex = -1;
  bool MouseInside = false;
  bool Loaded = false;
  bool Pressing = false;

  static bool IsKnownAction(std::u16string_view name);

  bool LoadSkin(TIniFile* skin, const std::u16string& folder) override;
  void SetButtons(const std::int32_t* buttons, std::int32_t count) override;
  void MouseEvent(std::int32_t button, std::uint32_t shift, std::int32_t x, std::int32_t y,
                  std::int32_t kind) override;
  void SetPosition(double time) override;
  void SetVolume(double) override {}
  void SetWidth(std::int32_t) override {}
  void SetHeight(std::int32_t) override {}
  void SetScale(double) override {}

  // 1-based; nil outside the grid.
  TNavCell* GetCell(std::int32_t col, std::int32_t row);
  void Invalidate(const TRect& rect);
  void Redraw();

 protected:
  void Dispose() override;

 private:
  TRef<TSysBitmap> LoadImage(const std::u16string& fileName);
  // False (reason logged) when the bounds text does not hold four values.
  bool ReadTexture(TNavTexture& out, TIniList* section, std::u16string_view boundsKey,
                   std::u16string_view fileKey, const std::u16string& defBounds,
                   const std::u16string& defFile, bool gray);
  bool ReadObject(TNavObject& object, std::int32_t index, const std::u16string& action);
  void Layout();
  void SetState(TNavObject& object, std::uint8_t state);
  bool Hit(const TNavObject& object, std::int32_t x, std::int32_t y) const;
  void Fail(std::u16string_view text);
};

void NavBar2Initialization();

}  // namespace kyv
