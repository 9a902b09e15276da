/*
 * Draws a picture through pooled textures: the picture is split into bordered tiles, each borrowed
 * from a pool of its shape, filled from the source, uploaded and drawn as a clipped quad.
 * SetBitmap only stores a view of the source and gives the old tiles back; the next prepare or
 * draw allocates new ones and loads those marked Dirty. Pools, tiles and pictures hold uncounted
 * back pointers, which a disposed manager sets to null under one shared lock. Each picture also
 * has its own lock, taken before the shared one where both are held.
 */
#include "device3d/Dev3DExt2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/SysLock.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "image/bitmaps/TileBitmap.h"
#include "image/store/kvLoadCallBack.h"

namespace kyv {

namespace {

constexpr bool RecycleTiles = true;
// Counted in steps of the screen's FrameCounter. At 0 a tile can be taken again in the same frame
// that released it.
constexpr std::int32_t MinReuseAge = 0;

bool CopyInto(TBitmap* dest, const TRect& rect, TBitmap* source, const TPoint& from) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(dest)) {
    sys->CopyRect(rect, source, from, 0);
    return true;
  }
  return false;
}

// Whether a picture drawn through the basis reads level 0 only: it lies in the plane z = 0
// (no perspective; there the view's factors UnitsPerPixelX/Y take scene units to pixels) and
// one texel step along either texture axis moves at most one pixel along x and along y
// together (the widest footprint a sampler estimates), so the level of detail is never above
// 0. A zero or negative bias keeps it there.
bool ReadsBaseLevel(const T3DScreen& screen, const T3DBasis& basis, const TFloatRect& rect,
                    double bias) {
  // At scale 2 without rotation, dudx is 0.5 and the test passes; at scale 0.5 it is 2 and fails.
  // A 45 degree turn at scale 1 fails too, since the sum is 0.707 + 0.707 = 1.414.
  if (bias > 0 || basis.Origin.z != 0 || basis.A1.z != 0 || basis.A2.z != 0) return false;
  if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
  // Pixels per texel along the texture's u and v axes.
  const double ux = basis.A1.x * screen.UnitsPerPixelX, uy = basis.A1.y * screen.UnitsPerPixelY;
  const double vx = basis.A2.x * screen.UnitsPerPixelX, vy = basis.A2.y * screen.UnitsPerPixelY;
  const double det = ux * vy - uy * vx;
  // The negated comparison also rejects a NaN determinant, so neither a collapsed basis nor a
  // broken one reaches the divisions.
  if (!(std::abs(det) > 1e-12)) return false;
  // Texels per pixel: the inverse map.
  const double dudx = vy / det, dvdx = -uy / det, dudy = -vx / det, dvdy = ux / det;
  constexpr double Slack = 1e-4;  // a level weight this small moves no 8-bit value
  return std::abs(dudx) + std::abs(dvdx) <= 1 + Slack &&
         std::abs(dudy) + std::abs(dvdy) <= 1 + Slack;
}

}  // namespace

// --- tiles ---

TTextureTile::TTextureTile(T3DScreen* screen, TTileManager* manager)
    : TCustomTexture(screen), Manager(manager) {
  KYV_ASSERT(manager, "");
  // The tile holds its own reference to the shared lock, because ReleaseTiles takes that lock even
  // for a tile whose Manager is already null.
  ManagerLock = manager->Lock;
  SetSize(manager->TileWidth, manager->TileHeight);
}

void TTextureTile::Dispose() {
  TCustomTexture::Dispose();
  ManagerLock.Reset();
}

