// The slide compositor: drawable items and the draw manager that composes them on a 3D screen.
// Items answer how they want to be composited (blur, sharpening, opacity, colour grading) and
// draw themselves through the manager; the manager picks direct drawing or an off-screen layer,
// runs the layer brackets (blur, sharpening, motion blur, slide layers) and plays transitions
// between two items through the transition effecter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "compositor/draw/DrawParams.h"
#include "compositor/transitions/qxDrawFilter.h"
#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "core/containers/qxLists.h"
#include "core/values/qxFloatTypes.h"
#include "device3d/Dev3DApp2.h"

namespace kyv {

class T3DDrawer;
class TBlurFilter;
class TBoxAntialiaser;
class TCustomD3DEffecter;
class TDirectionBlurFilter;
class TEffController;
class TImage;
class TKyvFilter;
class TMultiTexture6;
class TNormalMapEnlargeFilter;
class TRenderTargetManager;
class TRenderTargetTexture;
class TTextureSource;
class TYUVImage;
class T3DYUV;

// Anything the compositor draws. The defaults are relied on by the draw manager: an item that
// overrides nothing but Draw is drawn directly, unblurred, at full opacity.
class TDrawItem : public TRefObject {
 public:
  bool Changed = false;       // the item's own state changed since the last frame
  bool ChildChanged = false;  // something below the item changed
  // Lent by a slide-effect filter while the item is captured into an effect layer.
  std::uint8_t CaptureMode = 0;

  virtual bool IsChanged() { return Changed || ChildChanged; }
  // True when IsChanged tells every change of what the item and the items below it draw since
  // their last Draw: the draw manager may then keep a finished layer of the item (its blur)
  // from one frame to the next while nothing changes, and skip its Draw meanwhile.
  virtual bool TracksChanges() { return false; }
  // At least 0.00001 blurs, negative sharpens, anything else neither.
  virtual float GetBlur() { return 0.0f; }
  virtual float GetOpacity() { return 100.0f; }  // percent
  // Draw into a layer of its own and apply the opacity to the finished layer.
  virtual bool IsNestedOpacity() { return false; }
  // Draw into a layer of its own and colour-grade the finished layer.
  virtual bool IsNestedColorisation() { return false; }
  virtual bool IsDynamicSlide() { return false; }
  virtual std::int32_t GetBlurMode() { return 1; }
  virtual double GetBokeh() { return 0.5; }
  virtual double GetBlurDirection() { return 0.0; }  // radians
  virtual void GetColorGrade(TColorGradeInfo& grade, T3DDrawer* drawer);
  virtual void StopPlayback() {}
  virtual void Draw(T3DDrawer* drawer) = 0;
  virtual void PrepareFrame(T3DDrawer* drawer, double t1, double t2);
};

// Lets a transition filter be drawn like any other item, over the captured picture.
class TEffectItem : public TDrawItem {
 public:
  TRef<TDrawFilter> Filter;
  TEffController* Source = nullptr;  // the effecter's tile controller; not counted

  void Draw(T3DDrawer* drawer) override;
};

// A transition played by an effect slide over the two captured slides; the show document
// implements it.
class TSlideEffFilter : public TDrawFilter {
 public:
  std::uint8_t CaptureMode = 0;  // lent to both slides while they are captured
  TRef<TDrawItem> EffectItem;    // draws the finished transition

