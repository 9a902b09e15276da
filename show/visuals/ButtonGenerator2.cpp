/*
 * Composes button skins of a requested width from nine-cell themes and serves them to the slide
 * host by key. Initialization creates the picture cache and sets the host hooks; a button key is
 * then parsed, its theme's producer looked up and, once that is loaded, RenderSkin copies the
 * cells and shifts the colours. Themes come from an INI stream or from a generated style, and both
 * pass through ReadTheme. ButtonCacheLock guards the cache, the producer lists and the producers'
 * names, FThemeLock the parsed theme; the two are taken one after the other, not nested.
 */
#include "show/visuals/ButtonGenerator2.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/containers/qxHashLists.h"
#include "core/documents/qxIni.h"
#include "core/text/qxByteStringLists.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/resources/qxKyvSlideHost.h"
#include "show/values/ParamStrUtils.h"
#include "show/visuals/qxBtnWizzard.h"
#include "text/vector/qxRasterizerUtils.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

namespace {

// Guards the state-picture cache and the producer lists of every host: skins of different keys
// are composed on the loader and the GUI thread at once.
std::mutex ButtonCacheLock;
// --- guarded by ButtonCacheLock
THashList* ButtonBitmaps = nullptr;

// ParseButtonKey drops this many characters without comparing them, so a change here alters both
// the writing and the reading of keys.
constexpr std::u16string_view ButtonKeyPrefix = u"Button: ";

// Optional blanks, one sign and decimal digits within 32 bits; anything else is 0.
std::int32_t KeyNumber(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // Empty text, blanks alone and a lone sign all end here as 0.
  if (i == text.size()) return 0;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + (text[i] - u'0');
    // Tested after each digit, so value cannot outgrow 64 bits however long the text is.
    // 2147483648 itself passes because "-2147483648" is a valid number; without the minus sign it
    // is turned down below.
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return 0;
  return static_cast<std::int32_t>(value);
}

std::u16string IntText(std::int32_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

TRef<TImage> WrapSkin(TRef<TSysBitmap> bitmap, const std::u16string& name) {
  // The hook is read once into a local, so the test and the call use the same value. Detach ends
  // the TRef's hold on the bitmap, which passes on as a raw pointer.
  TImageFromBitmapFunc hook = ImageFromBitmapHook;
  TBitmap* raw = bitmap.Detach();
  return hook ? hook(raw, true, name) : ImageFromBitmap(raw, true, name);
}

// The edges are numbers from the theme text and may lie anywhere in 32 bits, so the difference is
// taken in 64 bits. A cell whose right edge is left of its left edge counts as 0 wide.
std::int32_t CellWidth(const TBtnIniString& c) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t(c.Right) - c.Left, 0, MaxButtonSkinSide));
}
std::int32_t CellHeight(const TBtnIniString& c) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t(c.Bottom) - c.Top, 0, MaxButtonSkinSide));
}
std::int32_t ClampButtonSide(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, MaxButtonSkinSide));
}

// One cell's copy: destination columns [X0, X1) and rows [Y0, Y1); the source column is
// FixedX when set, else x - OffX; the source row is y - OffY.
struct TCellCopy {
  // Kept in 64 bits because these are sums and differences of unchecked theme numbers; RenderSkin
  // clips them before they index a row.
  std::int64_t X0, X1, Y0, Y1;
  bool Fixed;
  std::int64_t FixedX;
  std::int64_t OffX, OffY;
};

}  // namespace

// --- TButtonProducer

TButtonProducer::TButtonProducer() {
  ErrorText = MakeRef<TTextProducer>();
}

void TButtonProducer::Dispose() {
  for (auto& picture : StatePictures) picture.Reset();
  ErrorText.Reset();
  TRefObject::Dispose();
}

