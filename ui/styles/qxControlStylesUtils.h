// Shared renderings of style states: a generator keeps one view per pixel size and renders its
// image once; the box generator paints the fill, frame and rounded corners of styled controls.
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TDirectBitmap;
class TDrawSurface;
class TImage;
class TStageView;

class TStageGenerator : public TRefObject {
 public:
  static constexpr std::int32_t BucketCount = 64;

  explicit TStageGenerator(float scale) : Scale(scale) {}

  // The view of that size, shared by everyone who asks; the caller owns one reference.
  TRef<TStageView> GetView(std::int32_t width, std::int32_t height);
  // The image of a view's size; nil when there is nothing to see.
  virtual TRef<TImage> Render(std::int32_t width, std::int32_t height) = 0;

  // The screen scale the generator renders at.
  float Scale = 0;

 protected:
  virtual TRef<TStageView> CreateView(std::int32_t width, std::int32_t height);

 private:
  friend class TStageView;
  static std::int32_t BucketOf(std::int32_t width, std::int32_t height);
  std::array<TStageView*, BucketCount> FViews{};  // chains of views; they hold no references
};

class TStageView : public TRefObject {
 public:
  TRef<TStageGenerator> Generator;
  TStageView* Next = nullptr;  // bucket link
  TSize Size;
  TRect Rect;  // the area the view covers, relative to its origin
  TRef<TImage> Image;
  bool HitByRect = false;

  // Rendered by the generator on first use; nil when there is nothing to see.
  TImage* GetImage();
  static bool HitTest(TStageView* view, std::int32_t x, std::int32_t y);
  // The image (or the source part of it) with the view's origin at (x, y).
  void Draw(TDrawSurface* surface, std::int32_t x, std::int32_t y, const TRect* source = nullptr);
  static void Release(TRef<TStageView>& view) { view.Reset(); }

 protected:
  void Dispose() override;

 private:
  bool FRendered = false;
};

class TBoxGenerator : public TStageGenerator {
 public:
  TBoxGenerator(float scale, TColorARGB fillColor, TColorARGB frameColor, float frameWidth,
                float round)
      : TStageGenerator(scale),
        FillColor(fillColor),
        FrameColor(frameColor),
        FrameWidth(frameWidth),
        Round(round) {}

  TRef<TImage> Render(std::int32_t width, std::int32_t height) override;

  TColorARGB FillColor = 0;
  TColorARGB FrameColor = 0;
  float FrameWidth = 0;  // unscaled pixels
  float Round = 0;       // corner radius, unscaled pixels

 protected:
  TRef<TStageView> CreateView(std::int32_t width, std::int32_t height) override;
};

// Lays a colour over a rectangle of a 24-bit or premultiplied 32-bit bitmap.
void BlendRect(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color);

// Frees the shared painter of rounded boxes.
void qxControlStylesUtilsFinalization();

}  // namespace kyv