// Fills the used area from the source, then repeats the outermost source pixels into whatever the
// copy could not reach. Every early return leaves Dirty set, so a cancelled load is started again
// by the next prepare or draw.
void TTextureTile::UpdateContent(TBitmap* bitmap) {
  if (!LoadYieldCallback(this)) return;
  TBitmap* source = Owner ? Owner->Source.Get() : nullptr;
  if (!source) return;
  TRect used{0, 0, UsedSize.cx, UsedSize.cy};
  CopyInto(bitmap, used, source, SourcePos);
  if (!LoadYieldCallback(this)) return;
  // The part of the used area that received source pixels.
  std::int32_t x = 0, y = 0, w = UsedSize.cx, h = UsedSize.cy;
  std::int32_t sx = SourcePos.x, sy = SourcePos.y;
  // A tile at the picture's left edge has SourcePos.x = -1, so its column 0 has no source pixel: x
  // becomes 1 and the loops below fill the gap.
  if (ClipCopyRect(x, y, w, h, sx, sy, {bitmap->Width, bitmap->Height},
                   {source->Width, source->Height})) {
    auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
    KYV_ASSERT(sys && bitmap->PixelFormat->BytesPerPixel == 4, "");
    std::int32_t uw = std::min(UsedSize.cx, bitmap->Width),
                 uh = std::min(UsedSize.cy, bitmap->Height);
    // Columns first: the rows that hold source pixels are widened to the full used width.
    for (std::int32_t row = y; row < y + h; ++row) {
      if (!bitmap->Progress(float(row) / float(uh))) return;
      TFColorA* line = sys->View32(row);
      for (std::int32_t c = 0; c < x; ++c) line[c] = line[x];
      for (std::int32_t c = x + w; c < uw; ++c) line[c] = line[x + w - 1];
    }
    // Rows second: whole rows that are already widened get copied, which also fills the corners.
    // Swapping the two passes would leave the corners unset.
    for (std::int32_t row = 0; row < uh; ++row) {
      if (row >= y && row < y + h) continue;
      if (!bitmap->Progress(float(row) / float(uh))) return;
      std::int32_t from = row < y ? y : y + h - 1;
      std::memcpy(sys->View32(row), sys->View32(from), std::size_t(uw) * 4);
    }
  }
  // Reached only after a complete fill. Clearing Prepared makes GetDeviceTexture run its one-time
  // step again for the new content.
  Dirty = false;
  Prepared = false;
}

T3DTexture* TTextureTile::GetDeviceTexture() {
  T3DTexture* t = CreateDeviceTexture();
  // A recycled tile may still count as uploaded while holding another picture's pixels. Clearing
  // Uploaded forces the second call to run UpdateContent.
  if (t && Dirty) {
    Uploaded = false;
    t = CreateDeviceTexture();
  }
  // Runs once per fill; Prepared stays set until the content is refilled or the tile is released.
  if (!Prepared) {
    TCustomTexture::GetDeviceTexture();
    SysLockSleep(1);
    Prepared = true;
    LoadYieldCallback(this);
  }
  return t;
}

// Packs the opacity into the top byte over the tint, or over white when there is none: opacity 128
// without a tint gives 0x80FFFFFF.
std::uint32_t TTextureTile::TileColor() const {
  if (Owner && Owner->Tinted)
    return (std::uint32_t(Opacity) << 24) | (std::uint32_t(Owner->TintR) << 16) |
           (std::uint32_t(Owner->TintG) << 8) | Owner->TintB;
  return (std::uint32_t(Opacity) << 24) | 0xFFFFFFu;
}

void TTextureTile::Draw(const T3DBasis& basis, const TFloatPoint& ref, const TFloatRect& clip) {
  if (Opacity == 0 || !Owner || !Screen) return;
  std::uint32_t c = TileColor();
  TVertexBuffer* batch = Screen->QuadBatch.Get();
  TCustomTexture* self[] = {this};
  // BeginBatch flushes what the shared batch still holds, so Modulate may only be set after it;
  // earlier, it would change the shader of someone else's triangles.
  batch->BeginBatch(self, 1);
  if (Owner->Tinted) batch->Modulate = true;
  // Maps a tile pixel to the scene: ref is the pixel that lands on basis.Origin, and A1 and A2 are
  // the steps for one pixel right and one down.
  auto corner = [&](float x, float y) {
    float dx = x - ref.x, dy = y - ref.y;
    return T3DPoint{basis.Origin.x + basis.A1.x * dx + basis.A2.x * dy,
                    basis.Origin.y + basis.A1.y * dx + basis.A2.y * dy,
                    basis.Origin.z + basis.A1.z * dx + basis.A2.z * dy};
  };
  const TFloatPoint bl[1] = {{clip.left, clip.bottom}}, tl[1] = {{clip.left, clip.top}},
                    br[1] = {{clip.right, clip.bottom}}, tr[1] = {{clip.right, clip.top}};
  batch->AddTriangle(corner(clip.left, clip.bottom), corner(clip.left, clip.top),
                     corner(clip.right, clip.bottom), bl, tl, br, c, c, c, 1);
  batch->AddTriangle(corner(clip.right, clip.bottom), corner(clip.left, clip.top),
                     corner(clip.right, clip.top), br, tl, tr, c, c, c, 1);
  batch->Flush();
  // QuadBatch belongs to the screen, so the flag is put back for the next user, and only after
  // Flush has chosen the shader by it.
  batch->Modulate = false;
}