void TButtonProducer::LoadFromIni(TStream* stream, const std::u16string& name) {
  auto document = MakeRef<TIniFile>();
  if (stream) document->LoadFromStream(stream);
  {
    // GetProducer compares names under this same lock, so the name may not change outside it.
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    Name = name;
  }
  ReadTheme(document.Get());
}

void TButtonProducer::ReadTheme(TIniFile* document) {
  KYV_ASSERT(document, "TButtonProducer.ReadTheme: no document");
  // Filled without a lock and moved into the producer at the end, so a thread that renders
  // meanwhile sees either the old theme or the new one. The cells of one state lie side by side,
  // state after state.
  std::array<TBtnIniString, ButtonStateCount * ButtonCellCount> cells;
  for (std::int32_t s = 0; s < ButtonStateCount; ++s) {
    const TIniSection* section = document->FindSection(ButtonStateSections[s]);
    for (std::int32_t c = 0; c < ButtonCellCount; ++c) {
      TBtnIniString& cell = cells[static_cast<std::size_t>(s * ButtonCellCount + c)];
      const TIniItem* item = section ? section->FindItem(ButtonCellNames[c]) : nullptr;
      const TCommaList list = TIniItem::ReadCommaList(item);
      // A cell reads "file,left,top,right,bottom"; the corners are source pixels, with right and
      // bottom exclusive.
      if (list.Count() > 0) cell.FileName = list.GetString(0);
      cell.Left = list.GetInt(1, 0);
      cell.Top = list.GetInt(2, 0);
      cell.Right = list.GetInt(3, 0);
      cell.Bottom = list.GetInt(4, 0);
    }
  }
  const TIniSection* text = document->FindSection(u"TextParams");
  TFColor color;
  ReadIniColor24(color, text ? text->FindItem(u"Color") : nullptr, FColor(0, 0, 0));
  const double offset = TIniItem::ReadFloat(text ? text->FindItem(u"BtnOffset") : nullptr, 0);
  const double minWidth = TIniItem::ReadFloat(text ? text->FindItem(u"BtnMinWidth") : nullptr, 0);
  const std::int32_t filtering = TIniItem::ReadIndexOf(
      text ? text->FindItem(u"Filtering") : nullptr, TextureFilteringNames, true, 2);

  std::lock_guard<std::mutex> guard(FThemeLock);
  Cells = std::move(cells);
  TextColor = color;
  BtnOffset = static_cast<float>(offset);
  BtnMinWidth = static_cast<float>(minWidth);
  Filtering = static_cast<std::uint8_t>(filtering);
  // The far edges of the normal state's right and bottom cells stand for the size of the whole
  // picture. A right cell ending at 100 and a bottom cell ending at 40 mean 100 x 40, and
  // RenderSkin demands that size of the other states' pictures too.
  NaturalWidth = Cell(0, bcRight).Right;
  NaturalHeight = Cell(0, bcBottom).Bottom;
  // MakeButtonSkin gives no skin before this is set.
  Loaded = true;
}

