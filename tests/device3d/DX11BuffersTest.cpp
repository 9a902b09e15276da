/*
 * Checks parameter layouts, matrix helpers and the Direct3D 11 constant, vertex and index buffers.
 * The first two tests need no device; the others take one from the fixture. Buffer contents can be
 * written only between Lock and Unlock, and writes past the capacity are cut off.
 */
#include <cstring>

#include "DeviceFixture.h"
#include "core/base/kvExceptions.h"

namespace kyvtest {
namespace {

using Buffers = OffscreenDevice;

TEST(ParamsList, OffsetsFollowWithoutPadding) {
  TDXParamsList list;
  const TDXParamType types[] = {TDXParamType::dxpt_Float, TDXParamType::dxpt_Vector4,
                                TDXParamType::dxpt_Word, TDXParamType::dxpt_Matrix};
  EXPECT_EQ(BuildParamsList(list, types), 4 + 16 + 2 + 64);
  // There is one offset more than there are parameters; the last, 86, is the total size.
  EXPECT_EQ(list.Offsets, (std::vector<std::int32_t>{0, 4, 20, 22, 86}));
  EXPECT_EQ(list.Names.size(), 4u);
}

TEST(Matrix4, ProductIsRowMajorAndTransposeSwapsIndices) {
  TMatrix4 a{}, b{}, p, t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = float(i * 4 + j);
      // Twice the identity, plus a 1 at row 0, column 3, so that a swapped operand order or index
      // would show.
      b[i][j] = float(i == j ? 2 : 0) + (i == 0 && j == 3 ? 1.0f : 0.0f);
    }
  MultiplyMatrix4(p, a, b);
  // Row 1 of a is (4, 5, 6, 7); times b: (8, 10, 12, 14 + 4).
  EXPECT_EQ(p[1], (std::array<float, 4>{8, 10, 12, 18}));
  TransposeMatrix4(t, a);
  EXPECT_EQ(t[0][3], 12.0f);
  EXPECT_EQ(t[3][0], 3.0f);
}

TEST_F(Buffers, ConstantBufferWidthAndTypedSetters) {
  TDXParamsList list;
  const TDXParamType types[] = {TDXParamType::dxpt_Float, TDXParamType::dxpt_Vector4};
  BuildParamsList(list, types);
  auto cb = MakeRef<TDXConstantBuffer>(R->DXDevice.Get(), list);
  ASSERT_TRUE(cb->Valid);
  win::D3D11_BUFFER_DESC desc;
  cb->Buffer->GetDesc(&desc);
  // The parameters need only 4 + 16 = 20 bytes; Direct3D 11 wants a constant buffer width that is
  // a multiple of 16.
  EXPECT_EQ(desc.ByteWidth, 64u);
  ASSERT_TRUE(cb->Lock());
  EXPECT_FALSE(cb->Lock());  // already mapped
  cb->SetFloat(0, 1.5f);
  cb->SetVector4(1, 1, 2, 3, 4);
  std::uint8_t* p = nullptr;
  EXPECT_EQ(cb->GetParamData(1, p), 16);
  float v[4];
  std::memcpy(v, p, 16);
  EXPECT_EQ(v[3], 4.0f);
  EXPECT_EQ(p - cb->Mapped, 4);
  // Each setter checks the declared type: parameter 0 is a float and parameter 1 a four-component
  // vector, so both calls are refused.
  EXPECT_THROW(cb->SetVector2(0, 1, 2), EAssertionFailed);
  EXPECT_THROW(cb->SetMatrix(1, Identity(), false), EAssertionFailed);
  EXPECT_TRUE(cb->Unlock());
  EXPECT_EQ(cb->GetParamData(0, p), 0);
}

TEST_F(Buffers, StreamDataAndIndicesClipToCapacity) {
  auto vl = MakeRef<TDXVertexList>(R->DXDevice.Get(), VertexListParams(), 10);
  ASSERT_TRUE(vl->Lock());
  std::vector<TVector4> five(5, TVector4{9, 9, 9, 9});
  // Mapped memory may hold anything, so it is zeroed to make untouched vertices recognisable.
  std::memset(vl->Mapped, 0, 10 * 48);
  // Starting at vertex 8 of 10, only two of the five values fit. Stream 1 begins 16 bytes into
  // each 48-byte vertex.
  vl->SetStreamData(8, 1, five, 5);
  float got[4];
  std::memcpy(got, vl->Mapped + 9 * 48 + 16, 16);
  EXPECT_EQ(got[0], 9.0f);
  std::memcpy(got, vl->Mapped + 7 * 48 + 16, 16);
  EXPECT_EQ(got[0], 0.0f);
  vl->Unlock();
  auto il = MakeRef<TDXIndexList>(R->DXDevice.Get(), 6);
  ASSERT_TRUE(il->Lock());
  const std::uint16_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(il->SetIndices(4, words, 4), 2);
  il->Unlock();
  EXPECT_EQ(il->SetIndices(0, words, 4), 0);  // not mapped
}

TEST_F(Buffers, VertexListGrowsAndKeepsItsIdentityIndices) {
  auto list = Renderer->CreateVertexList(0, 0, 0);
  auto* l = static_cast<TDX11VertexList*>(list.Get());
  ASSERT_TRUE(l->SetIndexCount(0, 2, 3));
  EXPECT_EQ(l->IndexCount, 6);
  TDXIndexList* six = l->Indices.Get();
  // A smaller count keeps the existing index buffer and lowers only IndexCount.
  ASSERT_TRUE(l->SetIndexCount(0, 1, 3));
  EXPECT_EQ(l->Indices.Get(), six);
  EXPECT_EQ(l->IndexCount, 3);
  EXPECT_THROW(l->SetIndexCount(0, MaxBatchTriangles + 1, 3), EAssertionFailed);
  std::vector<TVertexParams> v(5);
  for (int i = 0; i < 5; ++i) {
    v[i].X = float(i);
    v[i].Color = 0x80FF0000u;
  }
  // Start 2 and count 3 end exactly at the fifth vertex; start 3 below would need a sixth and
  // asserts.
  ASSERT_TRUE(l->SetVertices(0, v, 2, 3));
  EXPECT_EQ(l->Vertices->Capacity, 3);
  EXPECT_THROW(l->SetVertices(0, v, 3, 3), EAssertionFailed);
}

}  // namespace
}  // namespace kyvtest