void TTextureTile::DrawAntialiased(const T3DBasis& basis, const TFloatPoint& ref,
                                   const T3DPoint& camera, const TFloatRect& clip,
                                   std::uint8_t flags) {
  if (Opacity == 0 || !Screen) return;
  TAntialiasGrid grid;
  Screen->DrawTransformedTexture(grid, basis, ref, camera, clip, flags);
  // Keeps linear filtering within the used area: at coordinate 1 it blends texels 0 and 1, so it
  // reaches the border but not the stale pixels beyond UsedSize. The range is valid because a used
  // side is at least 3, one picture pixel plus two borders.
  for (auto& t : grid.Coords) {
    t.x = std::clamp(t.x, 1.0f, float(UsedSize.cx - 1));
    t.y = std::clamp(t.y, 1.0f, float(UsedSize.cy - 1));
  }
  std::uint32_t c = TileColor();
  TCustomTexture* self[] = {this};
  Screen->DrawAntialiasedQuad(self, 1, grid, c, c, c, c, flags);
}

// --- tile managers ---

TTileManager::TTileManager(TTextureManager6* manager, std::int32_t w, std::int32_t h)
    : Lock(manager->Lock),
      TextureManager(manager),
      TileWidth(w),
      TileHeight(h),
      FreeTiles(MakeRef<TList>()),
      AllTiles(MakeRef<TList>()) {}

void TTileManager::Dispose() {
  {
    TSectionGuard guard(Lock.Get());
    // Covers the tiles still held by pictures as well as the free ones. It has to come before
    // ClearOwned, since AllTiles holds no references and its pointers to freed tiles would dangle.
    for (std::int32_t i = 0; i < AllTiles->Count(); ++i)
      static_cast<TTextureTile*>(AllTiles->Get(i))->Manager = nullptr;
    FreeTiles->ClearOwned();
    AllTiles->Clear();
  }
  FreeTiles.Reset();
  AllTiles.Reset();
  Lock.Reset();
  TRefObject::Dispose();
}

TTextureManager6::TTextureManager6(T3DScreen* screen)
    : Lock(MakeRef<TCriticalSection>()), Screen(screen), MultiTextures(MakeRef<TList>()) {
  KYV_ASSERT(screen, "");
  const std::int32_t menu[9][2] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                   {128, 256}, {256, 64},  {64, 256},  {64, 64}};
  for (const auto& m : menu) AddTileManager(m[0], m[1]);
}

void TTextureManager6::AddTileManager(std::int32_t w, std::int32_t h) {
  KYV_ASSERT(TileManagerCount < 16, "");
  TileManagers[TileManagerCount++] = MakeRef<TTileManager>(this, w, h);
}

// Picks the shape that covers most of the wanted area and, among equals, the one that wastes
// least. For 300×100, both 512×512 and 512×256 cover all 30000 pixels, and 512×256 wins with
// 101072 wasted against 232144. Returns null when nothing is covered, as for a zero size.
TTileManager* TTextureManager6::BestTileManager(std::int32_t w, std::int32_t h) {
  TTileManager* best = nullptr;
  std::int64_t bestCovered = 0, bestWaste = 0;
  for (std::int32_t i = 0; i < TileManagerCount; ++i) {
    TTileManager* m = TileManagers[i].Get();
    std::int64_t covered = std::int64_t(std::min(w, m->TileWidth)) * std::min(h, m->TileHeight);
    std::int64_t waste = std::int64_t(m->TileWidth) * m->TileHeight - covered;
    if (covered > bestCovered || (covered == bestCovered && best && waste < bestWaste)) {
      best = m;
      bestCovered = covered;
      bestWaste = waste;
    }
  }
  return bestCovered > 0 ? best : nullptr;
}

