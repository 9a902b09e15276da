// The immediate context and the swap chain over GLES 3.
//
// Everything is drawn into frame buffers, never straight into a window: the vertex stage ends
// with y negated, so that row 0 of every target is its top row as in Direct3D, and the depth
// range is mapped from Direct3D's 0..w to GL's −w..w. A window's swap chain reads its back
// buffer into the window's own pixels when it presents (or, where the window has none of the
// layout it needs, copies it into an EGL window surface, flipping it the right way up).
#include "platform/d3d11/D3D11Context.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/WinUser.h"

namespace win::d3dgl {
namespace {

// A linked GL program with the uniform locations that DrawIndexed needs on each draw. A location
// of -1 means the linked program has no such uniform, and the upload for that slot is skipped. The
// sizes count vec4 elements, not bytes.
struct Program {
  GLuint Name = 0;
  GLint VertexConsts[4] = {-1, -1, -1, -1};
  GLint VertexSizes[4] = {};
  GLint PixelConsts[4] = {-1, -1, -1, -1};
  GLint PixelSizes[4] = {};
  GLint LodBias = -1;
  GLint Attribs[3] = {-1, -1, -1};
};

// Linked programs by (vertex shader, pixel shader); guarded by the context guard.
std::map<std::pair<GLuint, GLuint>, Program>& Programs() {
  // The map is created on first use and never freed, so no destructor runs on it at process exit.
  static auto* programs = new std::map<std::pair<GLuint, GLuint>, Program>;
  return *programs;
}

// The index in this table is the attribute location given to the name, so POSITION is 0, TEXCOORD
// 1 and COLOR 2.
const char* const AttribNames[3] = {"POSITION", "TEXCOORD", "COLOR"};

// Returns the cached program for the shader pair or links a new one; nil when linking fails, with
// the linker's text left in CompileLog. A failure is not cached, so the next draw with the same
// pair links again. The pointer stays valid while other programs are added, since map nodes do not
// move, but ends when ForgetPrograms erases the entry.
Program* LinkProgram(GLuint vs, GLuint ps) {
  auto key = std::make_pair(vs, ps);
  auto it = Programs().find(key);
  if (it != Programs().end()) return &it->second;
  Program p;
  p.Name = glCreateProgram();
  glAttachShader(p.Name, vs);
  glAttachShader(p.Name, ps);
  // Locations bound here take effect only at the next link, so this has to come before
  // glLinkProgram.
  for (GLuint i = 0; i < 3; ++i) glBindAttribLocation(p.Name, i, AttribNames[i]);
  glLinkProgram(p.Name);
  GLint ok = 0;
  glGetProgramiv(p.Name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(p.Name, sizeof(log) - 1, nullptr, log);
    CompileLog() = log;
    glDeleteProgram(p.Name);
    return nullptr;
  }
  // glUniform1i below writes to the program in use, so the new program must be made current before
  // the samplers are assigned.
  glUseProgram(p.Name);
  GLint count = 0;
  glGetProgramiv(p.Name, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[64] = {};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(p.Name, i, sizeof(name) - 1, nullptr, &size, &type, name);
    GLint loc = glGetUniformLocation(p.Name, name);
    // GL reports an array uniform with its first index, as in "VCB2[0]". The location is looked up
    // under that full name first; then the name is cut to "VCB2" so that the tests below can
    // compare it.
    char* bracket = std::strchr(name, '[');
    if (bracket) *bracket = 0;
    // VCB<n>/PCB<n>: the constant buffers of slot n as arrays of vec4; T<n>/V<n>: the 2D and
    // 3D textures of slot n.
    if ((name[0] == 'V' || name[0] == 'P') && std::strncmp(name + 1, "CB", 2) == 0 &&
        name[3] >= '0' && name[3] <= '3' && name[4] == 0) {
      // For "VCB2" this gives slot 2, so the location and array length go to VertexConsts[2] and
      // VertexSizes[2].
      int slot = name[3] - '0';
      (name[0] == 'V' ? p.VertexConsts : p.PixelConsts)[slot] = loc;
      (name[0] == 'V' ? p.VertexSizes : p.PixelSizes)[slot] = size;
    } else if ((name[0] == 'T' || name[0] == 'V') && name[1] >= '0' && name[1] <= '9') {
      // Ties the sampler to the texture unit of the same number: "T3" reads unit 3, where
      // DrawIndexed binds the view of slot 3. This is stored in the program and needs doing only
      // once per link.
      glUniform1i(loc, std::atoi(name + 1));
    } else if (std::strcmp(name, "LODBIAS") == 0) {
      p.LodBias = loc;
    }
  }
  for (int i = 0; i < 3; ++i) p.Attribs[i] = glGetAttribLocation(p.Name, AttribNames[i]);
  return &(Programs()[key] = p);
}

// Exchanges the first and third byte of each 4-byte pixel, which turns red-first into blue-first
// and back: 10 20 30 255 becomes 30 20 10 255. Running it twice over the same pixels undoes it.
void Swap02(std::uint8_t* p, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, p += 4) std::swap(p[0], p[2]);
}

// Attaches a level of a texture to one of the layer's own frame buffers.
void AttachTo(GLenum target, GLuint fbo, GLuint texture, GLint level) {
  glBindFramebuffer(target, fbo);
  glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
}

// Size of a mip level, halved per level and never below 1: a side of 100 is 12 at level 3, and a
// side of 5 is 1 there. Callers check the level against MipLevels first.
UINT LevelSize(UINT size, UINT level) {
  return std::max(1u, size >> level);
}

}  // namespace