// Writes the generated style out as an INI document in memory and hands it to ReadTheme, so custom
// and file themes end up in the same fields.
void TButtonProducer::BuildCustom(const std::u16string& style, TFileAccessor* accessor) {
  const std::u16string name = std::u16string(CustomButtonPrefix) + style;
  {
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    Name = name;
  }
  auto wizard = MakeRef<TButtonGenerator>();
  wizard->SetStyle(style);
  // These stand where a file theme names its picture. For a custom theme they are not loaded;
  // RenderSkin takes the face from StatePictures and uses the name in its error text.
  constexpr std::array<std::u16string_view, ButtonStateCount> faceNames = {
      u"preset_normal", u"preset_hover", u"preset_click"};
  std::array<TRef<TImage>, ButtonStateCount> faces;
  auto document = MakeRef<TIniFile>();
  for (std::int32_t s = 0; s < ButtonStateCount; ++s) {
    faces[s] = accessor ? TFileAccessor::GetImage(accessor, std::u16string(CustomButtonPrefix) +
                                                                IntText(s) + u":" + style)
                        : nullptr;
    std::int32_t l, t, r, b;
    wizard->GetMargins(l, t, r, b, s);
    // Without a face the size is 0 x 0; RenderSkin then finds no picture and answers with the
    // error picture.
    const std::int32_t w = faces[s] ? faces[s]->Params.Size.cx : 0;
    const std::int32_t h = faces[s] ? faces[s]->Params.Size.cy : 0;
    // One row per entry of ButtonCellNames, so the order of the two must agree. l, t, r and b are
    // positions, not thicknesses: a 100 x 40 face with 10, 8, 90, 32 has the right top cell
    // 90,0,100,8 and the centre 10,8,90,32.
    const std::array<std::array<std::int32_t, 4>, ButtonCellCount> edges = {{{0, 0, l, t},
                                                                             {l, 0, r, t},
                                                                             {r, 0, w, t},
                                                                             {r, t, w, b},
                                                                             {r, b, w, h},
                                                                             {l, b, r, h},
                                                                             {0, b, l, h},
                                                                             {0, t, l, b},
                                                                             {l, t, r, b}}};
    TIniSection* section = document->ForceSection(ButtonStateSections[s]);
    for (std::int32_t c = 0; c < ButtonCellCount; ++c) {
      std::u16string line(faceNames[s]);
      for (std::int32_t edge : edges[c]) line += u"," + IntText(edge);
      section->WriteString(ButtonCellNames[c], line);
    }
  }
  TIniSection* text = document->ForceSection(u"TextParams");
  text->WriteString(u"Color", u"0,0,0");
  text->WriteString(u"BtnOffset", u"50");
  text->WriteString(u"BtnMinWidth", u"100");
  text->WriteString(u"Filtering", u"Default");
  {
    // The faces go in before ReadTheme sets Loaded, so the first skin asked for after that finds
    // them.
    std::lock_guard<std::mutex> guard(FThemeLock);
    StatePictures = std::move(faces);
  }
  ReadTheme(document.Get());
}

TRef<TImage> TButtonProducer::ErrorPicture(const std::u16string& text) {
  TFontParams font;
  font.Name = u"Arial";
  font.Size = 72;
  // ErrorText is one producer for all callers, so the lock spans both setting the text and
  // rendering it; otherwise one thread could draw another's message. After Dispose there is no
  // ErrorText and the result is null.
  std::lock_guard<std::mutex> guard(FErrorLock);
  if (!ErrorText) return nullptr;
  TRef<TSimpleVectorText> vector = CreateVectorText(font, {text});
  if (!vector) return nullptr;
  ErrorText->SetVectorText(vector.Get(), true);
  return ErrorText->RenderImage(ColorFromRGBA(255, 255, 0, 255), ColorFromRGBA(0, 0, 255, 255),
                                1.0f);
}

TRef<TImage> TButtonProducer::StatePicture(const std::u16string& fileName) {
  std::u16string key;
  {
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    key = Name + u"\\" + fileName;
    TKeyItem* item = nullptr;
    if (ButtonBitmaps && ButtonBitmaps->Find(key, item) && item->Count() > 0)
      return TRef<TImage>(static_cast<TImage*>(item->GetObject(0)));
  }
  // Loaded outside the lock: the accessor takes its own locks and may be slow.
  TRef<TImage> picture = LoadPicture ? LoadPicture(key) : nullptr;
  if (!picture) return nullptr;
  std::lock_guard<std::mutex> guard(ButtonCacheLock);
  // Finalization may have taken the cache away during the load; the caller still gets its picture,
  // just uncached.
  if (!ButtonBitmaps) return picture;
  TKeyItem* item = ButtonBitmaps->Get(key);
  // Another thread may have put one in meanwhile; both are the same picture, keep the first.
  if (item->Count() > 0) return TRef<TImage>(static_cast<TImage*>(item->GetObject(0)));
  // This reference belongs to the cache. The item is given a bare pointer, which would dangle once
  // the last TRef to the picture was gone.
  picture->AddRef();
  item->Add(picture.Get());
  return picture;
}

