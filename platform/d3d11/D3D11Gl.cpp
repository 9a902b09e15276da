// The EGL side of the layer: one display and one GLES 3 context for the whole process, handed
// from thread to thread by the context guard.
//
// One context made current at the guard's outermost enter and released at its outermost leave
// (rather than a context per thread in a share group) keeps every GL object visible to every
// thread without fences. Where the driver allows it the release does not flush: the commands
// stay queued in the one context, in order, and a hand-over costs no rasterising.
#include "platform/d3d11/D3D11Gl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window/WinUser.h"

namespace win::d3dgl {
namespace {

thread_local int GuardDepth = 0;

bool EnvHeadless() {
  const char* h = std::getenv("KYV_HEADLESS");
  if (h && *h && std::strcmp(h, "0") != 0) return true;
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return !((d && *d) || (w && *w));
}

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

EGLDisplay OpenDisplay(bool headless) {
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return EGL_NO_DISPLAY;
  if (!headless) {
    // On screen the windows come from the X server; EGL opens its own connection to it.
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

void InitOnce(GlState& g) {
  g.Tried = true;
  g.Headless = EnvHeadless();
  g.Display = OpenDisplay(g.Headless);
  if (g.Display == EGL_NO_DISPLAY || !eglInitialize(g.Display, nullptr, nullptr)) {
    if (!g.Headless) {
      g.Headless = true;
      g.Display = OpenDisplay(true);
      if (g.Display == EGL_NO_DISPLAY || !eglInitialize(g.Display, nullptr, nullptr)) return;
    } else {
      return;
    }
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return;
  EGLint surfaceBits = g.Headless ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT;
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES3_BIT,
                                  EGL_SURFACE_TYPE,
                                  surfaceBits,
                                  EGL_RED_SIZE,
                                  8,
                                  EGL_GREEN_SIZE,
                                  8,
                                  EGL_BLUE_SIZE,
                                  8,
                                  EGL_ALPHA_SIZE,
                                  8,
                                  EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(g.Display, configAttribs, &g.Config, 1, &count) || count < 1) {
    const EGLint anyAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    if (!eglChooseConfig(g.Display, anyAttribs, &g.Config, 1, &count) || count < 1) return;
  }
  // The context moves between threads but stays one context, so its queued commands keep their
  // order without the flush a release does by default; on a software rasteriser that flush
  // rasterises whatever part of the frame is queued at every hand-over.
  EGLint contextAttribs[] = {
      EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE, EGL_NONE, EGL_NONE};
  if (HasExtension(eglQueryString(g.Display, EGL_EXTENSIONS), "EGL_KHR_context_flush_control")) {
    contextAttribs[4] = EGL_CONTEXT_RELEASE_BEHAVIOR_KHR;
    contextAttribs[5] = EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR;
  }
  g.Context = eglCreateContext(g.Display, g.Config, EGL_NO_CONTEXT, contextAttribs);
  if (g.Context == EGL_NO_CONTEXT && contextAttribs[4] != EGL_NONE) {
    // A driver that names the extension but refuses the attribute: the default release.
    contextAttribs[4] = EGL_NONE;
    g.Context = eglCreateContext(g.Display, g.Config, EGL_NO_CONTEXT, contextAttribs);
  }
  if (g.Context == EGL_NO_CONTEXT) return;
  if (!eglMakeCurrent(g.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.Context)) return;
  const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  g.Norm16 = HasExtension(ext, "GL_EXT_texture_norm16");
  g.Anisotropic = HasExtension(ext, "GL_EXT_texture_filter_anisotropic");
  g.ReadBgra = HasExtension(ext, "GL_EXT_read_format_bgra");
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g.MaxTextureSize);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &g.MaxDrawBuffers);
  if (const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
    std::strncpy(g.Renderer, r, sizeof(g.Renderer) - 1);
  const char* display = std::getenv("DISPLAY");
  g.PresentThroughPixels = !g.Headless && D3D11PresentsThroughWindowPixels(
                                              g.Renderer, XDisplayIsLocal(display ? display : ""));
  g.ResetStatus = reinterpret_cast<GLenum (*)()>(eglGetProcAddress("glGetGraphicsResetStatus"));
  glGenVertexArrays(1, &g.Vao);
  glGenFramebuffers(1, &g.ReadFbo);
  glGenFramebuffers(1, &g.DrawFbo);
  // The sampler Direct3D has on a slot nobody set: linear filtering, clamped coordinates.
  glGenSamplers(1, &g.DefaultSampler);
  glSamplerParameteri(g.DefaultSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(g.DefaultSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(g.DefaultSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(g.DefaultSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(g.DefaultSampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  eglMakeCurrent(g.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  g.Ok = true;
}

}  // namespace

std::uintptr_t NativeWindowOf(HWND window) {
  return GetNativeWindowId(window);
}

GlState& Gl() {
  static GlState* state = new GlState;  // lives to the end of the process, never torn down
  return *state;
}

}  // namespace win::d3dgl

namespace win {

bool D3D11EnterContext() {
  auto& g = d3dgl::Gl();
  g.Mutex.lock();
  if (d3dgl::GuardDepth++ == 0) {
    if (!g.Tried) d3dgl::InitOnce(g);
    if (g.Ok) {
      eglMakeCurrent(g.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.Context);
      g.Handovers.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return g.Ok;
}

void D3D11LeaveContext() {
  auto& g = d3dgl::Gl();
  if (--d3dgl::GuardDepth == 0 && g.Ok)
    eglMakeCurrent(g.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  g.Mutex.unlock();
}

void D3D11Finish() {
  d3dgl::Guard guard;
  if (guard.Ok()) glFinish();
}

std::uint64_t D3D11ContextHandovers() {
  return d3dgl::Gl().Handovers.load(std::memory_order_relaxed);
}

std::uint64_t D3D11BlendedTriangles() {
  return d3dgl::Gl().BlendedTriangles.load(std::memory_order_relaxed);
}

bool XDisplayIsLocal(std::string_view display) {
  if (display.empty()) return false;
  if (display.front() == '/') return true;
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = display.substr(0, colon);
  // A DECnet name ("node::0") ends its host with a second colon.
  if (!host.empty() && host.back() == ':') return false;
  if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
    const std::string_view protocol = host.substr(0, slash);
    return protocol == "unix" || protocol == "local";
  }
  return host.empty() || host == "unix";
}

bool D3D11PresentsThroughWindowPixels(std::string_view renderer, bool localDisplay) {
  if (!localDisplay) return false;
  std::string lower(renderer);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Mesa's software drivers; the classic one calls itself "Software Rasterizer".
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

UINT D3D11MaxTextureSize() {
  d3dgl::Guard guard;
  if (!guard.Ok()) return 0;
  GLint m = d3dgl::Gl().MaxTextureSize;
  return static_cast<UINT>(m > 16384 ? 16384 : m);
}

}  // namespace win
