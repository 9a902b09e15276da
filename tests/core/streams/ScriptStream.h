// A scriptable stream for the stream tests: serves Data, may claim a size of its own, takes at
// most WriteLimit bytes in all, gives at most MaxRead bytes per Read, and records every request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/streams/qxStream.h"

namespace kyvtest {

using Bytes = std::vector<std::uint8_t>;

class TScriptStream : public kyv::TStream {
 public:
  Bytes Data;
  std::int64_t ClaimedSize = -2;  // −2: the real size; −1: unknown
  std::int64_t WriteLimit = 1 << 30;
  std::int32_t MaxRead = 1 << 30;
  std::int64_t Pos = 0;
  std::vector<std::int32_t> ReadCalls, WriteCalls;
  std::vector<std::int64_t> ReadAt;  // the position of every Read

  // Data 0, 1, 2, ... (mod 256).
  static Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
  }

  std::int64_t GetPosition() override { return Pos; }
  void SetPosition(std::int64_t p) override { Pos = p; }
  std::int64_t GetSize() override {
    return ClaimedSize == -2 ? static_cast<std::int64_t>(Data.size()) : ClaimedSize;
  }
  void SetSize(std::int64_t n) override { Data.resize(static_cast<std::size_t>(n)); }
  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override {
    ReadCalls.push_back(count);
    ReadAt.push_back(Pos);
    count = std::min(FitTransfer(length, offset, count), MaxRead);
    std::int64_t left = static_cast<std::int64_t>(Data.size()) - Pos;
    if (left < count) count = static_cast<std::int32_t>(std::max<std::int64_t>(left, 0));
    if (count > 0) std::memcpy(static_cast<std::uint8_t*>(buffer) + offset, &Data[Pos], count);
    Pos += count;
    return count;
  }
  std::int32_t Write(const void* buffer, std::int32_t length, std::int32_t offset,
                     std::int32_t count) override {
    WriteCalls.push_back(count);
    count = FitTransfer(length, offset, count);
    if (count > WriteLimit) count = static_cast<std::int32_t>(WriteLimit);
    if (count <= 0) return 0;
    WriteLimit -= count;
    auto* p = static_cast<const std::uint8_t*>(buffer) + offset;
    if (static_cast<std::size_t>(Pos + count) > Data.size()) Data.resize(Pos + count);
    std::memcpy(Data.data() + Pos, p, count);
    Pos += count;
    return count;
  }
};

}  // namespace kyvtest
