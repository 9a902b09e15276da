/*
 * Paints a skinned bar of buttons into one bitmap and turns mouse events into button clicks.
 * LoadSkin reads the cell grid and the action list, SetButtons builds the objects from those
 * actions, and Layout gives cells and objects their pixel positions. Later changes widen DirtyRect
 * through Invalidate, and Redraw then repaints that area and reports it through OnChanged. Loaded
 * ties the steps together: it is set at the end of a successful LoadSkin, cleared by Fail, and
 * SetButtons and Redraw do little or nothing without it.
 */
#include "player/overlay/NavBar2.h"

#include <algorithm>
#include <limits>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/text/kvStringUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/SysBitmapUtils.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/kvLoadCallBack.h"
#include "show/values/ParamStrUtils.h"

namespace kyv {

namespace {

// Must stay in ascending order, because IsKnownAction looks names up with a binary search.
constexpr std::u16string_view KnownActionNames[] = {u"backward", u"exit",  u"forward", u"help",
                                                    u"home",     u"pause", u"print"};

// Right and bottom are exclusive, and an inverted rectangle counts as empty, which is what
// Intersect relies on.
bool IsEmptyArea(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// Rectangles that do not touch give an inverted result, not a zero one: 0..10 with 20..30 yields
// left 20 and right 10. Test the result with IsEmptyArea before using its size.
TRect Intersect(const TRect& a, const TRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool Meets(const TRect& a, const TRect& b) {
  return !IsEmptyArea(Intersect(a, b));
}

// Skin numbers may be as large as 32 bits allow, so callers add and subtract in 64 bits and
// saturate here instead of overflowing.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::u16string DecimalText(std::int32_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// Strips the plain space character alone; tabs stay. Text made up of spaces gives an empty string.
std::u16string Trim(std::u16string_view s) {
  std::size_t a = s.find_first_not_of(u' ');
  if (a == std::u16string_view::npos) return {};
  std::size_t b = s.find_last_not_of(u' ');
  return std::u16string(s.substr(a, b - a + 1));
}

// Accepts a null section and returns the default, so callers can pass on the result of FindSection
// without testing it.
std::u16string ReadText(TIniList* section, std::u16string_view key, std::u16string_view def = {}) {
  return section ? section->ReadString(key, def) : std::u16string(def);
}

// A missing section and text that is not a number both read as 0, so callers cannot tell them from
// a written 0.
std::int32_t ReadIniInt(TIniList* section, std::u16string_view key) {
  std::int32_t v = 0;
  return TryParseInt32(ReadText(section, key), v) ? v : 0;
}

void LoadYield(TRefObject* sender) {
  LoadYieldCallback.Get()(sender);
}

}  // namespace

// The match is case sensitive, unlike the section prefix test in LoadSkin: "Action-home" is taken,
// "Action-Home" is not.
bool TNavBar::IsKnownAction(std::u16string_view name) {
  return std::binary_search(std::begin(KnownActionNames), std::end(KnownActionNames), name);
}

void TNavBar::Dispose() {
  Cells.clear();
  Objects.clear();
  Cache.Items.clear();
  TCustomNavBar::Dispose();
}

// Puts the bar in the unloaded state. Objects is emptied here, so a reference to one of its
// elements is dead afterwards; ReadTexture and ReadObject therefore return false at once, and
// their callers must stop too.
void TNavBar::Fail(std::u16string_view text) {
  LogSkinError(text);
  Loaded = false;
  Objects.clear();
  ObjectsCount = 0;
  Bitmap.Reset();
  DirtyRect = {};
}

// Cells are stored row by row: with 4 columns, column 2 of row 3 is index 2 * 4 + 1 = 9. Resizing
// to an unchanged size moves nothing, so returned pointers stay good until the counts change or
// Cells is cleared.
TNavCell* TNavBar::GetCell(std::int32_t col, std::int32_t row) {
  if (col < 1 || row < 1 || col > ColsCount || row > RowsCount) return nullptr;
  Cells.resize(static_cast<std::size_t>(ColsCount) * RowsCount);
  return &Cells[static_cast<std::size_t>(row - 1) * ColsCount + col - 1];
}

// The cache key is lower-cased while the file is opened with the name as written, so two spellings
// that differ in case share one picture.
TRef<TSysBitmap> TNavBar::LoadImage(const std::u16string& fileName) {
  if (fileName.empty()) return nullptr;
  std::u16string full = FSkinFolder.empty() ? fileName : FSkinFolder + fileName;
  std::u16string key = LowerCaseText(full);
  auto found = Cache.Items.find(key);
  if (found != Cache.Items.end()) return found->second.Source;
  // The result is stored whatever it is, so a null picture is remembered and the load is not
  // repeated for the next button that names it.
  TBmpCache::TItem& item = Cache.Items[key];
  item.Source = LoadSkinBitmap(full);
  return item.Source;
}

// Fills one texture from the skin, using defBounds and defFile as the defaults of the reads. With
// a null section the defaults are all there is, which is how the play faces are loaded. A missing
// picture still returns true; false means Fail has already run.
bool TNavBar::ReadTexture(TNavTexture& out, TIniList* section, std::u16string_view boundsKey,
                          std::u16string_view fileKey, const std::u16string& defBounds,
                          const std::u16string& defFile, bool gray) {
  std::vector<std::u16string> values = SplitCommaList(ReadText(section, boundsKey, defBounds));
  if (values.size() != 4) {
    Fail(
        u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But "
        u"KYV found only " +
        DecimalText(static_cast<std::int32_t>(values.size())) + u" values.");
    return false;
  }
  out.Bounds = ParseBounds(values);
  std::u16string file = fileKey.empty() ? defFile : ReadText(section, fileKey, defFile);
  out.Texture = LoadImage(file);
  if (!gray || !out.Texture) return true;
  // The region is cut to the picture before copying: bounds 90..120 on a picture 100 wide leave a
  // copy 10 wide.
  TRect region = Intersect(out.Bounds, {0, 0, out.Texture->Width, out.Texture->Height});
  // Bounds wholly outside the picture drop the texture but keep the bounds, so the face is not
  // drawn yet still has a size for centring.
  if (IsEmptyArea(region)) {
    out.Texture.Reset();
    return true;
  }
  // Built the same way as the key in LoadImage, so this finds the entry that call just made.
  TBmpCache::TItem& item =
      Cache.Items[LowerCaseText(FSkinFolder.empty() ? file : FSkinFolder + file)];
  std::u16string key = DecimalText(out.Bounds.left) + DecimalText(out.Bounds.top) +
                       DecimalText(out.Bounds.right) + DecimalText(out.Bounds.bottom) + u"G";
  TRef<TSysBitmap>& copy = item.Derived[key];
  if (!copy) {
    std::int32_t w = region.right - region.left, h = region.bottom - region.top;
    copy = TRef<TSysBitmap>(CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8).Get());
    // The region is copied before it is turned gray, because the source picture is shared and the
    // hover and pressed faces may need its colors.
    copy->CopyRect({0, 0, w, h}, out.Texture.Get(), {region.left, region.top}, 0);
    MakeBitmapGray(copy.Get());
  }
  // The copy holds nothing but the region, so the bounds must restart at 0,0; the old ones would
  // point into the wrong place.
  out.Texture = copy;
  out.Bounds = {0, 0, copy->Width, copy->Height};
  return true;
}

// State of the previous skin is dropped before the first possible failure, so a refused skin
// leaves no old buttons behind. On success there are cells but still no objects: SetButtons has to
// follow.
bool TNavBar::LoadSkin(TIniFile* skin, const std::u16string& folder) {
  Loaded = false;
  Cells.clear();
  Objects.clear();
  ObjectsCount = 0;
  Cache.Items.clear();
  Bitmap.Reset();
  DirtyRect = {};
  FSkin = TRef<TIniFile>(skin);
  FSkinFolder = folder;
  LoadYield(this);
  Actions.clear();
  if (!skin) {
    Fail(u"no skin document");
    return false;
  }
  // The order of sections in the skin defines the indexes that SetButtons receives. Unknown
  // actions take no index: with home, an unknown name and exit, home is 0 and exit is 1.
  for (std::int32_t i = 0; i < skin->Count(); ++i) {
    TIniItem* item = skin->Item(i);
    if (!dynamic_cast<TIniSection*>(item)) continue;
    std::u16string name = Trim(TIniItem::GetName(item));
    if (name.size() < 7 || UpperCaseText(std::u16string_view(name).substr(0, 7)) != u"ACTION-")
      continue;
    std::u16string action = name.substr(7);
    if (IsKnownAction(action)) Actions.push_back(action);
  }
  TIniList* common = skin->FindSection(u"Common");
  TIniList* withObjects = skin->FindSection(u"CellWithObjects");
  ColsCount = ReadIniInt(common, u"ColsCount");
  RowsCount = ReadIniInt(common, u"RowsCount");
  // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // limit. Zero counts are accepted and give a grid without cells.
  if (ColsCount < 0 || RowsCount < 0 || std::int64_t{ColsCount} * RowsCount > MaxCells) {
    Fail(u"the cell grid " + DecimalText(ColsCount) + u" x " + DecimalText(RowsCount) +
         u" is out of range");
    // With both counts at 0, GetCell answers null for any position, so nothing can index the
    // refused grid.
    ColsCount = RowsCount = 0;
    return false;
  }
  LeftOffset = ReadIniInt(withObjects, u"LeftOffset");
  TopOffset = ReadIniInt(withObjects, u"TopOffset");
  RightOffset = ReadIniInt(withObjects, u"RightOffset");
  BottomOffset = ReadIniInt(withObjects, u"BottomOffset");
  std::vector<std::u16string> cell = SplitCommaList(ReadText(withObjects, u"Cell"));
  if (cell.size() != 2) {
    Fail(u"Incorrect number of parameters in field \"Cell\"");
    return false;
  }
  // A part that is not a number becomes 1. A number outside the grid is accepted here; Layout then
  // finds no holder cell and leaves the objects unplaced.
  if (!TryParseInt32(cell[0], ObjectsCol)) ObjectsCol = 1;
  if (!TryParseInt32(cell[1], ObjectsRow)) ObjectsRow = 1;
  LoadYield(this);
  // The section name puts the column first, as in "Cell(2:1)" for column 2 of row 1. One cell with
  // malformed bounds refuses the whole skin.
  for (std::int32_t c = 1; c <= ColsCount; ++c) {
    for (std::int32_t r = 1; r <= RowsCount; ++r) {
      std::u16string name = u"Cell(" + DecimalText(c) + u":" + DecimalText(r) + u")";
      TIniList* section = skin->FindSection(name);
      std::vector<std::u16string> bounds = SplitCommaList(ReadText(section, u"Bounds"));
      if (bounds.size() != 4) {
        Fail(u"Incorrect number of parameters in field \"Bounds\" in [" + name + u"]");
        return false;
      }
      TNavCell* target = GetCell(c, r);
      target->Texture.Bounds = ParseBounds(bounds);
      target->Texture.Texture = LoadImage(ReadText(section, u"flnm_Texture"));
      // These sizes are a starting point: Layout overwrites them in the column and row of the cell
      // that holds the buttons.
      target->Width =
          Clamp32(std::int64_t{target->Texture.Bounds.right} - target->Texture.Bounds.left);
      target->Height =
          Clamp32(std::int64_t{target->Texture.Bounds.bottom} - target->Texture.Bounds.top);
    }
  }
  LoadYield(this);
  LoadYield(this);
  // Set last, so each early return above leaves the bar unloaded.
  Loaded = true;
  return true;
}

// Combines two sections: "Object1" and so on, counted from 1 by place in the bar, give shift,
// spacing and graying, while "Action-" plus the name gives the pictures. The same action can thus
// look different in two places.
bool TNavBar::ReadObject(TNavObject& object, std::int32_t index, const std::u16string& action) {
  TIniList* place = FSkin->FindSection(u"Object" + DecimalText(index + 1));
  object.ShiftPressed = ReadIniInt(place, u"ShiftPressed");
  object.GrayNormal = IsOneText(ReadText(place, u"GrayNormal"));
  object.Space = ReadIniInt(place, u"Space");
  TIniList* section = FSkin->FindSection(u"Action-" + action);
  // The normal values are read as plain text first, since they serve as defaults for the hover and
  // pressed states and for the play faces.
  const std::u16string normalBounds = ReadText(section, u"BtnTextureNormalBounds");
  const std::u16string normalFile = ReadText(section, u"flnm_BtnTextureNormal");
  const std::u16string hoverBounds = ReadText(section, u"BtnTextureHoverBounds", normalBounds);
  const std::u16string pressedBounds = ReadText(section, u"BtnTexturePressedBounds", normalBounds);
  const bool gray = object.GrayNormal;
  // Graying applies to state 0 alone, so a gray button gains its color on hover. The chain stops
  // at the first failure, which matters because Fail has by then destroyed the object being
  // filled.
  if (!ReadTexture(object.Button[0], section, u"BtnTextureNormalBounds", u"flnm_BtnTextureNormal",
                   {}, {}, gray) ||
      !ReadTexture(object.Button[1], section, u"BtnTextureHoverBounds", u"flnm_BtnTextureHover",
                   normalBounds, normalFile, false) ||
      !ReadTexture(object.Button[2], section, u"BtnTexturePressedBounds", u"flnm_BtnTexturePressed",
                   normalBounds, normalFile, false))
    return false;
  const std::u16string normalPlay = ReadText(section, u"flnm_BtnTextureNormalPlay");
  // The normal play picture decides whether the set exists. Play faces have no bounds of their own
  // and reuse those of the matching button state.
  object.HasPlay = !normalPlay.empty();
  if (object.HasPlay) {
    const std::u16string hoverPlay = ReadText(section, u"flnm_BtnTextureHoverPlay", normalPlay);
    const std::u16string pressedPlay = ReadText(section, u"flnm_BtnTexturePressedPlay", normalPlay);
    if (!ReadTexture(object.Play[0], nullptr, u"", u"", normalBounds, normalPlay, gray) ||
        !ReadTexture(object.Play[1], nullptr, u"", u"", hoverBounds, hoverPlay, false) ||
        !ReadTexture(object.Play[2], nullptr, u"", u"", pressedBounds, pressedPlay, false))
      return false;
  }
  const std::u16string bgBounds = ReadText(section, u"BgTextureNormalBounds");
  const std::u16string bgFile = ReadText(section, u"flnm_BgTextureNormal");
  if (!ReadTexture(object.Background[0], section, u"BgTextureNormalBounds", u"flnm_BgTextureNormal",
                   {}, {}, false) ||
      !ReadTexture(object.Background[1], section, u"BgTextureHoverBounds", u"flnm_BgTextureHover",
                   bgBounds, bgFile, false) ||
      !ReadTexture(object.Background[2], section, u"BgTexturePressedBounds",
                   u"flnm_BgTexturePressed", bgBounds, bgFile, false))
    return false;
  // The normal background sets the object's size for layout, drawing and hit testing; the other
  // states do not change it.
  const TRect& b = object.Background[0].Bounds;
  object.Width = Clamp32(std::int64_t{b.right} - b.left);
  object.Height = Clamp32(std::int64_t{b.bottom} - b.top);
  return true;
}

void TNavBar::SetButtons(const std::int32_t* buttons, std::int32_t count) {
  TCustomNavBar::SetButtons(buttons, count);
  if (!Loaded) return;
  TIniList* objects = FSkin->FindSection(u"Objects");
  // The skin's count is capped by the buttons supplied and raised to 0 if negative: Count=5 with 3
  // buttons builds 3 objects.
  ObjectsCount = std::max(
      0, std::min(ReadIniInt(objects, u"Count"), static_cast<std::int32_t>(Buttons.size())));
  Objects.assign(ObjectsCount, TNavObject());
  for (std::int32_t i = 0; i < ObjectsCount; ++i) {
    std::int32_t action = Buttons[i];
    if (action < 0 || action >= static_cast<std::int32_t>(Actions.size())) {
      Fail(u"button " + DecimalText(i) + u" names no action of the skin");
      return;
    }
    // On failure Objects is already empty and the error logged, so nothing is laid out or drawn.
    if (!ReadObject(Objects[i], i, Actions[action])) return;
  }
  Layout();
  Invalidate({0, 0, Width, Height});
  Redraw();
}

// Sizes are settled first, then positions are summed from them; the reverse order would place
// cells by their old sizes. The holder's size is computed from scratch, so repeated calls do not
// let it grow.
void TNavBar::Layout() {
  TNavCell* holder = GetCell(ObjectsCol, ObjectsRow);
  if (holder) {
    std::int64_t w = std::int64_t{LeftOffset} + RightOffset;
    std::int64_t h = std::int64_t{TopOffset} + BottomOffset;
    if (!Objects.empty()) {
      // Spacing follows the last object too: offsets of 10 and 10 with three objects 40 wide and 5
      // apart give 20 + 3 * 45 = 155.
      for (const TNavObject& o : Objects) w += std::int64_t{o.Width} + o.Space;
      // The first object's height stands for the row; taller ones after it do not enlarge the
      // cell.
      h += Objects[0].Height;
      // The holder's column takes its width and the holder's row its height, so the border cells
      // around the buttons stretch with them.
      for (std::int32_t r = 1; r <= RowsCount; ++r)
        if (TNavCell* cell = GetCell(ObjectsCol, r)) cell->Width = Clamp32(w);
      for (std::int32_t c = 1; c <= ColsCount; ++c)
        if (TNavCell* cell = GetCell(c, ObjectsRow)) cell->Height = Clamp32(h);
    }
    holder->Width = Clamp32(w);
    holder->Height = Clamp32(h);
  }
  std::int64_t x = 0;
  // A column advances x by the width of its cell in row 1, and a row advances y by the height of
  // its cell in column 1. The final sums become the size of the bar.
  for (std::int32_t c = 1; c <= ColsCount; ++c) {
    for (std::int32_t r = 1; r <= RowsCount; ++r)
      if (TNavCell* cell = GetCell(c, r)) cell->X = Clamp32(x);
    // A skin may name columns and no rows (or the reverse): such a grid has no cells.
    if (TNavCell* first = GetCell(c, 1)) x += first->Width;
  }
  std::int64_t y = 0;
  for (std::int32_t r = 1; r <= RowsCount; ++r) {
    for (std::int32_t c = 1; c <= ColsCount; ++c)
      if (TNavCell* cell = GetCell(c, r)) cell->Y = Clamp32(y);
    if (TNavCell* first = GetCell(1, r)) y += first->Height;
  }
  if (holder) {
    std::int64_t left = std::int64_t{holder->X} + LeftOffset;
    for (TNavObject& o : Objects) {
      o.Top = Clamp32(std::int64_t{holder->Y} + TopOffset);
      o.Left = Clamp32(left);
      left += std::int64_t{o.Width} + o.Space;
    }
  }
  Width = Clamp32(x);
  Height = Clamp32(y);
}

void TNavBar::Invalidate(const TRect& rect) {
  // An empty area is replaced, not merged: its zeros would otherwise stretch the union to the top
  // left corner.
  if (IsEmptyArea(DirtyRect)) {
    DirtyRect = rect;
    return;
  }
  DirtyRect = {std::min(DirtyRect.left, rect.left), std::min(DirtyRect.top, rect.top),
               std::max(DirtyRect.right, rect.right), std::max(DirtyRect.bottom, rect.bottom)};
}

void TNavBar::Redraw() {
  if (!Loaded || IsEmptyArea(DirtyRect) || ColsCount == 0 || RowsCount == 0) return;
  // A bar without area, or one too large to be a bar, has no picture.
  if (Width <= 0 || Height <= 0 || Width > MaxSide || Height > MaxSide ||
      std::int64_t{Width} * Height > MaxArea) {
    DirtyRect = {};
    return;
  }
  // A new bitmap has no earlier picture to keep, so the whole bar is painted whatever was marked.
  if (!Bitmap || Bitmap->Width != Width || Bitmap->Height != Height) {
    Bitmap = TRef<TSysBitmap>(CreateWrappedDirectBitmap(Width, Height, PixelFormatA8R8G8B8).Get());
    DirtyRect = {0, 0, Width, Height};
  }
  // A pressed button's shift may reach past the bar.
  const TRect dirty = Intersect(DirtyRect, {0, 0, Width, Height});
  // Reset before the callbacks below run, so an area invalidated from inside one of them is kept
  // for the next Redraw.
  DirtyRect = {};
  if (IsEmptyArea(dirty)) return;
  // Faces are alpha blended, so the old pixels have to be wiped first or they would show through.
  SetAlphaRect(Bitmap.Get(), dirty, 0);
  LoadYield(this);
  if (ShowBackground) {
    for (const TNavCell& cell : Cells) {
      TRect rect{cell.X, cell.Y, Clamp32(std::int64_t{cell.X} + cell.Width),
                 Clamp32(std::int64_t{cell.Y} + cell.Height)};
      if (!cell.Texture.Texture || IsEmptyArea(cell.Texture.Bounds) || !Meets(rect, dirty))
        continue;
      TileBitmapRect(Bitmap.Get(), cell.Texture.Texture.Get(), rect, cell.Texture.Bounds,
                     Intersect(rect, dirty));
    }
  }
  LoadYield(this);
  // Without an OnIsPlaying callback the bar counts as playing and shows the ordinary faces.
  const bool paused = OnIsPlaying && !OnIsPlaying(this);
  auto draw = [&](const TNavTexture& t, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h) {
    if (!t.Texture) return;
    // Never read past the texture's region or its picture.
    TRect src = Intersect(t.Bounds, {0, 0, t.Texture->Width, t.Texture->Height});
    // Limits the copy to what the picture holds: bounds 10..50 on a picture 30 wide leave at most
    // 20 columns.
    w = std::min<std::int64_t>(w, std::int64_t{src.right} - t.Bounds.left);
    h = std::min<std::int64_t>(h, std::int64_t{src.bottom} - t.Bounds.top);
    if (w <= 0 || h <= 0 || t.Bounds.left < 0 || t.Bounds.top < 0) return;
    AlphaBlendDraw(Bitmap.Get(), x, y, w, h, t.Texture.Get(), t.Bounds.left, t.Bounds.top);
  };
  for (const TNavObject& o : Objects) {
    TRect rect{o.Left, o.Top, Clamp32(std::int64_t{o.Left} + o.Width),
               Clamp32(std::int64_t{o.Top} + o.Height)};
    if (!Meets(rect, dirty)) continue;
    const std::uint8_t s = std::min<std::uint8_t>(o.State, 2);
    draw(o.Background[s], o.Left, o.Top, o.Width, o.Height);
    // The normal face's size centres all states, so a face does not jump on hover. An object 40
    // wide with a face 24 wide puts it 8 pixels in.
    const TRect& nb = o.Button[0].Bounds;
    const std::int32_t w = Clamp32(std::int64_t{nb.right} - nb.left);
    const std::int32_t h = Clamp32(std::int64_t{nb.bottom} - nb.top);
    std::int32_t x = Clamp32(o.Left + (std::int64_t{o.Width} - w) / 2);
    std::int32_t y = Clamp32(o.Top + (std::int64_t{o.Height} - h) / 2);
    if (s == 2) {
      x = Clamp32(std::int64_t{x} + o.ShiftPressed);
      y = Clamp32(std::int64_t{y} + o.ShiftPressed);
    }
    draw(o.HasPlay && paused ? o.Play[s] : o.Button[s], x, y, w, h);
  }
  LoadYield(this);
  if (Hue != 0) ShiftBitmapHSL(Bitmap.Get(), dirty, this, Hue, 0, 0);
  if (OnChanged) OnChanged(this, dirty);
}

// Marks the area and leaves painting to the caller, who can change several objects and then call
// Redraw once. An unchanged state marks nothing.
void TNavBar::SetState(TNavObject& object, std::uint8_t state) {
  if (object.State == state) return;
  TRect rect{object.Left, object.Top, Clamp32(std::int64_t{object.Left} + object.Width),
             Clamp32(std::int64_t{object.Top} + object.Height)};
  // A pressed face is drawn shifted, so the area grows by the shift both when entering and when
  // leaving that state; otherwise a trail could remain.
  if (object.State == 2 || state == 2) {
    rect.right = Clamp32(std::int64_t{rect.right} + object.ShiftPressed);
    rect.bottom = Clamp32(std::int64_t{rect.bottom} + object.ShiftPressed);
  }
  object.State = state;
  Invalidate(rect);
}

// Left and top edges belong to the object, right and bottom do not, so neighbours without spacing
// never both match.
bool TNavBar::Hit(const TNavObject& o, std::int32_t x, std::int32_t y) const {
  return o.Left <= x && x < std::int64_t{o.Left} + o.Width && o.Top <= y &&
         y < std::int64_t{o.Top} + o.Height;
}

// The time itself is not used; the call serves as a tick to poll the play state. The first tick
// redraws even if the state equals the initial LastPlaying.
void TNavBar::SetPosition(double) {
  if (!OnIsPlaying) return;
  const bool playing = OnIsPlaying(this);
  if (FirstTick || playing != LastPlaying) {
    for (TNavObject& o : Objects) {
      if (!o.HasPlay) continue;
      Invalidate({o.Left, o.Top, Clamp32(std::int64_t{o.Left} + o.Width),
                  Clamp32(std::int64_t{o.Top} + o.Height)});
      break;
    }
    Redraw();
  }
  FirstTick = false;
  LastPlaying = playing;
}

void TNavBar::MouseEvent(std::int32_t button, std::uint32_t shift, std::int32_t x, std::int32_t y,
                         std::int32_t kind) {
  KYV_ASSERT(kind >= NavMouseMove && kind <= NavMouseRelease, "unknown mouse event kind");
  // Measured against the bitmap, so until something has been drawn the pointer counts as outside.
  const bool inside = Bitmap && x >= 0 && x < Bitmap->Width && y >= 0 && y < Bitmap->Height;
  bool wasInside = MouseInside;
  if (kind == NavMousePress) {
    if (!inside || button != 1) return;
    // Set even when the press hits no button. PressedIndex then stays -1, and dragging across
    // buttons neither highlights nor clicks them.
    Pressing = true;
    PressedIndex = -1;
    for (std::size_t i = 0; i < Objects.size(); ++i) {
      if (Hit(Objects[i], x, y)) {
        SetState(Objects[i], 2);
        PressedIndex = static_cast<std::int32_t>(i);
      } else {
        SetState(Objects[i], 0);
      }
    }
    Redraw();
    return;
  }
  if (kind == NavMouseRelease) {
    if (!inside && !MouseInside) return;
    if (!inside) MouseInside = false;
    if (button != 1) return;
    // Forces the leave branch below when the button is let go outside the bar, so the pressed face
    // is reset.
    wasInside = true;
    // A click needs the release over the same button that was pressed. The index is checked
    // against the current Objects because SetButtons may have rebuilt them since the press.
    if (Pressing && PressedIndex >= 0 && PressedIndex < static_cast<std::int32_t>(Objects.size()) &&
        OnButton && Hit(Objects[PressedIndex], x, y))
      OnButton(this, PressedIndex);
    // Cleared before the pass below, so the button still under the pointer goes to hover and not
    // back to pressed.
    Pressing = false;
    PressedIndex = -1;
  }
  if (Pressing || inside) {
    // The left button is down but was not pressed on this bar, so a drag that began elsewhere
    // highlights nothing.
    if ((shift & NavShiftLeftHeld) && !Pressing) return;
    MouseInside = true;
    for (std::size_t i = 0; i < Objects.size(); ++i) {
      std::uint8_t state = 0;
      if (Hit(Objects[i], x, y))
        state = !Pressing ? 1 : (static_cast<std::int32_t>(i) == PressedIndex ? 2 : 0);
      SetState(Objects[i], state);
    }
    Redraw();
  } else if (wasInside) {
    MouseInside = false;
    for (TNavObject& o : Objects) SetState(o, 0);
    Redraw();
  }
}

// Installs a creator that ignores the kind asked for and replaces whatever was there. It has to
// run before VideoNavBarInitialization, which wraps the creator it finds.
void NavBar2Initialization() {
  NavBarCreator = [](std::u16string_view) -> TRef<TCustomNavBar> { return MakeRef<TNavBar>(); };
}

}  // namespace kyv