void TTextureManager6::Dispose() {
  if (AllocationsInProgress.load() > 0)
    DebugOutput(u"!!!!!!!!!! TTextureManager6 Dispose due AllocTiles");
  {
    // Pictures and pools can outlive this manager, so their back pointers are cleared under the
    // lock they share with it. They keep their own references to that lock.
    TSectionGuard guard(Lock.Get());
    for (std::int32_t i = 0; i < MultiTextures->Count(); ++i)
      static_cast<TMultiTexture6*>(MultiTextures->Get(i))->Manager = nullptr;
    for (std::int32_t i = 0; i < TileManagerCount; ++i) TileManagers[i]->TextureManager = nullptr;
  }
  MultiTextures.Reset();
  for (auto& m : TileManagers) m.Reset();
  TileManagerCount = 0;
  Lock.Reset();
  TRefObject::Dispose();
}

// --- multi-textures ---

TMultiTexture6::TMultiTexture6(TTextureManager6* manager)
    : Manager(manager), Tiles(MakeRef<TList>()), Lock(MakeRef<TCriticalSection>()) {
  KYV_ASSERT(manager, "");
  ManagerLock = manager->Lock;
  TSectionGuard guard(ManagerLock.Get());
  // Index remembers the slot, so that Dispose can leave the list without searching.
  Index = manager->MultiTextures->Add(static_cast<void*>(this));
}

void TMultiTexture6::Dispose() {
  ReleaseTiles();
  Source.Reset();
  Tiles.Reset();
  {
    TSectionGuard guard(ManagerLock.Get());
    if (Manager) {
      void* moved = nullptr;
      KYV_ASSERT(ListSwapRemove(Manager->MultiTextures.Get(), Index, this, moved), "");
      // The list fills the hole with its last entry, so that picture must learn its new slot or
      // its own removal would fail the assertion.
      if (moved) static_cast<TMultiTexture6*>(moved)->Index = Index;
      Manager = nullptr;
    }
  }
  ManagerLock.Reset();
  Lock.Reset();
  TRefObject::Dispose();
}

// Hands each tile's reference to its pool's free list, or drops it when the pool is gone. Tiles
// are marked Dirty because their next owner has other content.
void TMultiTexture6::ReleaseTiles() {
  for (std::int32_t i = 0; i < Tiles->Count(); ++i) {
    auto* tile = static_cast<TTextureTile*>(Tiles->Get(i));
    TSectionGuard guard(tile->ManagerLock.Get());
    tile->Owner = nullptr;
    tile->Prepared = false;
    tile->Dirty = true;
    if (TTileManager* m = tile->Manager) {
      if (RecycleTiles) {
        tile->ReleasedAt = tile->Screen ? tile->Screen->FrameCounter.load() : 0;
        m->FreeTiles->Add(static_cast<TRefObject*>(tile));  // takes the list's reference
        continue;
      }
      m->AllTiles->Remove(static_cast<void*>(tile));
    }
    tile->Free();
  }
  // The references have already been passed on or dropped, so the list is emptied without
  // releasing anything.
  Tiles->Clear();
}

void TMultiTexture6::SetBitmap(TBitmap* bitmap, bool ownsSource, const TRect& rect,
                               std::int32_t columns, std::int32_t rows, bool premultiplied,
                               bool tiled) {
  KYV_ASSERT(bitmap, "");
  KYV_ASSERT(rect.right > rect.left && rect.bottom > rect.top, "");
  KYV_ASSERT(rect.left >= 0 && rect.top >= 0 && rect.right <= bitmap->Width &&
                 rect.bottom <= bitmap->Height,
             "");
  TSectionGuard guard(Lock.Get());
  // Leaves Tiles empty, which is the sign for PrepareTiles and PrepareForDraw to allocate anew for
  // the new source.
  ReleaseTiles();
  Source.Reset();
  OwnsSource = ownsSource;
  SourceRect = rect;
  Premultiplied = premultiplied;
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  KYV_ASSERT(sys, "the source must be a system bitmap");
  // An owned source arrives with the caller's reference, which the view takes over; a
  // borrowed one is kept alive by its owner (an image's bitmap store).
  if (tiled)
    Source = MakeRef<TTileBitmap>(sys, columns, rows, ownsSource);
  else
    Source = MakeRef<TCropBitmap>(rect, sys, ownsSource);
}

