// Video images of the draw manager: made per video object, drawn as a quad whose planes the
// video shaders convert and grade in one step.
#include <mutex>

#include "compositor/draw/DrawShading.h"
#include "compositor/draw/YUVImage3D.h"
#include "compositor/gpu/ShaderSource.h"
#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// The video conversion of "color_grade_video" with the one table that a blend of exactly 0 or
// 1 leaves (mix(a, b, 0) is a and mix(a, b, 1) is b): the software rasteriser then reads one
// 3D table per pixel instead of two.
const char* const OneTableVideo = KYV_CPS_HEAD KYV_CPS_2D(0) KYV_CPS_2D(1) KYV_CPS_3D(3)
    "void main() {\n"
    "  vec2 c = S1(vTex.xy).rg;\n"
    "  vec3 l = vec3(c.y, c.x, S0(vTex.xy).a) * 0.96875 + 0.015625;\n"
    "  SV_TARGET0 = vec4(texture(V3, l).rgb, vColor.a);\n"
    "}\n";

}  // namespace

TRef<T3DYUV> T3DDrawer::CreateVideoImage(std::int32_t width, std::int32_t height, bool rgba) {
  auto image = MakeRef<T3DYUV>(Screen, width, height, rgba);
  image->OnRelease = {[](void* drawer, T3DYUV* released) {
                        static_cast<T3DDrawer*>(drawer)->RemoveVideoImage(released);
                      },
                      this};
  std::lock_guard<std::mutex> guard(VideoImagesLock);
  VideoImages->Add(image.Get());
  return image;
}

void T3DDrawer::RemoveVideoImage(T3DYUV* image) {
  std::lock_guard<std::mutex> guard(VideoImagesLock);
  if (VideoImages) VideoImages->Remove(image);
}

void T3DDrawer::DetachVideoImages() {
  // Under the images' release lock: a release running meanwhile has either called back already
  // (its image has left the list) or waits before it reads its callback, with the image still
  // there, and then finds the callback cleared. None calls into this drawer once it has ended.
  std::lock_guard<std::mutex> release(T3DYUV::ReleaseLock());
  std::lock_guard<std::mutex> guard(VideoImagesLock);
  if (!VideoImages) return;
  for (std::int32_t i = 0; i < VideoImages->Count(); ++i)
    if (auto* image = dynamic_cast<T3DYUV*>(static_cast<TRefObject*>(VideoImages->Get(i))))
      image->Detach();
  VideoImages->Clear();
}