TRef<TImage> TButtonProducer::RenderSkin(std::int32_t state, std::int32_t width, std::int32_t hue,
                                         std::int32_t saturation, std::int32_t lightness) {
  // A state outside the range is drawn as the normal one.
  const std::int32_t s = state >= 0 && state < ButtonStateCount ? state : 0;
  std::array<TBtnIniString, ButtonCellCount> cell;
  std::int32_t naturalWidth;
  std::int32_t naturalHeight;
  TRef<TImage> custom;
  std::u16string name;
  {
    // Everything needed from the theme is copied in one go, so that a theme read at the same time
    // cannot mix its cells with the old sizes, and the lock is free during the slow part.
    std::lock_guard<std::mutex> guard(FThemeLock);
    for (std::int32_t c = 0; c < ButtonCellCount; ++c) cell[c] = Cell(s, c);
    naturalWidth = NaturalWidth;
    naturalHeight = NaturalHeight;
    custom = StatePictures[static_cast<std::size_t>(s)];
  }
  bool noCache;
  {
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    name = Name;
    noCache = ButtonBitmaps == nullptr;
  }
  // The cache exists from initialization to finalization; outside that span file and custom themes
  // alike get the error picture.
  if (noCache) return ErrorPicture(u"FileOpenError");
  const std::u16string& centerFile = cell[bcCenter].FileName;
  // A custom theme's faces are its own; only file themes share the cache.
  const bool isCustom = name.starts_with(CustomButtonPrefix);
  // The centre cell's file name picks the picture for all nine cells of the state.
  TRef<TImage> picture = isCustom ? custom : StatePicture(centerFile);
  // The cell corners refer to a picture of exactly the natural size; in any other they would cut
  // at the wrong places.
  if (!picture || picture->Params.Size.cx != naturalWidth ||
      picture->Params.Size.cy != naturalHeight)
    return ErrorPicture(u"Incorrect Image: " + centerFile);
  auto* source = static_cast<TSysBitmap*>(
      picture->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  if (!source) return ErrorPicture(u"Incorrect Image: " + centerFile);
  const std::int64_t srcW = source->Width;
  const std::int64_t srcH = source->Height;

  // Cells authored wider than the requested skin would be drawn outside it: the skin grows to
  // hold both side columns (and both side rows) whole.
  const std::int64_t leftSide =
      std::max({ClampButtonSide(cell[bcLeftTop].Right), ClampButtonSide(cell[bcLeft].Right),
                ClampButtonSide(cell[bcLeftBottom].Right)});
  // Right cells are moved to the skin's right edge, so their width counts. Left cells stay at
  // their source columns, so for them it is the right edge that counts, including any gap before
  // the cell. Top and bottom follow the same rule.
  const std::int64_t rightSide = std::max(
      {CellWidth(cell[bcRightTop]), CellWidth(cell[bcRight]), CellWidth(cell[bcRightBottom])});
  const std::int64_t topSide =
      std::max({ClampButtonSide(cell[bcLeftTop].Bottom), ClampButtonSide(cell[bcTop].Bottom),
                ClampButtonSide(cell[bcRightTop].Bottom)});
  const std::int64_t bottomSide =
      std::max({CellHeight(cell[bcLeftBottom]), CellHeight(cell[bcBottom]),
                CellHeight(cell[bcRightBottom])});
  // A requested width of 15 with 10 pixels on either side gives 20. The 1 keeps an empty theme
  // from asking for a bitmap without columns.
  const std::int32_t w =
      ClampButtonSide(std::max<std::int64_t>({width, leftSide + rightSide, std::int64_t(1)}));
  // No height is requested: the skin keeps the theme's own and stretches in width.
  const std::int32_t h = ClampButtonSide(
      std::max<std::int64_t>({naturalHeight, topSide + bottomSide, std::int64_t(1)}));
  if (!PaintSizeAllowed(w, h)) return nullptr;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  if (!bitmap) return nullptr;
  // Cells need not cover the whole skin, and clipped ones leave gaps; such pixels keep this value.
  for (std::int32_t y = 0; y < h; ++y) std::fill_n(bitmap->View32(y), w, TFColorA{});

  const TBtnIniString& right = cell[bcRight];
  const TBtnIniString& bottom = cell[bcBottom];
  // x0..x1 and y0..y1 enclose the stretched middle. With a left cell ending at 10, a right cell
  // 90..100 and a skin 200 wide, x0 is 10 and x1 is 200 - 10 = 190.
  const std::int64_t x0 = cell[bcLeft].Right;
  const std::int64_t x1 = std::int64_t(w) - (std::int64_t(right.Right) - right.Left);
  const std::int64_t y0 = cell[bcTop].Bottom;
  const std::int64_t y1 = std::int64_t(h) - (std::int64_t(bottom.Bottom) - bottom.Top);
  // Moves a cell as a whole: the offset added to the destination is subtracted again when the
  // source is read. A right top cell starting at 90 with x1 = 190 has dx 100, so column 190 reads
  // source column 90.
  auto shifted = [](const TBtnIniString& c, std::int64_t dx, std::int64_t dy) {
    return TCellCopy{c.Left + dx, c.Right + dx, c.Top + dy, c.Bottom + dy, false, 0, dx, dy};
  };
  const TBtnIniString& top = cell[bcTop];
  const TBtnIniString& left = cell[bcLeft];
  const TBtnIniString& rt = cell[bcRightTop];
  const TBtnIniString& rb = cell[bcRightBottom];
  const TBtnIniString& lb = cell[bcLeftBottom];
  // Painted in this order, later cells over earlier ones, so the corners win where cells overlap.
  // Centre, top and bottom repeat the single source column at their left edge across x0..x1; the
  // other cells are copied column for column.
  const std::array<TCellCopy, ButtonCellCount> copies = {
      TCellCopy{x0, x1, y0, y1, true, cell[bcCenter].Left, 0, 0},
      TCellCopy{x0, x1, top.Top, top.Bottom, true, top.Left, 0, 0},
      TCellCopy{x0, x1, y1, y1 + (std::int64_t(bottom.Bottom) - bottom.Top), true, bottom.Left, 0,
                y1 - bottom.Top},
      TCellCopy{left.Left, left.Right, y0, y1, false, 0, 0, 0},
      TCellCopy{x1, x1 + (std::int64_t(right.Right) - right.Left), y0, y1, false, 0,
                x1 - right.Left, 0},
      shifted(cell[bcLeftTop], 0, 0),
      shifted(rt, x1 - rt.Left, 0),
      shifted(rb, x1 - rb.Left, y1 - rb.Top),
      shifted(lb, 0, y1 - lb.Top)};

  for (const TCellCopy& copy : copies) {
    // Clipped to the skin and to the rows and columns the state picture has.
    std::int64_t cx0 = std::max<std::int64_t>(copy.X0, 0);
    std::int64_t cx1 = std::min<std::int64_t>(copy.X1, w);
    if (copy.Fixed) {
      // The one column is outside the picture, so there is nothing to repeat.
      if (copy.FixedX < 0 || copy.FixedX >= srcW) continue;
    } else {
      // Column x reads source column x - OffX, which lies in 0..srcW - 1 just for x from OffX to
      // OffX + srcW - 1.
      cx0 = std::max(cx0, copy.OffX);
      cx1 = std::min(cx1, copy.OffX + srcW);
    }
    const std::int64_t cy0 = std::max({copy.Y0, std::int64_t(0), copy.OffY});
    const std::int64_t cy1 = std::min({copy.Y1, std::int64_t(h), copy.OffY + srcH});
    // Without rows to copy, the loop below would still call Yield for each column.
    if (cy0 >= cy1) continue;
    for (std::int64_t x = cx0; x < cx1; ++x) {
      const std::int64_t sx = copy.Fixed ? copy.FixedX : x - copy.OffX;
      for (std::int64_t y = cy0; y < cy1; ++y)
        bitmap->View32(static_cast<std::int32_t>(y))[x] =
            source->View32(static_cast<std::int32_t>(y - copy.OffY))[sx];
      bool stop = false;
      if (Yield) Yield(this, stop);
      if (stop) break;
    }
  }
  // source was obtained from the picture's store, so the picture is held until the last cell is
  // copied and source must not be used from here on.
  picture.Reset();
  custom.Reset();

  ShiftBitmapHSL(bitmap.Get(), TRect{0, 0, w, h}, this, hue, saturation, lightness);
  // The name uses the state and width as requested, not the corrected s and w, so it matches the
  // key the skin was asked for by.
  return WrapSkin(std::move(bitmap), MakeButtonKey(name, state, width, hue, saturation, lightness));
}

// --- TButtonProducerHost

TButtonProducerHost::TButtonProducerHost(TButtonProducer::TLoadPicture loadPicture,
                                         TButtonProducer::TYield yield)
    : LoadPicture(std::move(loadPicture)), Yield(std::move(yield)) {}

// Finds or creates the producer of a theme, looking at the newest first. A new one has only its
// name and callbacks; its theme must still be read before it can give skins.
TRef<TButtonProducer> TButtonProducerHost::GetProducer(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(ButtonCacheLock);
  for (auto it = FProducers.rbegin(); it != FProducers.rend(); ++it)
    if ((*it)->Name == name) return *it;
  auto producer = MakeRef<TButtonProducer>();
  producer->LoadPicture = LoadPicture;
  producer->Yield = Yield;
  // Named at once, so that asking again before the theme is read finds this producer and does
  // not append another one for every request.
  producer->Name = name;
  FProducers.push_back(producer);
  return producer;
}

std::int32_t TButtonProducerHost::ProducerCount() {
  std::lock_guard<std::mutex> guard(ButtonCacheLock);
  return static_cast<std::int32_t>(FProducers.size());
}

void TButtonProducerHost::Dispose() {
  // The list is swapped out under the lock and released after it, since dropping the last
  // reference to a producer runs its Dispose, which should not happen while every host waits on
  // this lock.
  std::vector<TRef<TButtonProducer>> producers;
  {
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    producers.swap(FProducers);
  }
  producers.clear();
  LoadPicture = nullptr;
  Yield = nullptr;
  TRefObject::Dispose();
}

// --- keys

std::u16string MakeButtonKey(const std::u16string& theme, std::int32_t state, std::int32_t width,
                             std::int32_t hue, std::int32_t saturation, std::int32_t lightness) {
  // The theme comes last because it may hold colons itself: "Button: 1:120:30:0:-10:a:b" reads
  // back as state 1, width 120, hue 30, saturation 0, lightness -10 and theme "a:b".
  return std::u16string(ButtonKeyPrefix) + IntText(state) + u":" + IntText(width) + u":" +
         IntText(hue) + u":" + IntText(saturation) + u":" + IntText(lightness) + u":" + theme;
}

void ParseButtonKey(std::u16string_view key, std::int32_t& state, std::int32_t& width,
                    std::int32_t& hue, std::int32_t& saturation, std::int32_t& lightness,
                    std::u16string& theme) {
  std::array<std::int32_t*, 5> fields = {&state, &width, &hue, &saturation, &lightness};
  // Cleared first, so a key that ends early leaves 0 in the remaining fields and an empty theme.
  for (std::int32_t* field : fields) *field = 0;
  theme.clear();
  std::u16string_view rest =
      key.size() > ButtonKeyPrefix.size() ? key.substr(ButtonKeyPrefix.size()) : u"";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t colon = rest.find(u':');
    *fields[i] = KeyNumber(rest.substr(0, colon));
    // The last number was stored just before, so "Button: 2" still gives state 2.
    if (colon == std::u16string_view::npos) return;
    rest.remove_prefix(colon + 1);
  }
  theme.assign(rest);
}