// Takes a free tile of the given shape or makes a new one; w and h include the two border pixels.
// The caller receives the tile's reference and must store it. Returns null when a new tile is
// needed but the manager or screen is gone.
TTextureTile* TMultiTexture6::AllocTile(TTileManager* manager, std::int32_t w, std::int32_t h) {
  TTextureTile* tile = nullptr;
  {
    TSectionGuard guard(manager->Lock.Get());
    T3DScreen* screen = Manager ? Manager->Screen : nullptr;
    std::int32_t now = screen ? screen->FrameCounter.load() : 0;
    for (std::int32_t i = manager->FreeTiles->Count() - 1; i >= 0; --i) {
      auto* t = static_cast<TTextureTile*>(manager->FreeTiles->Get(i));
      if (now - t->ReleasedAt >= MinReuseAge) {
        manager->FreeTiles->Delete(i);  // its reference passes to the caller
        tile = t;
        break;
      }
    }
  }
  if (!tile) {
    if (!Manager || !Manager->Screen) return nullptr;
    // Built outside the shared lock, so the screen's object lock, which the constructor takes, is
    // not nested inside it.
    tile = new TTextureTile(Manager->Screen, manager);
    tile->Dirty = true;
    TSectionGuard guard(manager->Lock.Get());
    manager->AllTiles->Add(static_cast<void*>(tile));
  }
  tile->UsedSize = {std::min(w, manager->TileWidth), std::min(h, manager->TileHeight)};
  return tile;
}

// Covers an area, given without borders, row by row: one tile at the left, the rest of its strip
// by recursion, then on below. 1000×600 first gets a 512×512 tile holding 510×510 pixels, then one
// for the 490×510 to its right; the last 90 rows take two 512×256 tiles. If no tile can be had,
// the remainder stays uncovered.
void TMultiTexture6::AllocTiles(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  while (h > 0) {
    TTileManager* m = Manager ? Manager->BestTileManager(w + 2, h + 2) : nullptr;
    if (!m || !m->TextureManager) return;
    TTextureTile* tile = AllocTile(m, w + 2, h + 2);
    if (!tile) return;
    tile->SetMipmaps(Mipmaps);
    tile->SetPremultiplied(Premultiplied);
    tile->Owner = this;
    // One pixel up and left for the border, hence -1 at the picture's top and left edges.
    tile->SourcePos = {x - 1, y - 1};
    Tiles->Add(static_cast<TRefObject*>(tile));  // the list holds the tile's one reference
    std::int32_t tw = tile->UsedSize.cx - 2, th = tile->UsedSize.cy - 2;
    if (tw < w) AllocTiles(x + tw, y, w - tw, th);
    y += th;
    h -= th;
  }
}

void TMultiTexture6::AllocateTiles() {
  TTextureManager6* manager = Manager;
  if (!manager) return;
  manager->AllocationsInProgress.fetch_add(1);
  {
    TSectionGuard guard(Lock.Get());
    std::int64_t area = std::int64_t(Source ? Source->Width : 0) * (Source ? Source->Height : 0);
    if (Tiles->Count() == 0 && Source) {
      if (area > MaxTiledPicturePixels) {
        // Too large for the device: nothing is allocated and nothing drawn.
        GetLog()->Write(u"Picture too large for tiled textures");
      } else {
        AllocTiles(0, 0, Source->Width, Source->Height);
        for (std::int32_t i = 0; i < Tiles->Count(); ++i) {
          TTextureTile* t = Tile(i);
          // Set during the call so that a recycled tile that still has its device texture is not
          // loaded here; clearing it afterwards leaves the load to the next use.
          t->Uploaded = true;
          t->CreateDeviceTexture();
          t->Uploaded = false;
        }
      }
    }
  }
  // Read again because the manager's Dispose may have cleared it meanwhile, and then the local
  // pointer must not be touched.
  if (Manager)
    manager->AllocationsInProgress.fetch_sub(1);
  else
    DebugOutput(u"!!!!!!!!!! fTexMan removed due AllocTiles");
}