// Deletes each cached program linked from the given vertex or pixel shader. GL may hand out a
// deleted shader's name again, and a leftover entry would then match the new shader and draw with
// the old program.
void ForgetPrograms(GLuint shader) {
  auto& programs = Programs();
  for (auto it = programs.begin(); it != programs.end();) {
    if (it->first.first == shader || it->first.second == shader) {
      glDeleteProgram(it->second.Name);
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = programs.erase(it);
    } else {
      ++it;
    }
  }
}

// Like the other setters, this only records state; the GL calls are made in DrawIndexed. Slots
// from count upwards are emptied, so targets of an earlier call do not stay referenced. A count
// above MaxTargets is cut.
void Context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, void*) {
  FTargetCount = std::min(count, MaxTargets);
  for (UINT i = 0; i < MaxTargets; ++i)
    FTargets[i].Reset(i < FTargetCount && views ? static_cast<TargetView*>(views[i]) : nullptr);
}

void Context::OMSetBlendState(ID3D11BlendState* state, const float*, UINT) {
  FBlend.Reset(static_cast<BlendState*>(state));
}
void Context::RSSetState(ID3D11RasterizerState* state) {
  FRaster.Reset(static_cast<RasterizerState*>(state));
}
// Only the first viewport is kept, and an empty call leaves the previous one in force.
void Context::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  if (count > 0 && viewports) FViewport = viewports[0];
}
// Unlike the viewports, an empty call resets the rectangle to zero size, so draws with the scissor
// enabled then touch no pixels.
void Context::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  FScissor = count > 0 && rects ? rects[0] : D3D11_RECT{0, 0, 0, 0};
}
void Context::IASetInputLayout(ID3D11InputLayout* layout) {
  FLayout.Reset(static_cast<InputLayout*>(layout));
}
// Only slot 0 exists here. Calls for other slots are ignored and leave the bound buffer as it was.
void Context::IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers,
                                 const UINT* strides, const UINT* offsets) {
  if (slot != 0 || count < 1 || !buffers) return;
  FVertexBuffer.Reset(static_cast<Buffer*>(buffers[0]));
  FStride = strides ? strides[0] : 0;
  FVertexOffset = offsets ? offsets[0] : 0;
}
// The format is not recorded: DrawIndexed reads the indices as 16-bit values, so the buffer must
// hold those.
void Context::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT, UINT offset) {
  FIndexBuffer.Reset(static_cast<Buffer*>(buffer));
  FIndexOffset = offset;
}
void Context::VSSetShader(ID3D11VertexShader* shader, void*, UINT) {
  FVS.Reset(static_cast<Shader*>(shader));
}
void Context::PSSetShader(ID3D11PixelShader* shader, void*, UINT) {
  FPS.Reset(static_cast<PixelShader*>(shader));
}
// Slots past the fourth are dropped. The buffers array must not be nil when count is above zero; a
// nil entry in it clears that slot.
void Context::VSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) {
  for (UINT i = 0; i < count && slot + i < 4; ++i)
    FVSBuffers[slot + i].Reset(static_cast<Buffer*>(buffers[i]));
}
void Context::PSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers) {
  for (UINT i = 0; i < count && slot + i < 4; ++i)
    FPSBuffers[slot + i].Reset(static_cast<Buffer*>(buffers[i]));
}
// A nil array clears the whole range of slots, as does a nil entry for its own slot.
void Context::PSSetShaderResources(UINT slot, UINT count, ID3D11ShaderResourceView* const* views) {
  for (UINT i = 0; i < count && slot + i < MaxSlots; ++i)
    FViews[slot + i].Reset(views ? static_cast<ShaderView*>(views[i]) : nullptr);
}
void Context::PSSetSamplers(UINT slot, UINT count, ID3D11SamplerState* const* samplers) {
  for (UINT i = 0; i < count && slot + i < MaxSlots; ++i)
    FSamplers[slot + i].Reset(samplers ? static_cast<SamplerState*>(samplers[i]) : nullptr);
}

// Binds the frame buffer to draw into. A single target uses the frame buffer its texture already
// owns; several are attached to one shared frame buffer on each call. False when slot 0 is empty
// or the combination is incomplete, and the draw is then dropped.
bool Context::BindTargets() {
  if (FTargetCount == 0 || !FTargets[0]) return false;
  if (FTargetCount == 1) {
    glBindFramebuffer(GL_FRAMEBUFFER, FTargets[0]->Texture->Fbo);
    return true;
  }
  if (!FMultiFbo) glGenFramebuffers(1, &FMultiFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, FMultiFbo);
  GLenum buffers[MaxTargets];
  // Runs over all slots, not just those in use, so that an attachment left by an earlier draw with
  // more targets is removed.
  for (UINT i = 0; i < MaxTargets; ++i) {
    GLuint name = i < FTargetCount && FTargets[i] ? FTargets[i]->Texture->Name : 0;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, name, 0);
    // GLES accepts only attachment i or GL_NONE at position i, so an empty slot in the middle
    // keeps its place as GL_NONE.
    buffers[i] = name ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  glDrawBuffers(static_cast<GLsizei>(FTargetCount), buffers);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Sets blending and the colour mask from the first target's description, which then holds for all
// bound targets. Without a blend state, blending is off and all channels are written.
void Context::ApplyBlend() {
  auto factor = [](D3D11_BLEND b) {
    switch (b) {
      case D3D11_BLEND_ZERO:
        return GL_ZERO;
      case D3D11_BLEND_SRC_ALPHA:
        return GL_SRC_ALPHA;
      case D3D11_BLEND_INV_SRC_ALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
      default:
        return GL_ONE;
    }
  };
  const D3D11_RENDER_TARGET_BLEND_DESC* d = FBlend ? &FBlend->Desc.RenderTarget[0] : nullptr;
  if (d && d->BlendEnable) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(factor(d->SrcBlend), factor(d->DestBlend), factor(d->SrcBlendAlpha),
                        factor(d->DestBlendAlpha));
  } else {
    glDisable(GL_BLEND);
  }
  BYTE m = d ? d->RenderTargetWriteMask : D3D11_COLOR_WRITE_ENABLE_ALL;
  // Bits 0 to 3 of the mask are red, green, blue and alpha: a mask of 7 writes the colour and
  // leaves the target's alpha alone.
  glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
}

