// Typed dynamic buffers of the device whose contents a parameter list describes: constant,
// vertex and index buffers, filled through write-discard maps under the Direct3D 11 lock.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device3d/DX11Classes.h"

namespace kyv {

enum class TDXParamType : std::uint8_t {
  dxpt_Float = 0,
  dxpt_Vector2 = 1,
  dxpt_Vector3 = 2,
  dxpt_Vector4 = 3,
  dxpt_Matrix = 4,
  dxpt_Word = 5,
};

// Parameters follow one another without alignment padding.
struct TDXParamsList {
  std::vector<TDXParamType> Types;
  std::vector<std::u16string> Names;
  std::vector<std::int32_t> Offsets;  // Count + 1 entries; the last is the total
  std::int32_t Count = 0;
  std::int32_t Size = 0;
};

std::int32_t ParamTypeSize(TDXParamType type);
// Names beyond the given ones stay empty. Returns the element size.
std::int32_t BuildParamsList(TDXParamsList& list, std::span<const TDXParamType> types,
                             std::span<const std::u16string> names = {});

using TVector4 = std::array<float, 4>;

class TDXBuffer : public TDXResource {
 public:
  TDXParamsList Params;
  std::int32_t BindFlags = 0;
  std::int32_t Capacity = 1;
  win::ID3D11Buffer* Buffer = nullptr;
  std::uint8_t* Mapped = nullptr;

  TDXBuffer(TDXDevice* device, const TDXParamsList& params, std::int32_t bindFlags,
            std::int32_t capacity);
  bool Lock();
  bool Unlock();
  // The address of element 0 of the parameter and its byte size; nil and 0 when not mapped.
  std::int32_t GetParamData(std::int32_t index, std::uint8_t*& data);

 protected:
  void Dispose() override;
};

class TDXConstantBuffer : public TDXBuffer {
 public:
  TDXConstantBuffer(TDXDevice* device, const TDXParamsList& params);
  bool Bind() override { return Valid; }
  void SetMatrix(std::int32_t index, const TMatrix4& matrix, bool transpose);
  void SetFloat(std::int32_t index, float value);
  void SetVector2(std::int32_t index, float x, float y);
  void SetVector3(std::int32_t index, float x, float y, float z);
  void SetVector4(std::int32_t index, float x, float y, float z, float w);

 private:
  std::uint8_t* ParamAddress(std::int32_t index, TDXParamType type);
};

class TDXVertexList : public TDXBuffer {
 public:
  TDXVertexList(TDXDevice* device, const TDXParamsList& params, std::int32_t capacity);
  bool Bind() override;
  void SetStreamData(std::int32_t start, std::int32_t param, std::span<const TVector4> data,
                     std::int32_t count);
};

class TDXIndexList : public TDXBuffer {
 public:
  TDXIndexList(TDXDevice* device, std::int32_t count);
  bool Bind() override;
  std::int32_t SetIndices(std::int32_t start, std::span<const std::uint16_t> data,
                          std::int32_t count);
};

// The largest batch 16-bit identity indices can address.
constexpr std::int32_t MaxBatchTriangles = 21845;

}  // namespace kyv