void TMultiTexture6::PrepareTiles() {
  TSectionGuard guard(Lock.Get());
  // AllocateTiles takes Lock again on the same thread, so the lock has to be re-entrant.
  if (Tiles->Count() == 0) AllocateTiles();
  for (std::int32_t i = 0; i < Tiles->Count(); ++i) {
    TTextureTile* t = Tile(i);
    t->SetMipmaps(Mipmaps);
    t->SetPremultiplied(Premultiplied);
    t->GetDeviceTexture();
  }
}

void TMultiTexture6::PrepareForDraw() {
  TSectionGuard guard(Lock.Get());
  if (Tiles->Count() == 0) AllocateTiles();
  for (std::int32_t i = 0; i < Tiles->Count(); ++i) {
    TTextureTile* t = Tile(i);
    t->SetMipmaps(Mipmaps);
    t->MipLodBias = MipLodBias;
    t->SetPremultiplied(Premultiplied);
    // Only changed tiles are loaded here; the others are fetched when the batch is flushed.
    if (t->Dirty) {
      t->Uploaded = false;
      t->CreateDeviceTexture();
    }
  }
}

void TMultiTexture6::Draw(const T3DBasis& basis, const TFloatPoint& ref, const T3DPoint& camera,
                          const TFloatRect& rect) {
  if (Opacity == 0) return;
  PrepareForDraw();
  TSectionGuard guard(Lock.Get());
  T3DScreen* screen = Manager ? Manager->Screen : nullptr;
  const bool baseLevel = Mipmaps && screen && ReadsBaseLevel(*screen, basis, rect, MipLodBias);
  for (std::int32_t i = 0; i < Tiles->Count(); ++i) {
    TTextureTile* t = Tile(i);
    t->Opacity = static_cast<std::uint8_t>(std::clamp(Opacity, 0, 255));
    t->PointSampling = PointSampling;
    t->BaseLevelOnly = baseLevel;
    float sx = float(t->SourcePos.x), sy = float(t->SourcePos.y);
    // The rectangle in this tile's pixels; the border is left out of interior, so neighbouring
    // tiles meet without overlapping.
    TFloatRect tr{rect.left - sx, rect.top - sy, rect.right - sx, rect.bottom - sy};
    TFloatRect interior{1, 1, float(t->UsedSize.cx - 1), float(t->UsedSize.cy - 1)};
    TFloatRect clip;
    if (!IntersectFloatRect(clip, tr, interior)) continue;
    std::uint8_t flags = 0;
    if (Antialiased && !PointSampling) {
      // Only the picture's outer edges are smoothed, as blending inner edges would show the seams.
      // For a 1000 pixel wide picture, the first tile has tr.left = 0 + 1 = 1 and gets Left; the
      // next, with SourcePos.x = 509, has tr.left = -509 and does not.
      if (tr.left >= 1) flags |= EdgeFlag::Left;
      if (tr.top >= 1) flags |= EdgeFlag::Top;
      if (tr.right <= t->UsedSize.cx - 1) flags |= EdgeFlag::Right;
      if (tr.bottom <= t->UsedSize.cy - 1) flags |= EdgeFlag::Bottom;
    }
    // Shifted like the rectangle, so that all tiles share one basis and still line up.
    TFloatPoint tileRef{ref.x - sx, ref.y - sy};
    if (flags)
      t->DrawAntialiased(basis, tileRef, camera, clip, flags);
    else
      t->Draw(basis, tileRef, clip);
    t->Prepared = true;
  }
}

void TMultiTexture6::DrawRect(const TFloatPoint& origin, const TFlatVector& a, const TFlatVector& b,
                              const TFloatPoint& ref, const T3DPoint& camera) {
  T3DBasis basis;
  // Both axes lie in the plane z = 0, so the normal is just the z part of their cross product.
  basis.Init({origin.x, origin.y, 0}, {a.x, a.y, 0}, {b.x, b.y, 0}, {0, 0, a.x * b.y - a.y * b.x});
  TFloatRect whole{0, 0, float(SourceRect.right - SourceRect.left),
                   float(SourceRect.bottom - SourceRect.top)};
  Draw(basis, ref, camera, whole);
}

}  // namespace kyv