// Turns the recorded state into GL calls and draws a triangle list. If something the draw needs is
// missing, the device is lost or the context cannot be had, it returns without drawing and without
// an error.
void Context::DrawIndexed(UINT indexCount, UINT startIndex, std::int32_t) {
  Guard guard;
  if (!guard.Ok() || DeviceLost(FDevice) || !FVS || !FPS || !FLayout || !FVertexBuffer ||
      !FIndexBuffer || !FIndexBuffer->Name || !FVertexBuffer->Name)
    return;
  // End of the index range in bytes, at 2 bytes per index: offset 0, start 6 and count 6 give 24.
  // The sum is made in 64 bits so that large arguments cannot wrap round and pass the check
  // against the buffer's size.
  std::uint64_t lastByte = FIndexOffset + (std::uint64_t(startIndex) + indexCount) * 2;
  if (indexCount == 0 || lastByte > FIndexBuffer->Desc.ByteWidth) return;
  Program* p = LinkProgram(FVS->Name, FPS->Name);
  if (!p || !BindTargets()) return;
  glViewport(static_cast<GLint>(FViewport.TopLeftX), static_cast<GLint>(FViewport.TopLeftY),
             static_cast<GLsizei>(FViewport.Width), static_cast<GLsizei>(FViewport.Height));
  glDepthRangef(FViewport.MinDepth, FViewport.MaxDepth);
  if (FRaster && FRaster->Desc.ScissorEnable) {
    // Window rows run as the target's rows (y is negated on the way out).
    glEnable(GL_SCISSOR_TEST);
    // GL refuses a negative scissor size and would keep the old rectangle, so an inverted
    // rectangle is turned into an empty one.
    glScissor(FScissor.left, FScissor.top, std::max(FScissor.right - FScissor.left, 0),
              std::max(FScissor.bottom - FScissor.top, 0));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  glDisable(GL_DEPTH_TEST);
  ApplyBlend();
  // Without a rasterizer state nothing is culled.
  if (FRaster && FRaster->Desc.CullMode != D3D11_CULL_NONE) {
    glEnable(GL_CULL_FACE);
    glCullFace(FRaster->Desc.CullMode == D3D11_CULL_BACK ? GL_BACK : GL_FRONT);
    // y is negated on the way out, which turns Direct3D's clockwise into GL's counter-clockwise.
    glFrontFace(FRaster->Desc.FrontCounterClockwise ? GL_CW : GL_CCW);
  } else {
    glDisable(GL_CULL_FACE);
  }
  glUseProgram(p->Name);
  for (int slot = 0; slot < 4; ++slot) {
    if (p->VertexConsts[slot] >= 0 && FVSBuffers[slot]) {
      // The upload is limited by both the shader's array and the buffer: a 64-byte buffer holds 4
      // vec4, so an array of 10 gets 4. The rest keep the values last uploaded to this program.
      GLsizei n = std::min<GLsizei>(p->VertexSizes[slot], FVSBuffers[slot]->Desc.ByteWidth / 16);
      glUniform4fv(p->VertexConsts[slot], n,
                   reinterpret_cast<const float*>(FVSBuffers[slot]->Data.data()));
    }
    if (p->PixelConsts[slot] >= 0 && FPSBuffers[slot]) {
      GLsizei n = std::min<GLsizei>(p->PixelSizes[slot], FPSBuffers[slot]->Desc.ByteWidth / 16);
      glUniform4fv(p->PixelConsts[slot], n,
                   reinterpret_cast<const float*>(FPSBuffers[slot]->Data.data()));
    }
  }
  // GLES 3 samplers have no LOD bias of their own, so the biases are gathered per slot and handed
  // to the shader in LODBIAS. Slots without a sampler state get 0.
  float bias[MaxSlots] = {};
  for (UINT i = 0; i < MaxSlots; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    if (FViews[i]) {
      glBindTexture(FViews[i]->Target, FViews[i]->Name);
      // A sampler object overrides the texture's own filter and wrap settings, so a slot without
      // one gets the default sampler, not whatever an earlier draw left on the unit.
      glBindSampler(i, FSamplers[i] ? FSamplers[i]->Name : Gl().DefaultSampler);
      if (FSamplers[i]) bias[i] = FSamplers[i]->Desc.MipLODBias;
    } else {
      // An empty slot may have held either kind of texture before, so both binding points of the
      // unit are cleared.
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindTexture(GL_TEXTURE_3D, 0);
    }
  }
  // Back to unit 0, since texture uploads elsewhere bind to whichever unit is active.
  glActiveTexture(GL_TEXTURE0);
  if (p->LodBias >= 0) glUniform1fv(p->LodBias, MaxSlots, bias);
  glBindVertexArray(Gl().Vao);
  glBindBuffer(GL_ARRAY_BUFFER, FVertexBuffer->Name);
  // The vertex array object is shared by all draws. Attributes enabled for an earlier layout are
  // switched off first, or they would still be fetched from that layout's buffer.
  for (GLuint i = 0; i < 8; ++i) glDisableVertexAttribArray(i);
  for (const auto& e : FLayout->Elements) {
    GLint loc = glGetAttribLocation(p->Name, e.Semantic.c_str());
    // An element the shader does not read has no location and is skipped, so a layout may hold
    // more than the shader uses.
    if (loc < 0) continue;
    glEnableVertexAttribArray(static_cast<GLuint>(loc));
    // Captures the buffer bound to GL_ARRAY_BUFFER at this moment, so the vertex buffer must be
    // bound before. The pointer is a byte offset into it: vertex offset 64 and element offset 12
    // give 76.
    glVertexAttribPointer(static_cast<GLuint>(loc), e.Components, GL_FLOAT, GL_FALSE,
                          static_cast<GLsizei>(FStride),
                          reinterpret_cast<const void*>(std::uintptr_t(FVertexOffset + e.Offset)));
  }
  // The index buffer binding is stored in the vertex array object, so it is made after
  // glBindVertexArray.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FIndexBuffer->Name);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT,
                 reinterpret_cast<const void*>(std::uintptr_t(FIndexOffset + startIndex * 2)));
  if (FBlend && FBlend->Desc.RenderTarget[0].BlendEnable)
    d3dgl::Gl().BlendedTriangles.fetch_add(indexCount / 3, std::memory_order_relaxed);
  // Unbound so that later buffer or attribute calls cannot change the shared vertex array object.
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Context::ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) {
  Guard guard;
  auto* v = static_cast<TargetView*>(view);
  if (!guard.Ok() || !v || !v->Texture->Fbo || DeviceLost(FDevice)) return;
  glBindFramebuffer(GL_FRAMEBUFFER, v->Texture->Fbo);
  // Clears obey the scissor and the colour mask, and a previous draw may have left either
  // restricted. Both are opened up so that the whole target is cleared in all channels.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearBufferfv(GL_COLOR, 0, color);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Context::ClearView(ID3D11RenderTargetView* view, const float color[4], const D3D11_RECT* rects,
                        UINT count) {
  Guard guard;
  auto* v = static_cast<TargetView*>(view);
  if (!guard.Ok() || !v || !v->Texture->Fbo || !rects || DeviceLost(FDevice)) return;
  glBindFramebuffer(GL_FRAMEBUFFER, v->Texture->Fbo);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Window rows run as the target's rows do (draws negate y on the way out), so a rectangle
  // scissors as it stands.
  glEnable(GL_SCISSOR_TEST);
  for (UINT i = 0; i < count; ++i) {
    const D3D11_RECT& r = rects[i];
    // Empty or inverted rectangles are skipped. A negative size would be a GL error that leaves
    // the previous scissor in place, and the clear would then hit the wrong area.
    if (r.right <= r.left || r.bottom <= r.top) continue;
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glClearBufferfv(GL_COLOR, 0, color);
  }
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Gives access to memory on the CPU side, never to GL storage. Dynamic buffers can be mapped for
// writing and staging textures for reading; other combinations give E_INVALIDARG. Only subresource
// 0 can be mapped, and a second Map before Unmap is refused.
HRESULT Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
                     D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (!resource || !mapped || subresource != 0) return E_INVALIDARG;
  *mapped = D3D11_MAPPED_SUBRESOURCE{};
  Guard guard;
  if (auto* b = dynamic_cast<Buffer*>(resource)) {
    if (b->Mapped || b->Desc.Usage != D3D11_USAGE_DYNAMIC ||
        (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE))
      return E_INVALIDARG;
    b->Mapped = true;
    // The buffer's CPU copy, still holding its previous contents even for WRITE_DISCARD. What is
    // written here reaches GL only in Unmap.
    mapped->pData = b->Data.data();
    mapped->RowPitch = b->Desc.ByteWidth;
    mapped->DepthPitch = b->Desc.ByteWidth;
    return S_OK;
  }
  if (auto* t = dynamic_cast<Texture2D*>(resource)) {
    if (t->Mapped || t->Desc.Usage != D3D11_USAGE_STAGING || type != D3D11_MAP_READ)
      return E_INVALIDARG;
    t->Mapped = true;
    // The pixels were put here by an earlier CopySubresourceRegion, so mapping does not wait for
    // the GPU.
    mapped->pData = t->Memory.data();
    // Staging memory has 4 bytes a pixel and no padding between rows: a 640 x 480 texture gives a
    // row pitch of 2560 and a depth pitch of 1228800.
    mapped->RowPitch = t->Desc.Width * 4;
    mapped->DepthPitch = mapped->RowPitch * t->Desc.Height;
    return S_OK;
  }
  return E_INVALIDARG;
}

