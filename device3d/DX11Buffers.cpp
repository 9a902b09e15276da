/*
 * Lays out packed parameters, creates dynamic Direct3D 11 buffers for them and copies values into
 * their mapped memory. BuildParamsList turns the types into byte offsets and an element size, and
 * the TDXBuffer constructor multiplies that size by the capacity. Data can be written only between
 * a successful Lock and the matching Unlock, and each Lock discards the earlier contents, so
 * whatever is still needed has to be written again. Valid records whether creation succeeded, and
 * Lock, Unlock and the Bind methods refuse to work without it.
 */
#include "device3d/DX11Buffers.h"

#include <algorithm>
#include <cstring>

#include "core/base/kvExceptions.h"

namespace kyv {

std::int32_t ParamTypeSize(TDXParamType type) {
  switch (type) {
    case TDXParamType::dxpt_Float:
      return 4;
    case TDXParamType::dxpt_Vector2:
      return 8;
    case TDXParamType::dxpt_Vector3:
      return 12;
    case TDXParamType::dxpt_Vector4:
      return 16;
    case TDXParamType::dxpt_Matrix:
      return 64;
    case TDXParamType::dxpt_Word:
      return 2;
  }
  KYV_ASSERT_FAIL("");
}

std::int32_t BuildParamsList(TDXParamsList& list, std::span<const TDXParamType> types,
                             std::span<const std::u16string> names) {
  // Starting from a fresh list drops names and offsets left by an earlier use.
  list = TDXParamsList{};
  list.Count = static_cast<std::int32_t>(types.size());
  list.Types.assign(types.begin(), types.end());
  list.Names.resize(types.size());
  for (std::size_t i = 0; i < names.size() && i < types.size(); ++i) list.Names[i] = names[i];
  list.Offsets.resize(types.size() + 1);
  std::int32_t offset = 0;
  // Float, Vector3 and Matrix get the offsets 0, 4 and 16, and the closing entry and Size are 80.
  // That extra entry lets GetParamData find the size of the last parameter by subtraction too.
  for (std::size_t i = 0; i < types.size(); ++i) {
    list.Offsets[i] = offset;
    offset += ParamTypeSize(types[i]);
  }
  list.Offsets[types.size()] = offset;
  list.Size = offset;
  return offset;
}

TDXBuffer::TDXBuffer(TDXDevice* device, const TDXParamsList& params, std::int32_t bindFlags,
                     std::int32_t capacity)
    : TDXResource(device), Params(params), BindFlags(bindFlags), Capacity(std::max(capacity, 1)) {
  // The product is taken in 64 bits so that the limit is tested before narrowing. The upper limit
  // is a multiple of 64, so the rounding below can't pass it. An empty parameter list gives size 0
  // and is refused.
  std::int64_t size = std::int64_t(Params.Size) * Capacity;
  if (!Device || !Device->Device || size <= 0 || size > 0x7FFFFFC0) {
    CheckDXResult(win::E_FAIL);
    return;
  }
  win::D3D11_BUFFER_DESC desc;
  desc.ByteWidth = static_cast<win::UINT>(size);
  // Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, which multiples of 64
  // satisfy: 80 bytes become 128.
  if (bindFlags == 4) desc.ByteWidth = (desc.ByteWidth + 63) / 64 * 64;
  // Dynamic usage with CPU write access is what permits the write-discard map in Lock.
  desc.Usage = win::D3D11_USAGE_DYNAMIC;
  desc.BindFlags = static_cast<win::UINT>(bindFlags);
  desc.CPUAccessFlags = win::D3D11_CPU_ACCESS_WRITE;
  desc.StructureByteStride = 24;
  TDX11LockGuard lock;
  Valid = !CheckDXResult(Device->Device->CreateBuffer(&desc, nullptr, &Buffer));
}

void TDXBuffer::Dispose() {
  // Cleared first, so that Lock, Unlock and the Bind methods refuse the buffer from here on.
  Valid = false;
  if (Buffer) {
    TDX11LockGuard lock;
    Buffer->Release();
    Buffer = nullptr;
  }
  TDXResource::Dispose();
}

bool TDXBuffer::Lock() {
  // Mapped doubles as the locked flag, so a second Lock without an Unlock returns false.
  if (!Valid || Mapped || !Device || !Device->Context) return false;
  TDX11LockGuard lock;
  win::D3D11_MAPPED_SUBRESOURCE m;
  // Write-discard hands out memory with undefined contents, so parameters that are not written
  // after this call hold no usable value.
  if (CheckDXResult(Device->Context->Map(Buffer, 0, win::D3D11_MAP_WRITE_DISCARD, 0, &m)))
    return false;
  Mapped = static_cast<std::uint8_t*>(m.pData);
  return true;
}

bool TDXBuffer::Unlock() {
  if (!Valid || !Mapped || !Device || !Device->Context) return false;
  TDX11LockGuard lock;
  Device->Context->Unmap(Buffer, 0);
  // The address is no longer valid after Unmap; clearing it makes GetParamData return 0 and allows
  // the next Lock.
  Mapped = nullptr;
  return true;
}

std::int32_t TDXBuffer::GetParamData(std::int32_t index, std::uint8_t*& data) {
  if (!Mapped || index < 0 || index >= Params.Count) {
    data = nullptr;
    return 0;
  }
  data = Mapped + Params.Offsets[index];
  return Params.Offsets[index + 1] - Params.Offsets[index];
}

TDXConstantBuffer::TDXConstantBuffer(TDXDevice* device, const TDXParamsList& params)
    : TDXBuffer(device, params, 4, 1) {}

std::uint8_t* TDXConstantBuffer::ParamAddress(std::int32_t index, TDXParamType type) {
  std::uint8_t* data = nullptr;
  GetParamData(index, data);
  // The null test has to come first: it also covers an index out of range, which must not reach
  // Types.
  if (!data || Params.Types[index] != type) return nullptr;
  return data;
}

void TDXConstantBuffer::SetMatrix(std::int32_t index, const TMatrix4& matrix, bool transpose) {
  std::uint8_t* data = ParamAddress(index, TDXParamType::dxpt_Matrix);
  if (!data) KYV_ASSERT_FAIL("TDXConstantBuffer.SetMatrix: Invalid Parameters");
  TMatrix4 m = matrix;
  if (transpose) TransposeMatrix4(m, matrix);
  // Packed parameters may start at any even offset, for example 2 after a Word, so values are
  // copied bytewise rather than stored through a typed pointer.
  std::memcpy(data, m.data(), 64);
}

void TDXConstantBuffer::SetFloat(std::int32_t index, float value) {
  std::uint8_t* data = ParamAddress(index, TDXParamType::dxpt_Float);
  KYV_ASSERT(data, "");
  std::memcpy(data, &value, 4);
}

void TDXConstantBuffer::SetVector2(std::int32_t index, float x, float y) {
  std::uint8_t* data = ParamAddress(index, TDXParamType::dxpt_Vector2);
  KYV_ASSERT(data, "");
  const float v[2] = {x, y};
  std::memcpy(data, v, 8);
}

void TDXConstantBuffer::SetVector3(std::int32_t index, float x, float y, float z) {
  std::uint8_t* data = ParamAddress(index, TDXParamType::dxpt_Vector3);
  KYV_ASSERT(data, "");
  const float v[3] = {x, y, z};
  std::memcpy(data, v, 12);
}

void TDXConstantBuffer::SetVector4(std::int32_t index, float x, float y, float z, float w) {
  std::uint8_t* data = ParamAddress(index, TDXParamType::dxpt_Vector4);
  KYV_ASSERT(data, "");
  const float v[4] = {x, y, z, w};
  std::memcpy(data, v, 16);
}

TDXVertexList::TDXVertexList(TDXDevice* device, const TDXParamsList& params, std::int32_t capacity)
    : TDXBuffer(device, params, 1, capacity) {}

bool TDXVertexList::Bind() {
  if (!Valid || !Device || !Device->Context) return false;
  TDX11LockGuard lock;
  // The stride is one whole element, the same step that SetStreamData uses between vertices.
  win::UINT stride = static_cast<win::UINT>(Params.Size), offset = 0;
  Device->Context->IASetVertexBuffers(0, 1, &Buffer, &stride, &offset);
  return true;
}

void TDXVertexList::SetStreamData(std::int32_t start, std::int32_t param,
                                  std::span<const TVector4> data, std::int32_t count) {
  std::uint8_t* base = nullptr;
  GetParamData(param, base);
  if (!base || Params.Types[param] != TDXParamType::dxpt_Vector4 || start < 0) return;
  // With start 6, Capacity 8 and five values, only two are written. A start beyond the capacity
  // makes n negative and the loop does nothing.
  std::int32_t n = std::min({count, static_cast<std::int32_t>(data.size()), Capacity - start});
  // Stepping by the element size fills one parameter of successive vertices and leaves their other
  // parameters untouched.
  for (std::int32_t i = 0; i < n; ++i)
    std::memcpy(base + std::int64_t(start + i) * Params.Size, data[i].data(), 16);
}

namespace {
// A single Word makes the element size 2, so the Capacity of an index list counts indices.
TDXParamsList WordList() {
  TDXParamsList list;
  const TDXParamType word[] = {TDXParamType::dxpt_Word};
  BuildParamsList(list, word);
  return list;
}
}  // namespace

TDXIndexList::TDXIndexList(TDXDevice* device, std::int32_t count)
    : TDXBuffer(device, WordList(), 2, count) {}

bool TDXIndexList::Bind() {
  if (!Valid || !Device || !Device->Context) return false;
  TDX11LockGuard lock;
  Device->Context->IASetIndexBuffer(Buffer, win::DXGI_FORMAT_R16_UINT, 0);
  // The topology is set together with the indices, so each three of them form one triangle.
  Device->Context->IASetPrimitiveTopology(win::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return true;
}

std::int32_t TDXIndexList::SetIndices(std::int32_t start, std::span<const std::uint16_t> data,
                                      std::int32_t count) {
  if (!Valid || !Mapped || start < 0) return 0;
  std::int32_t n = std::min({count, static_cast<std::int32_t>(data.size()), Capacity - start});
  // Must come before the copy, since a negative n would turn into a huge byte count.
  if (n <= 0) return 0;
  std::memcpy(Mapped + std::int64_t(start) * 2, data.data(), std::size_t(n) * 2);
  return n;
}

}  // namespace kyv