// Takes the state from between the first two colons and the style from after the second, further
// colons included; what precedes the first is ignored. "x:2:a:b" gives state 2 and style "a:b".
void ParseCustomKey(std::u16string_view key, std::int32_t& state, std::u16string& style) {
  state = 0;
  style.clear();
  const std::size_t first = key.find(u':');
  if (first == std::u16string_view::npos) return;
  const std::size_t second = key.find(u':', first + 1);
  state = KeyNumber(key.substr(first + 1, second == std::u16string_view::npos
                                              ? std::u16string_view::npos
                                              : second - first - 1));
  if (second != std::u16string_view::npos) style.assign(key.substr(second + 1));
}

// --- the slide host's seams

TRef<TButtonProducer> GetButtonPreset(TKyvSlideHost* host, const std::u16string& name) {
  // ButtonHost may be empty or hold another type; the cast then gives null and so does the
  // function.
  auto* producers = host ? dynamic_cast<TButtonProducerHost*>(host->ButtonHost.Get()) : nullptr;
  return producers ? producers->GetProducer(name) : nullptr;
}

std::int32_t ButtonBitmapCount() {
  std::lock_guard<std::mutex> guard(ButtonCacheLock);
  if (!ButtonBitmaps) return 0;
  std::int32_t count = 0;
  // Counts keys, not pictures, by following the chain of each bucket in use.
  for (THashItem* bucket : ButtonBitmaps->Buckets)
    if (bucket)
      for (TKeyItem* item = bucket->First; item; item = item->Next) ++count;
  return count;
}