  // Hands the two captured slide layers to the effect slide.
  virtual void AttachTargets(TCustomD3DEffecter* effecter) = 0;
  virtual void DetachTargets() = 0;
  virtual void Preload() = 0;
  virtual void SetProgress(float progress) = 0;
  // Binds the two slides to the effect slide for this frame.
  virtual void DrawSlides(TDrawItem* from, TDrawItem* to) = 0;
};

// The empty drawn-area value a blur pass starts from.
inline constexpr TRect EmptyDrawnBounds{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// One per opened show, on the viewer's screen. GUI thread only, inside the engine's frame lock.
class T3DDrawer : public TRefObject {
 public:
  TRef<TCriticalSection> Lock;           // guards the one-time set-up of InitShaders
  T3DScreen* Screen = nullptr;           // not counted: the drawer never outlives its screen
  TRef<TRenderTargetManager> LayerPool;  // 8-bit premultiplied, the screen's size
  TRef<TRenderTargetManager> AccumPool;  // 16 bits per channel, the screen's size
  TRef<TRenderTargetManager> SmallPool;  // 256 × 256 premultiplied
  TRef<TTextureSource> TextureSource;
  TRef<TBoxAntialiaser> BoxAntialiaser;  // made on the first antialiased box
  T3DViewParams View;
  T3DViewParams UnsharpView;
  T3DViewParams BlurLayerView;
  T3DViewParams MotionView;
  T3DViewParams CaptureView;
  // Logical units per target pixel of captured slide layers.
  double ScaleX = 1;
  double ScaleY = 1;
  std::int32_t Depth = 0;  // nesting of RenderFrame
  bool InBlurPass = false;
  T3DPoint Camera;
  TRef<TCustomD3DEffecter> Effecter;
  TDrawItem* CaptureItem = nullptr;  // not counted: set only around one capture
  TRef<TRenderTargetTexture> UnsharpTarget;
  TRef<TRenderTargetTexture> BlurLayerTarget;
  TRef<TShader> UnsharpShader;
  TRef<TShader> VideoMaskShader;
  TRef<TShader> ColorGradingShader;
  TRef<TShader> ColorGradeLinearShader;
  TRef<TShader> ColorGradePremShader;
  TRef<TShader> ColorGradeLinearPremShader;
  TRef<TShader> ColorGradeVideoShader;
  // The same conversion through one table, for a blend of exactly 0 or 1 (the other table adds
  // nothing then); made on first use.
  TRef<TShader> ColorGradeVideoOneShader;
  // The video shaders drawn as a copy, for the inside of an opaque picture.
  TRef<TShader> CopyVideoShader, CopyVideoOneShader, CopyVideoDeinterShader;
  TRef<TShader> ColorGradeDeinterShader;
  TRef<TShader> ColorGradeChromaKeyShader;
  TRef<TShader> ColorGradeChromaDeinterShader;
  TRef<TShader> MotionBlurShader;
  TRef<TShader> NormalMapShader;
  TRef<TShader> HeightMapShader;
  TRef<TShader> Premul4Shader;
  TRef<TShader> Premul3Shader;
  TRef<TBlurFilter> BlurFilter;
  TRef<TDirectionBlurFilter> DirectionBlurFilter;
  TRef<TNormalMapEnlargeFilter> NormalMapFilter;
  TRect TargetRect;
  TRect DrawnBounds = EmptyDrawnBounds;
  // Set by every draw whose source can change while the item drawing it reports no change (a
  // texture a transition attaches to a picture, a video frame, the screen grabbed): a blurred
  // layer drawn with it is not kept.
  bool UntrackedSource = false;
  // Counts the outermost frames; kept layers live from one frame to the next.
  std::uint64_t FrameSerial = 0;
  bool InSlideEffect = false;
  TRef<TRenderTargetTexture> MotionTarget;
  TRef<TRenderTargetTexture> MotionAccum;
  // Live T3DYUV made here, not counted. Slide loaders add to it and the kill thread removes from
  // it (a retired clip's last release, under T3DYUV::ReleaseLock): read and change it under
  // VideoImagesLock only.
  TRef<TList> VideoImages;
  std::mutex VideoImagesLock;
  TRef<TList> ShaderStack;  // of TShader, not counted
  bool NoPresent = false;   // ending the outermost frame does not present

  explicit T3DDrawer(T3DScreen* screen);

  // Set-up and frame.
  void InitShaders();
  TRef<TShader> MakeShader(const std::string& code, const char* name, bool premultiplied,
                           std::int32_t count);
  void PrepareTargets();
  void BeginFrame();
  bool EndFrame();
  bool RenderFrame(TDrawItem* item);
  bool DrawItemInView(TDrawItem* item, const T3DViewParams& view);
  bool IsReady();
  std::uint8_t GetEngineKind();

  // Views.
  // The screen's view set with the device held once for its viewport and transforms.
  void ApplyView(const T3DViewParams& view);
  T3DViewParams MakeTargetView(const T3DViewParams& view);
  void SetOriginView(const TFloatPoint& point);
  void SetViewForRect(const TFloatRect& rect, const TFloatPoint& point);
  T3DViewParams MakeCenteredView(const T3DViewParams& view);
  double GetViewScale();
  TRect GetTargetRect();

  // Nil pops the top shader.
  void SelectShader(TShader* shader);

  // Drawn-area tracking of a blur pass.
  void TrackQuadBounds(const T3DPoint& origin, const TFloatPoint& pivot, const T3DPoint& xAxis,
                       const T3DPoint& yAxis, const TFloatRect& rect);
  void GrowDrawnBounds(const T3DPoint& c1, const T3DPoint& c2, const T3DPoint& c3,
                       const T3DPoint& c4);

  void ClearRect(TColorARGB color, const TRect& rect);
  void FillOutsideArea(const TFColor& color);
  void PreloadTexture(TImage* image, const TPictureParams& params);
  TRef<TImage> GrabScreen();

  // Items, layers and transitions.
  bool DrawItem(TDrawItem* item);
  void DrawItemBlurred(TDrawItem* item, float amount);
  // How many blurred layers are kept for the next frame (for tests and benchmarks).
  std::size_t KeptBlurCount() const { return KeptBlurs.size(); }
  // How many blurred layers may be kept with targets of the pool's size.
  static std::size_t KeptBlurRoom(const TSize& poolSize);
  void BeginUnsharpLayer();
  void EndUnsharpLayer(float amount);
  void BeginTextLayer();
  void EndTextLayer(float amount, bool wholeTarget);
  void BeginMotionBlur();
  void AddMotionBlurFrame(double weight, double scale);
  void EndMotionBlur();
  // The caller owns the layer until DrawLayer gives it back.
  TRef<TRenderTargetTexture> BeginSlideLayer();
  void EndSlideLayer();
  void DrawLayer(TRef<TRenderTargetTexture> target, std::uint8_t opacity,
                 const T3DViewParams& view);
  // A is the outgoing item, B the incoming one.
  void DrawTransition(TDrawItem* itemA, TDrawItem* itemB, TKyvFilter* transition,
                      const T3DViewParams& viewA, const TFloatPoint& sizeB);
  // Makes the targets a transition borrows (the two slide targets and the capture target) and
  // leaves them in their pools, so that the first frame of a transition does not make them:
  // a new target of the screen's size costs several frames on a software rasteriser.
  void ReserveTransitionTargets();
  // The capture callback: draws CaptureItem in CaptureView.
  void DrawCaptureItem(const TRect& clip);

  // Video images and frames.
  TRef<T3DYUV> CreateVideoImage(std::int32_t width, std::int32_t height, bool rgba);
  void RemoveVideoImage(T3DYUV* image);
  void DrawVideo(TYUVImage* image, const T3DPoint& origin, const TFloatPoint& pivot,
                 const T3DPoint& xAxis, const T3DPoint& yAxis, const TVideoDrawParams& params);

  // Boxes and borders.
  void DrawBox(const T3DPoint& origin, const TFloatPoint& pivot, const T3DPoint& xAxis,
               const T3DPoint& yAxis, const TBoxParams& params);
  void FillBox(const TFloatPoint& origin, const TFloatPoint& a, const TFloatPoint& b,
               TColorARGB color);
  // border and size are (width, height).
  void DrawImageBorder(const T3DBasis& transform, const TFloatPoint& pivot,
                       const TFloatPoint& border, const TFloatPoint& size, TColorARGB color,
                       float opacity, bool soft);

  // Pictures and viewports.
  void DrawImage(TImage* image, const T3DPoint& origin, const TFloatPoint& pivot,
                 const T3DPoint& xAxis, const T3DPoint& yAxis, const TPictureParams& params);
  void DrawViewport(TDrawItem* mask, TDrawItem* content, TImage* pattern, double opacity,
                    std::int32_t normalMode, const TFloatPoint& strength);
  void ApplyTextureOptions(TMultiTexture6* texture, const TPictureParams& params);

 protected:
  ~T3DDrawer() override;
  void Dispose() override;

 private:
  // A blurred item's finished layer (the filter's output, drawn as on the target it went to),
  // with everything that decided its pixels besides the item's own state.
  struct TKeptBlur {
    TRef<TDrawItem> Item;
    TRef<TRenderTargetTexture> Target;
    TRef<T3DTexture> DeviceTexture;  // the target's device texture when it was drawn
    T3DViewParams LayerView;
    T3DViewParams ItemView;
    TRect Screen;
    T3DPoint Camera;
    double ScaleX = 1, ScaleY = 1;
    float Amount = 0;
    std::int32_t Mode = 0;
    double Bokeh = 0, Direction = 0;
    bool Dynamic = false;
    float Opacity = 0;
    bool InSlideEffect = false;
    std::uint8_t CaptureMode = 0;
    TRect Bounds = EmptyDrawnBounds;  // DrawnBounds of the item's drawing
    std::uint64_t Frame = 0;          // the last frame that drew or used it
  };
  std::vector<TKeptBlur> KeptBlurs;

  // The kept layer's key for drawing item now (no target, bounds or frame yet).
  TKeptBlur BlurKeyOf(TDrawItem* item, float amount);
  // The entry of the item, or nil.
  TKeptBlur* FindKeptBlur(TDrawItem* item);
  // Whether the entry can stand for the item's blurred layer in this frame.
  bool CanReuse(const TKeptBlur& kept, const TKeptBlur& key) const;
  void ForgetKeptBlur(TDrawItem* item);
  // Drops the layers no frame used since the last one (at the end of the outermost frame).
  void DropUnusedBlurs();
  // Gives the target back to the pool it fits, or lets it go.
  void ReleaseKeptTarget(TRef<TRenderTargetTexture>& target);
  // Runs the item's blur filter on its layer, drawing the result through view.
  void ApplyBlur(TDrawItem* item, TRenderTargetTexture* layer, float amount,
                 const T3DViewParams& view);
  // Composites a kept layer over the current target at the place of the blur layer's view.
  void DrawKeptBlur(TRenderTargetTexture* target);
  // Draws a premultiplied layer over the current target, its texel (0, 0) at the corner of the
  // view it was drawn for, one to one.
  void CompositeLayer(TRenderTargetTexture* target, const T3DViewParams& view);

  // Applies a view for drawing items (the drawer's view, the screen's and the camera) and, when
  // the scope ends, makes restore the drawer's and the screen's view again.
  class TItemViewScope {
   public:
    TItemViewScope(T3DDrawer* drawer, const T3DViewParams& view, const T3DViewParams& restore);
    ~TItemViewScope();
    TItemViewScope(const TItemViewScope&) = delete;
    TItemViewScope& operator=(const TItemViewScope&) = delete;

   private:
    T3DDrawer* FDrawer;
    T3DViewParams FRestore;
  };

  // Detaches every live video image from the drawer (the video unit's part of Dispose).
  void DetachVideoImages();
  // Pushes the target as render target and clears it (colour and depth).
  void PushTarget(TRenderTargetTexture* target, TColorARGB clearColor);
  void PopTarget();
  // Selects the premultiplied grading shader of the mode and binds the tables to slots 1 and 2.
  void SelectGrading(const TColorGradeInfo& grade);
  void DeselectGrading();
  void Capture(TEffectItem* effect, TDrawItem* item, const T3DViewParams& view, bool reversePush);
};

// Each edge rounded to the nearest integer (ties to even); values beyond the integers saturate.
TRect RoundedRect(const TFloatRect& rect);

// Sizes are (width, height) in integers. Fits size into bound keeping its aspect, never
// growing it.
TSize FitSizeNoEnlarge(const TSize& size, const TSize& bound);
// Fits size into bound keeping its aspect, growing it when it is smaller.
TSize FitSizeInto(const TSize& size, const TSize& bound);

}  // namespace kyv