void Context::Unmap(ID3D11Resource* resource, UINT) {
  Guard guard;
  if (auto* b = dynamic_cast<Buffer*>(resource)) {
    if (!b->Mapped) return;
    b->Mapped = false;
    // A buffer without a GL name lives in its CPU copy alone, which is where DrawIndexed reads
    // constants from.
    if (b->Name && guard.Ok()) {
      // The copy-write binding point is used for uploads because no draw reads from it, so vertex
      // and index bindings are not disturbed.
      glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
      // Replaces the whole store instead of writing into it, so the driver can leave the old one
      // to draws still using it and need not wait for them.
      glBufferData(GL_COPY_WRITE_BUFFER, b->Desc.ByteWidth, b->Data.data(), GL_DYNAMIC_DRAW);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
  } else if (auto* t = dynamic_cast<Texture2D*>(resource)) {
    t->Mapped = false;
  }
}

void Context::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                const void* data, UINT rowPitch, UINT depthPitch) {
  Guard guard;
  if (!guard.Ok() || !data || DeviceLost(FDevice)) return;
  if (auto* b = dynamic_cast<Buffer*>(resource)) {
    // A buffer is replaced as a whole: box and pitches are not looked at, and data must supply as
    // many bytes as the buffer holds.
    std::memcpy(b->Data.data(), data, b->Data.size());
    if (b->Name) {
      glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
      glBufferData(GL_COPY_WRITE_BUFFER, b->Desc.ByteWidth, b->Data.data(), GL_DYNAMIC_DRAW);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    return;
  }
  if (auto* t = dynamic_cast<Texture2D*>(resource)) {
    if (!t->Name || subresource >= t->Desc.MipLevels) return;
    UINT lw = LevelSize(t->Desc.Width, subresource), lh = LevelSize(t->Desc.Height, subresource);
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, lw, lh, 1};
    // A box that is empty or reaches past the level is refused, not cut, because the caller's data
    // is laid out for the full box. Level 2 of a 256 x 128 texture, for example, takes boxes
    // within 64 x 32.
    if (b.right > lw || b.bottom > lh || b.left >= b.right || b.top >= b.bottom) return;
    UINT w = b.right - b.left, h = b.bottom - b.top;
    std::uint32_t bpp = FormatBytes(t->Desc.Format);
    if (rowPitch == 0) rowPitch = w * bpp;
    // GL takes the distance between rows in pixels, so the pitch must be a whole number of them:
    // with 4 bytes a pixel, a pitch of 512 becomes a row length of 128. A pitch of 0 was read as
    // tightly packed.
    if (rowPitch % bpp != 0 || rowPitch < w * bpp) return;
    const void* pixels = data;
    std::vector<std::uint8_t> converted;
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    GLint rowLength = static_cast<GLint>(rowPitch / bpp);
    switch (t->Desc.Format) {
      case DXGI_FORMAT_B8G8R8A8_UNORM:
        if (!t->StoredBgra) {
          // The texture keeps red first while the caller's pixels have blue first. They are packed
          // into a temporary copy without row padding and swapped there, since the caller's data
          // is const; the row length becomes the box width to match.
          converted.resize(std::size_t(w) * h * 4);
          for (UINT y = 0; y < h; ++y)
            std::memcpy(&converted[std::size_t(y) * w * 4],
                        static_cast<const std::uint8_t*>(data) + std::size_t(y) * rowPitch, w * 4);
          Swap02(converted.data(), std::size_t(w) * h);
          pixels = converted.data();
          rowLength = static_cast<GLint>(w);
        }
        break;
      case DXGI_FORMAT_A8_UNORM:
        // The single alpha byte is uploaded into the red channel.
        format = GL_RED;
        break;
      case DXGI_FORMAT_B5G6R5_UNORM:
        format = GL_RGB;
        type = GL_UNSIGNED_SHORT_5_6_5;
        break;
      case DXGI_FORMAT_R16G16B16A16_UNORM:
        // Without support for 16-bit normalised textures the update is dropped.
        if (!Gl().Norm16) return;
        type = GL_UNSIGNED_SHORT;
        break;
      default:
        break;
    }
    glBindTexture(GL_TEXTURE_2D, t->Name);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(subresource), static_cast<GLint>(b.left),
                    static_cast<GLint>(b.top), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    format, type, pixels);
    // The unpack settings belong to the context, not the texture, so they are reset or the next
    // upload would read its rows with this spacing.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  if (auto* t = dynamic_cast<Texture3D*>(resource)) {
    // Volume textures are updated at level 0 only and are taken to have 4 bytes a texel.
    if (!t->Name || subresource != 0) return;
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, t->Desc.Width, t->Desc.Height, t->Desc.Depth};
    if (b.right > t->Desc.Width || b.bottom > t->Desc.Height || b.back > t->Desc.Depth ||
        b.left >= b.right || b.top >= b.bottom || b.front >= b.back)
      return;
    UINT w = b.right - b.left, h = b.bottom - b.top;
    if (rowPitch == 0) rowPitch = w * 4;
    if (depthPitch == 0) depthPitch = rowPitch * h;
    // Both pitches must divide evenly, as GL counts rows in texels and slices in rows. For a 16 x
    // 16 box, a row pitch of 64 and a depth pitch of 1024 give a row length of 16 and an image
    // height of 16.
    if (rowPitch % 4 != 0 || rowPitch < w * 4 || depthPitch % rowPitch != 0 ||
        depthPitch < rowPitch * h)
      return;
    glBindTexture(GL_TEXTURE_3D, t->Name);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / 4));
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(depthPitch / rowPitch));
    glTexSubImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(b.left), static_cast<GLint>(b.top),
                    static_cast<GLint>(b.front), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    static_cast<GLsizei>(b.back - b.front), GL_RGBA, GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
  }
}