namespace {

TRef<TImage> MakeButtonSkin(TKyvSlideHost* host, const std::u16string& key) {
  std::int32_t state, width, hue, saturation, lightness;
  std::u16string theme;
  ParseButtonKey(key, state, width, hue, saturation, lightness, theme);
  // Asking for an unknown theme adds an unloaded producer under that name, which the Loaded test
  // then turns away.
  TRef<TButtonProducer> producer = GetButtonPreset(host, theme);
  if (!producer || !producer->Loaded) return nullptr;
  return producer->RenderSkin(state, width, hue, saturation, lightness);
}

void ButtonHostCreated(TKyvSlideHost* host) {
  host->ButtonGenerator = MakeRef<TButtonGenerator>();
  // Both callbacks hold the bare host pointer, and GetProducer copies them into each producer, so
  // a producer must not load or render after its host is gone.
  host->ButtonHost = MakeRef<TButtonProducerHost>(
      [host](const std::u16string& key) { return host->LoadButtonImage(key); },
      [host](TButtonProducer*, bool& stop) { host->HostYield(0, stop); });
}

}  // namespace

void ButtonGenerator2Initialization() {
  {
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    // Created before the hooks are set, because RenderSkin answers with the error picture while
    // there is no cache. A second call keeps the existing one.
    if (!ButtonBitmaps) ButtonBitmaps = new THashList(200);
  }
  SlideHostHooks.Button.store(MakeButtonSkin);
  SlideHostHooks.CustomButton.store(RenderCustomButtonKey);
  SlideHostHooks.Created.store(ButtonHostCreated);
}

void ButtonGenerator2Finalization() {
  THashList* cache;
  {
    std::lock_guard<std::mutex> guard(ButtonCacheLock);
    // Once the pointer is null no other thread can reach the cache, so it can be emptied and freed
    // without the lock. A second call finds null and returns.
    cache = std::exchange(ButtonBitmaps, nullptr);
  }
  if (!cache) return;
  cache->Clear(true);
  cache->Free();
}

}  // namespace kyv
