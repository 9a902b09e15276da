// The buffered text savers of the INI-tree dialect: TTextWriter is whatever writes itself into
// a saver (the tree nodes), TTextSaver the buffer they write into, TBytesTextSaver the saver
// that collects the text in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/qxByteString.h"

namespace kyv {

class TTextSaver;

// Leaves new bytes uninitialised when a byte buffer grows: they are written right after.
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  TUninitialisedAllocator() = default;
  template <class U>
  TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TSaverBuffer = std::vector<std::uint8_t, TUninitialisedAllocator<std::uint8_t>>;

class TTextWriter : public TRefObject {
 public:
  virtual void Save(TTextSaver* saver) = 0;
};

// Writes into Buffer[0, Capacity); Grow makes room when it is full. Text goes out as UTF-8,
// line ends as CR LF.
class TTextSaver : public TRefObject {
 public:
  TSaverBuffer Buffer;
  std::int32_t Used = 0;
  std::int32_t Capacity = 0;

  virtual void Grow() = 0;
  virtual void Finish() {}
  virtual void WriteItem(TTextWriter* item);
  // The UTF-8 byte-order mark.
  virtual void WriteBOM();
  virtual void WriteIndent(std::int32_t n);
  // A range of a UTF-16 string (start counts from 1) as UTF-8.
  virtual void WriteString(std::u16string_view text, std::int32_t start, std::int32_t count);
  virtual void WriteLine(std::u16string_view text);
  virtual void NewLine();
  // A range of raw bytes (start counts from 0).
  virtual void WriteBytes(std::span<const std::uint8_t> bytes, std::int32_t start,
                          std::int32_t count);

  // WriteBytes of a whole byte string, or of a literal.
  void WriteByteStr(const TByteString& bytes) { WriteBytes(bytes.Span(), 0, bytes.Length()); }
  void WriteLiteral(std::string_view bytes) {
    WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0,
               static_cast<std::int32_t>(bytes.size()));
  }

 protected:
  void Dispose() override;
};

// Collects the text in memory: the capacity starts at 4096 bytes and doubles. After Finish,
// Buffer holds exactly the text written.
class TBytesTextSaver : public TTextSaver {
 public:
  void Grow() override;
  void Finish() override;
  // Finishes and hands the text over as a byte string.
  TByteString TakeText();
};

}  // namespace kyv
