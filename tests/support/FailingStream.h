// A stream over fixed bytes that counts its reads and the bytes they gave, and raises the stream
// read error from a chosen read on, so a test can break a reader's input at every read it makes
// or bound what a reader reads.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/streams/qxStream.h"

namespace kyvtest {

class TFailingStream : public kyv::TStringStream {
 public:
  // Reads number failAt (counted from 0) and every later one raise; the default never does.
  explicit TFailingStream(std::string bytes,
                          std::int32_t failAt = std::numeric_limits<std::int32_t>::max())
      : TStringStream(std::move(bytes)), FailAt(failAt) {}

  std::int32_t Read(void* buffer, std::int32_t length, std::int32_t offset,
                    std::int32_t count) override {
    if (Reads++ >= FailAt) throw kyv::EStreamReadError("read failed");
    const std::int32_t n = TStringStream::Read(buffer, length, offset, count);
    BytesRead += n;
    return n;
  }

  std::int32_t Reads = 0;
  std::int64_t BytesRead = 0;
  const std::int32_t FailAt;
};

}  // namespace kyvtest
