/*
 * Reads an icon's size, colour and filled path layers from a style-sheet node and rasterises them
 * at a requested size and quarter turn. LoadFromIni fills a pool of layer objects whose first
 * FLayerCount entries are valid; Render fits the icon into the requested box and draws those
 * entries in order. For each layer Render sets the scale and offset members that the helper's
 * point mapper reads while the path is drawn, so two renders must not overlap on one icon.
 */
#include "text/vector/qxVectorIcons.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/text/qxByteStringLists.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

float ListFloat(TIniList* node, std::u16string_view name, std::int32_t index, double def) {
  TCommaList list = TIniItem::ReadCommaList(TIniList::FindItem(node, name), ',');
  return static_cast<float>(list.GetFloat(index, def));
}

}  // namespace

TVectorIcon::TVectorIcon() : FHelper(MakeRef<TRasterHelper>()) {}

void TVectorIcon::Dispose() {
  FLayers.clear();
  FHelper.Reset();
  TRefObject::Dispose();
}

TIconLayer* TVectorIcon::Layer(std::int32_t index) const {
  // Entries past FLayerCount may be left over from an earlier, longer load, so the bound is the
  // count and not the vector's size.
  KYV_ASSERT(index >= 0 && index < FLayerCount, "TVectorIcon: layer index out of range");
  return FLayers[index].Get();
}

TColorARGB TVectorIcon::ResolveColor(const std::u16string& text, TColorARGB context) const {
  if (ColorResolver) return ColorResolver(text, context);
  return ParseColor(ByteStrFromUnicode(text), context);
}

bool TVectorIcon::LoadFromIni(TIniList* node) {
  FLayerCount = 0;
  for (auto& layer : FLayers) layer->Path = TPath();
  FWidth = ListFloat(node, u"size", 0, 1);
  FHeight = ListFloat(node, u"size", 1, 1);
  FColorText = TIniList::ReadString(node, u"color", u"");
  // Written as !(x > 0), the test rejects NaN as well as zero and negative sizes.
  if (!node || !(FWidth > 0) || !(FHeight > 0)) return false;
  TObjectList* objects = node->Objects();
  static const TByteString layerType(std::string_view("vl"));
  for (std::int32_t i = 0; i < TObjectList::Count(objects); ++i) {
    TIniObject* object = objects->GetObject(i);
    if (!object || !(TIniItem::GetValueBytes(object) == layerType)) continue;
    std::u16string path = TIniList::ReadString(object, u"path", u"");
    if (path.empty()) continue;
    if (FLayerCount == static_cast<std::int32_t>(FLayers.size())) {
      auto layer = MakeRef<TIconLayer>();
      layer->Index = FLayerCount;
      FLayers.push_back(layer);
    }
    TIconLayer& layer = *FLayers[FLayerCount];
    // A slot whose path failed to parse is not counted and serves the next object, so it is
    // cleared before parsing.
    layer.Path = TPath();
    if (ParsePath(path, layer.Path, true) != 0) continue;  // the layer is dropped
    layer.Pen = static_cast<float>(TIniItem::ReadFloat(TIniList::FindItem(object, u"pen"), 1));
    layer.ColorText = TIniList::ReadString(object, u"color", u"");
    layer.PosX = ListFloat(object, u"pos", 0, 0);
    layer.PosY = ListFloat(object, u"pos", 1, 0);
    layer.ScaleX = ListFloat(object, u"scale", 0, 1);
    layer.ScaleY = ListFloat(object, u"scale", 1, 1);
    ++FLayerCount;
  }
  return FLayerCount > 0;
}

TRef<TImage> TVectorIcon::Render(std::int32_t width, std::int32_t height, TColorARGB context,
                                 std::int32_t rotation) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (!(FWidth > 0) || !(FHeight > 0)) {
    // No usable definition: the icon colour, transparent, over the whole size.
    FWidth = static_cast<float>(width);
    FHeight = static_cast<float>(height);
    FLayerCount = 0;
  }
  // One scale for both axes keeps the proportions, so the image can be smaller than the box: a 24
  // x 12 icon in 48 x 48 gives s = min(2, 4) = 2 and a 48 x 24 image.
  double s = std::min(width / static_cast<double>(FWidth), height / static_cast<double>(FHeight));
  auto W = static_cast<std::int32_t>(std::lround(FWidth * s));
  auto H = static_cast<std::int32_t>(std::lround(FHeight * s));
  W = std::max(W, 1);
  H = std::max(H, 1);
  auto ox = static_cast<float>(std::trunc((W - FWidth * s) * 0.5));
  auto oy = static_cast<float>(std::trunc((H - FHeight * s) * 0.5));
  // In 64 bits: a rotation near the 32-bit limit would overflow when 360 is added.
  auto r = static_cast<std::int32_t>(((std::int64_t(rotation) + 360) / 90) % 4);
  if (r < 0) r += 4;
  TColorARGB c = ResolveColor(FColorText, context);
  bool turned = r == 1 || r == 3;
  if (!PaintSizeAllowed(W, H)) return nullptr;
  FHelper->BeginPaint(turned ? H : W, turned ? W : H, c & 0x00FFFFFFu);
  auto sx = static_cast<float>(s), sy = static_cast<float>(s);
  // A mirrored axis gets a negative scale and its origin at the far edge. With the mapper's swap
  // of x and y, the icon's corner (0, 0) lands at (H, 0) for r = 1, (W, H) for r = 2 and (0, W)
  // for r = 3.
  if (r == 2 || r == 3) {
    sx = -sx;
    ox = W - ox;
  }
  if (r == 1 || r == 2) {
    sy = -sy;
    oy = H - oy;
  }
  FHelper->PointMapper = [this, turned](const TPathItem& p) {
    float x = p.X * FScaleX + FOffsetX, y = p.Y * FScaleY + FOffsetY;
    return turned ? TFloatPoint{y, x} : TFloatPoint{x, y};
  };
  for (std::int32_t i = 0; i < FLayerCount; ++i) {
    const TIconLayer& layer = *FLayers[i];
    FScaleX = layer.ScaleX * sx;
    FScaleY = layer.ScaleY * sy;
    // The position is in icon units and takes no layer scale: with s = 2, position 5 and layer
    // scale 0.5, x = 10 maps to 10 * 1 + 10 = 20.
    FOffsetX = layer.PosX * sx + ox;
    FOffsetY = layer.PosY * sy + oy;
    FHelper->Color = ResolveColor(layer.ColorText, context);
    FHelper->DrawPath(layer.Path, false);
  }
  TRef<TDirectBitmap> bitmap = FHelper->EndPaint();
  FHelper->ResetMapper();
  if (!ImageFromBitmapHook) return nullptr;
  return ImageFromBitmapHook(bitmap.Detach(), true, u"");
}

}  // namespace kyv