void T3DDrawer::DrawVideo(TYUVImage* image, const T3DPoint& origin, const TFloatPoint& pivot,
                          const T3DPoint& xAxis, const T3DPoint& yAxis,
                          const TVideoDrawParams& params) {
  auto* yuv = dynamic_cast<T3DYUV*>(image);
  KYV_ASSERT(yuv, "DrawVideo: not a video image of the draw manager");
  // A decoder thread may hand over a new frame while the item stands still.
  UntrackedSource = true;
  KYV_ASSERT(!FloatRectIsEmpty(params.Region), "DrawVideo: empty region");
  KYV_ASSERT(params.Deinterlace <= 2, "DrawVideo: unknown deinterlacing");
  if (!Screen) return;
  const TColorARGB color = WhiteWithAlpha(OpacityByte(params.Opacity));
  const TFloatRect& region = params.Region;
  const TFloatRect chroma{region.left * 0.5f, region.top * 0.5f, region.right * 0.5f,
                          region.bottom * 0.5f};
  TrackQuadBounds(origin, pivot, xAxis, yAxis, region);
  T3DEngine* engine = Get3DEngine();
  const bool capable =
      GetEngineKind() != 0 && engine && engine->SupportsVideo(Screen->MonitorIndex);

  TAntialiasGrid grid;
  if (params.Antialias) {
    T3DBasis basis;
    basis.Init(origin, xAxis, yAxis, CrossProduct3D(xAxis, yAxis));
    Screen->DrawTransformedTexture(grid, basis, pivot, Camera, region, 15);
  }
  auto draw = [&](std::span<TCustomTexture* const> textures, std::span<const TFloatRect> rects,
                  std::uint8_t edges = 15) {
    const auto count = static_cast<std::int32_t>(textures.size());
    if (params.Antialias)
      Screen->DrawAntialiasedQuad(textures, count, grid, color, color, color, color, edges);
    else
      Screen->DrawColoredQuad(textures, count, origin, pivot, xAxis, yAxis, rects, color, color,
                              color, color);
  };

  if (capable && yuv->PlaneY && yuv->PlaneUV) {
    const bool deinterlace = params.Deinterlace != 0;
    const bool oneTable =
        !params.ChromaKey && !deinterlace && (params.GradeBlend == 0 || params.GradeBlend == 1);
    if (oneTable && !ColorGradeVideoOneShader)
      ColorGradeVideoOneShader = MakeShader(OneTableVideo, "color_grade_video_one", false, 1);
    TShader* shader = params.ChromaKey ? (deinterlace ? ColorGradeChromaDeinterShader.Get()
                                                      : ColorGradeChromaKeyShader.Get())
                      : deinterlace    ? ColorGradeDeinterShader.Get()
                      : oneTable       ? ColorGradeVideoOneShader.Get()
                                       : ColorGradeVideoShader.Get();
    // An opaque picture's inside is the conversion's colour whatever lies below: drawn as a
    // copy, the software rasteriser skips the blend and drops the clears and boxes it covers
    // (alpha 1 blended is exactly the source, so the pixels stay the same). The soft edges are
    // still blended.
    TShader* copy = nullptr;
    if (shader && !params.ChromaKey && (color >> 24) == 0xFF) {
      TRef<TShader>& twin = shader == ColorGradeVideoOneShader.Get() ? CopyVideoOneShader
                            : deinterlace                            ? CopyVideoDeinterShader
                                                                     : CopyVideoShader;
      if (!twin) twin = MakeRef<TShader>(Screen, shader->Code, 2, shader->ConstantCount);
      copy = twin.Get();
    }
    TCustomTexture* planes[2] = {yuv->PlaneY.Get(), yuv->PlaneUV.Get()};
    const TFloatRect rects[2] = {region, chroma};
    if (oneTable) {
      BindTable(Screen, 3, params.GradeBlend == 0 ? params.GradeTableA : params.GradeTableB);
    } else {
      BindTable(Screen, 3, params.GradeTableA);
      BindTable(Screen, 4, params.GradeTableB);
    }
    TShader* const passes[2] = {copy, shader};
    for (int i = copy ? 0 : 1; i < 2; ++i) {
      // Without soft edges the copy drew the whole quad.
      if (i == 1 && copy && !params.Antialias) break;
      TShaderScope scope(this, passes[i]);
      scope.SetParam(0, {params.GradeBlend});
      std::int32_t next = 1;
      if (deinterlace) {
        const float h = static_cast<float>(yuv->PlaneY->PaddedSize.cy);
        scope.SetParam(1, {h, h > 0 ? 1 / h : 0});
        if (params.Deinterlace == 2)
          scope.SetParam(2, {1, -1});
        else
          scope.SetParam(2, {0, 0});
        next = 3;
      }
      if (params.ChromaKey) {
        const float tolerance = params.KeyTolerance;
        scope.SetParam(next, {tolerance, tolerance > 0 ? 1 / tolerance : 0});
        scope.SetParam(next + 1, {params.KeyU, params.KeyV});
      }
      // With a copy pass, the antialiased quad's inside is drawn by it and the edges after it.
      const std::uint8_t edges = !copy ? 15 : i == 0 ? 0 : 15 | EdgeFlag::EdgesOnly;
      draw(planes, rects, edges);
    }
    UnbindTables(Screen, 3, 2);
  } else if (capable && yuv->RgbaTexture) {
    TShader* shader = nullptr;
    if (params.GradeMode != 0)
      shader = params.GradeMode == 1 ? ColorGradingShader.Get() : ColorGradeLinearShader.Get();
    {
      TShaderScope scope(this, shader);
      if (scope.Active()) {
        BindTable(Screen, 1, params.GradeTableA);
        BindTable(Screen, 2, params.GradeTableB);
        scope.SetParam(0, {params.GradeBlend});
      }
      TCustomTexture* textures[1] = {yuv->RgbaTexture.Get()};
      draw(textures, {&region, 1});
    }
    if (shader) UnbindTables(Screen, 1, 2);
  } else if (yuv->GrayTexture) {
    TCustomTexture* textures[1] = {yuv->GrayTexture.Get()};
    Screen->DrawColoredQuad(textures, 1, origin, pivot, xAxis, yAxis, {&region, 1}, color, color,
                            color, color);
  }
}

}  // namespace kyv