// Copies level 0 of one 2D texture to another without scaling. When the sizes differ, only the
// top-left area common to both is copied; other kinds of resource are ignored.
void Context::CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
  auto* d = dynamic_cast<Texture2D*>(dest);
  auto* s = dynamic_cast<Texture2D*>(source);
  if (!d || !s) return;
  D3D11_BOX box{
      0, 0, 0, std::min(d->Desc.Width, s->Desc.Width), std::min(d->Desc.Height, s->Desc.Height), 1};
  CopySubresourceRegion(dest, 0, 0, 0, 0, source, 0, &box);
}

// Copies in one of two ways: into a staging texture the pixels are read back to CPU memory, where
// Map finds them; between GL textures they are blitted on the GPU. Unlike UpdateSubresource, it
// cuts a box that is too large to fit.
void Context::CopySubresourceRegion(ID3D11Resource* dest, UINT destSub, UINT x, UINT y, UINT,
                                    ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box) {
  Guard guard;
  auto* d = dynamic_cast<Texture2D*>(dest);
  auto* s = dynamic_cast<Texture2D*>(source);
  if (!guard.Ok() || !d || !s || !s->Name || DeviceLost(FDevice)) return;
  if (sourceSub >= s->Desc.MipLevels || destSub >= d->Desc.MipLevels) return;
  // Only 8-bit colour can be read or copied between targets.
  if (FormatBytes(s->Desc.Format) != 4 || FormatBytes(d->Desc.Format) != 4) return;
  UINT sw = LevelSize(s->Desc.Width, sourceSub), sh = LevelSize(s->Desc.Height, sourceSub);
  UINT dw = LevelSize(d->Desc.Width, destSub), dh = LevelSize(d->Desc.Height, destSub);
  D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, sw, sh, 1};
  b.right = std::min(b.right, sw);
  b.bottom = std::min(b.bottom, sh);
  if (b.left >= b.right || b.top >= b.bottom || x >= dw || y >= dh) return;
  // The area is cut to the room left in the destination: a box 20 wide copied to x = 90 of a level
  // 100 wide copies 10 columns.
  UINT w = std::min(b.right - b.left, dw - x), h = std::min(b.bottom - b.top, dh - y);
  AttachTo(GL_READ_FRAMEBUFFER, Gl().ReadFbo, s->Name, static_cast<GLint>(sourceSub));
  if (d->Desc.Usage == D3D11_USAGE_STAGING) {
    // The read must see every command issued before it. Reading pixels alone does not wait for
    // all of them: a target whose last pass only cleared it was at times read back with the
    // picture from before the clear.
    glFinish();
    // Address of the first destination pixel: for a texture 100 wide, x = 3 and y = 2 give (2 *
    // 100 + 3) * 4 = 812 bytes. The pack row length below makes GL step by the full texture width,
    // so pixels beside the area stay as they are.
    std::uint8_t* out = d->Memory.data() + (std::size_t(y) * d->Desc.Width + x) * 4;
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(d->Desc.Width));
    glReadPixels(static_cast<GLint>(b.left), static_cast<GLint>(b.top), static_cast<GLsizei>(w),
                 static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Staging memory holds B8G8R8A8 (or the R8G8B8A8 it was asked for).
    bool wantBgra = d->Desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
    // glReadPixels delivers the bytes in the order the source stores them, so they are swapped
    // only when the destination wants the other order. This goes row by row over the w pixels just
    // read; one run over full rows would also swap neighbouring pixels from earlier copies.
    if (wantBgra != s->StoredBgra)
      for (UINT row = 0; row < h; ++row) Swap02(out + std::size_t(row) * d->Desc.Width * 4, w);
  } else if (d->Name && d->StoredBgra == s->StoredBgra) {
    // A blit copies channels as they are stored, so this path is taken only when both textures
    // have the same byte order.
    AttachTo(GL_DRAW_FRAMEBUFFER, Gl().DrawFbo, d->Name, static_cast<GLint>(destSub));
    // The scissor test applies to blits too, and a draw may have left it on.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitFramebuffer(static_cast<GLint>(b.left), static_cast<GLint>(b.top),
                      static_cast<GLint>(b.left + w), static_cast<GLint>(b.top + h),
                      static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLint>(x + w),
                      static_cast<GLint>(y + h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, Gl().ReadFbo);
  // Detached because a texture that is deleted while still attached to an unbound frame buffer
  // keeps its memory.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Drops the references the setters took, so that bound resources can be destroyed. The viewport
// becomes zero by zero, so one must be set again before draws show anything.
void Context::ClearState() {
  OMSetRenderTargets(0, nullptr, nullptr);
  FBlend.Reset(nullptr);
  FRaster.Reset(nullptr);
  FViewport = D3D11_VIEWPORT{0, 0, 0, 0, 0, 0};
  FLayout.Reset(nullptr);
  FVertexBuffer.Reset(nullptr);
  FIndexBuffer.Reset(nullptr);
  FVS.Reset(nullptr);
  FPS.Reset(nullptr);
  for (auto& b : FVSBuffers) b.Reset(nullptr);
  for (auto& b : FPSBuffers) b.Reset(nullptr);
  for (auto& v : FViews) v.Reset(nullptr);
  for (auto& s : FSamplers) s.Reset(nullptr);
}

// Hands queued commands to the driver without waiting for them to finish.
void Context::Flush() {
  Guard guard;
  if (guard.Ok()) glFlush();
}

namespace {

// The back buffer is an ordinary texture that the application renders into; Present carries it to
// the window. The window surface is made only when the direct way into the window's pixels does
// not work, and is then kept for the life of the chain.
class SwapChain final : public ComObject<IDXGISwapChain> {
 public:
  DXGI_SWAP_CHAIN_DESC Desc;
  ID3D11Device* Device = nullptr;  // counted
  Ref<Texture2D> BackBuffer;
  EGLSurface Surface = EGL_NO_SURFACE;

  // Creates the texture the chain renders into, as R8G8B8A8 whatever format the description asked
  // for. On failure the previous back buffer stays in place.
  HRESULT MakeBackBuffer(UINT width, UINT height) {
    D3D11_TEXTURE2D_DESC td;
    td.Width = width;
    td.Height = height;
    td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* t = nullptr;
    HRESULT hr = Device->CreateTexture2D(&td, nullptr, &t);
    if (FAILED(hr)) return hr;
    // Reset takes its own reference, so the one from CreateTexture2D is released right after,
    // leaving the chain with exactly one.
    BackBuffer.Reset(static_cast<Texture2D*>(t));
    t->Release();
    return S_OK;
  }

  void MakeWindowSurface() {
    // Surface stays EGL_NO_SURFACE when there is no display or the window has no native window
    // yet; Present then tries again on the next frame.
    if (Gl().Headless) return;
    if (std::uintptr_t native = NativeWindowOf(Desc.OutputWindow)) {
      auto w = static_cast<EGLNativeWindowType>(native);
      Surface = eglCreateWindowSurface(Gl().Display, Gl().Config, w, nullptr);
    }
  }

  HRESULT GetParent(const GUID&, void** parent) override {
    if (parent) *parent = nullptr;
    return E_NOINTERFACE;
  }
  // Reads the back buffer into a window's pixels (blue, green, red, spare; top row first); what
  // the back buffer does not cover is black.
  static void ReadBackBufferInto(void* context, std::uint8_t* pixels, int pitch, int width,
                                 int height) {
    // The callback's context is the chain itself, passed as this by Present.
    auto* self = static_cast<SwapChain*>(context);
    const int bw = static_cast<int>(self->BackBuffer->Desc.Width);
    const int bh = static_cast<int>(self->BackBuffer->Desc.Height);
    // Only the part common to both is read. With a 1280 x 720 back buffer and a 1400 x 800 window,
    // the right 120 columns (480 bytes a row) and the bottom 80 rows are blackened below.
    const int w = std::min(bw, width), h = std::min(bh, height);
    AttachTo(GL_READ_FRAMEBUFFER, Gl().ReadFbo, self->BackBuffer->Name, 0);
    // The pitch arrives in bytes and GL wants pixels, so it must be a multiple of 4.
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    // The texture's first row is the picture's top one, as the window's is.
    glReadPixels(0, 0, w, h, Gl().ReadBgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = pixels + std::size_t(y) * pitch;
      if (y >= h) {
        std::memset(row, 0, std::size_t(width) * 4);
        continue;
      }
      // When GL could not deliver blue first, the pixels came red first and are swapped here, only
      // over the part that was read.
      if (!Gl().ReadBgra) Swap02(row, static_cast<UINT>(w));
      if (w < width) std::memset(row + std::size_t(w) * 4, 0, std::size_t(width - w) * 4);
    }
  }

  // Tries the window's pixels first, then the window surface, and with neither only flushes. Once
  // a surface exists the pixel way is no longer tried. A lost device is reported before anything
  // is shown, so the caller can start its recovery.
  HRESULT Present(UINT syncInterval, UINT) override {
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    if (DeviceLost(Device)) return DXGI_ERROR_DEVICE_REMOVED;
    // Mesa's software driver sends a window surface's every frame through the X server's socket,
    // which took a core at 60 frames a second of 1280 x 720; the window's own pixels go through
    // shared memory. The window surface stays for a GPU, a remote server and a window whose
    // pixels have another layout.
    if (Surface == EGL_NO_SURFACE && BackBuffer && Gl().PresentThroughPixels &&
        FillNativeWindowPixels(Desc.OutputWindow, &ReadBackBufferInto, this))
      return S_OK;
    // A window gets its native window only when it is first shown, which may come after the
    // swap chain was made.
    if (Surface == EGL_NO_SURFACE) MakeWindowSurface();
    if (Surface != EGL_NO_SURFACE && BackBuffer) {
      auto& g = Gl();
      // The guard's context has to be bound to the window surface first, because frame buffer 0
      // means the surface that is current.
      eglMakeCurrent(g.Display, Surface, Surface, g.Context);
      eglSwapInterval(g.Display, static_cast<EGLint>(syncInterval));
      // The size is asked for on each frame, since the window may have been resized without
      // ResizeBuffers being called.
      EGLint w = 0, h = 0;
      eglQuerySurface(g.Display, Surface, EGL_WIDTH, &w);
      eglQuerySurface(g.Display, Surface, EGL_HEIGHT, &h);
      AttachTo(GL_READ_FRAMEBUFFER, g.ReadFbo, BackBuffer->Name, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glDisable(GL_SCISSOR_TEST);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      // The blit below flips by giving its target rows from top to bottom: a 720-row buffer in an
      // 800-row window maps source row 0 to y = 800 and the last row to y = 80, which puts the
      // picture at the window's top.
      GLint bw = static_cast<GLint>(BackBuffer->Desc.Width);
      GLint bh = static_cast<GLint>(BackBuffer->Desc.Height);
      // The back buffer keeps its top row first; the window's first row is its bottom one.
      glBlitFramebuffer(0, 0, bw, bh, 0, h, std::min(bw, w), h - std::min(bh, h),
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
      eglSwapBuffers(g.Display, Surface);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      // Takes the window surface off again but keeps the context current, as the guard is still
      // held and its holder may make further GL calls.
      eglMakeCurrent(g.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.Context);
    } else {
      // Without a window the frame still goes to the rasteriser now, as a swap sends it: the
      // context's release does not, and frames queued on would be drawn all at once later.
      glFlush();
    }
    return S_OK;
  }
  HRESULT GetBuffer(UINT index, const GUID& iid, void** surface) override {
    if (!surface) return E_INVALIDARG;
    *surface = nullptr;
    // Only one back buffer exists, so index 0 is the sole valid one. The output was set to nil
    // before, and stays so on this failure.
    if (index != 0 || !BackBuffer) return E_INVALIDARG;
    return BackBuffer->QueryInterface(iid, surface);
  }
  // Replaces the back buffer with a new, separate texture, so callers must fetch it again with
  // GetBuffer and make new views. Buffer count, format and flags are ignored, and a zero size is
  // refused, not taken from the window.
  HRESULT ResizeBuffers(UINT, UINT width, UINT height, DXGI_FORMAT, UINT) override {
    if (width == 0 || height == 0) return E_INVALIDARG;
    Guard guard;
    if (!guard.Ok()) return E_FAIL;
    HRESULT hr = MakeBackBuffer(width, height);
    // The description changes only on success, so it keeps matching the back buffer in use.
    if (SUCCEEDED(hr)) {
      Desc.BufferDesc.Width = width;
      Desc.BufferDesc.Height = height;
    }
    return hr;
  }
  HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = Desc;
    return S_OK;
  }

 protected:
  ~SwapChain() override {
    BackBuffer.Reset(nullptr);
    if (Surface != EGL_NO_SURFACE) eglDestroySurface(Gl().Display, Surface);
    // Gives back the reference taken for the chain in D3D11CreateDeviceAndSwapChain, after the
    // back buffer made from that device has been released.
    Device->Release();
  }
};

}  // namespace
}  // namespace win::d3dgl

namespace win {

// Makes a device and a swap chain for one window. The swap chain output is required, while device,
// context and obtained level may be nil. Adapter, driver type and flags have no influence.
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                      const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                                      UINT sdkVersion, const DXGI_SWAP_CHAIN_DESC* desc,
                                      IDXGISwapChain** swapChain, ID3D11Device** device,
                                      D3D_FEATURE_LEVEL* obtainedLevel,
                                      ID3D11DeviceContext** context) {
  using namespace d3dgl;
  // Outputs are cleared before any check, so a caller sees nil in them after each failure.
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (sdkVersion != D3D11_SDK_VERSION || !desc || !swapChain) return E_INVALIDARG;
  // Feature level 10.0 is the only one offered. A nil list accepts it; a given list must contain
  // it, so an empty one is refused.
  bool levelOk = levels == nullptr;
  for (UINT i = 0; i < levelCount && levels; ++i) levelOk |= levels[i] == D3D_FEATURE_LEVEL_10_0;
  if (!levelOk) return E_INVALIDARG;
  if (!desc->OutputWindow || desc->BufferDesc.Width == 0 || desc->BufferDesc.Height == 0)
    return E_INVALIDARG;
  Guard guard;
  if (!guard.Ok()) return E_FAIL;
  ID3D11Device* dev = NewDevice();
  auto* chain = new SwapChain;
  chain->Desc = *desc;
  chain->Device = dev;
  // The device now has two references: the one from NewDevice, held by this function, and this
  // one, held by the chain.
  dev->AddRef();
  HRESULT hr = chain->MakeBackBuffer(desc->BufferDesc.Width, desc->BufferDesc.Height);
  if (FAILED(hr)) {
    // Releasing the chain runs its destructor, which drops the chain's device reference; the next
    // line drops this function's own, so nothing is left over.
    chain->Release();
    dev->Release();
    return hr;
  }
  *swapChain = chain;
  if (obtainedLevel) *obtainedLevel = D3D_FEATURE_LEVEL_10_0;
  if (context) dev->GetImmediateContext(context);
  // This function's reference passes to the caller or, if the device was not asked for, is
  // released; the chain's own reference then keeps the device alive.
  if (device)
    *device = dev;
  else
    dev->Release();
  return S_OK;
}

bool D3D11ReadSwapChain(IDXGISwapChain* swapChain, void* data, UINT rowPitch, UINT width,
                        UINT height) {
  using namespace d3dgl;
  auto* chain = dynamic_cast<SwapChain*>(swapChain);
  Guard guard;
  // The caller's size must equal the back buffer's exactly, so nothing is cut or scaled. The pitch
  // may be larger than a row but must be a whole number of pixels.
  if (!guard.Ok() || !chain || !chain->BackBuffer || !data || rowPitch < width * 4 ||
      rowPitch % 4 != 0 || width != chain->BackBuffer->Desc.Width ||
      height != chain->BackBuffer->Desc.Height)
    return false;
  // As the staging copy: every command issued before is finished first.
  glFinish();
  AttachTo(GL_READ_FRAMEBUFFER, Gl().ReadFbo, chain->BackBuffer->Name, 0);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowPitch / 4));
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
               GL_UNSIGNED_BYTE, data);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The back buffer is read red first and swapped to the promised blue first, row by row. Padding
  // is left alone: at width 100 and pitch 512, the last 112 bytes of each row are not touched.
  for (UINT y = 0; y < height; ++y)
    Swap02(static_cast<std::uint8_t*>(data) + std::size_t(y) * rowPitch, width);
  return true;
}

}  // namespace win
