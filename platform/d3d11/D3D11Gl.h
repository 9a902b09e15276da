// Inside the Direct3D 11 layer: the process-wide EGL state and the context guard. Not for use
// outside platform/d3d11.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/d3d11/D3D11.h"

namespace win::d3dgl {

// Extension enumerants the layer uses (EXT_texture_norm16, EXT_texture_filter_anisotropic,
// EXT_read_format_bgra).
constexpr GLenum GL_RGBA16_EXT = 0x805B;
constexpr GLenum GL_BGRA_EXT = 0x80E1;
constexpr GLenum GL_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FE;

struct GlState {
  std::recursive_mutex Mutex;
  bool Tried = false;
  bool Ok = false;
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLConfig Config = nullptr;
  EGLContext Context = EGL_NO_CONTEXT;
  bool Headless = true;
  bool Norm16 = false;
  bool Anisotropic = false;
  // glReadPixels gives blue, green, red, alpha itself (EXT_read_format_bgra).
  bool ReadBgra = false;
  GLint MaxTextureSize = 0;
  GLint MaxDrawBuffers = 1;
  char Renderer[128] = {};
  // Frames reach the window through its shared pixels (D3D11PresentsThroughWindowPixels).
  bool PresentThroughPixels = false;
  // glGetGraphicsResetStatus when the driver offers it.
  GLenum (*ResetStatus)() = nullptr;
  // The one vertex array object and the frame buffers the layer reads and copies through.
  GLuint Vao = 0;
  GLuint ReadFbo = 0;
  GLuint DrawFbo = 0;
  GLuint DefaultSampler = 0;
  std::atomic<std::uint64_t> Handovers{0};
  std::atomic<std::uint64_t> BlendedTriangles{0};
};

GlState& Gl();

// Holds the context guard for a scope; Ok tells whether GL can be used.
class Guard {
 public:
  Guard() : FOk(D3D11EnterContext()) {}
  ~Guard() { D3D11LeaveContext(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool Ok() const { return FOk; }

 private:
  bool FOk;
};

// The native window behind a window handle for on-screen swap chains (0 when there is none or
// the display is headless).
std::uintptr_t NativeWindowOf(HWND window);

}  // namespace win::d3dgl
