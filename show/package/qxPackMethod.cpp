/*
 * Keeps two registries that map a method name to a function creating its stream, one for packing
 * and one for unpacking, and supplies the plain pair that passes bytes through unchanged. A caller
 * looks a name up, gets a creating function or null, and calls it with a borrowed stream. Both
 * plain streams remember where that stream stood at creation and seek it before a transfer, so
 * their own positions start at zero. Registration must come before lookup.
 */
#include "show/package/qxPackMethod.h"

#include <algorithm>
#include <vector>

#include "core/containers/qxStrings.h"

namespace kyv {

namespace {

// The object a pack method's name carries: the method's constructor.
class TPackClassHolder : public TRefObject {
 public:
  explicit TPackClassHolder(TPackStreamClass streamClass) : StreamClass(streamClass) {}
  TPackStreamClass StreamClass;
};

// One registry: the names with their objects. The list does not own the objects, so the
// registry holds them too and gives them back from the last to the first.
struct TMethodRegistry {
  TRef<TStringList> Names;
  std::vector<TRef<TRefObject>> Objects;

  TMethodRegistry() : Names(MakeRef<TStringList>()) { Names->SetIgnoreCase(true); }
  ~TMethodRegistry() {
    // The list goes first, since it holds plain pointers to the objects. The loop fixes the
    // release order, which the vector's own destructor does not promise.
    Names.Reset();
    while (!Objects.empty()) Objects.pop_back();
  }
  TMethodRegistry(const TMethodRegistry&) = delete;
  TMethodRegistry& operator=(const TMethodRegistry&) = delete;

  void Add(const std::u16string& name, TRef<TRefObject> object) {
    // The pointer must be taken for the list before the move below empties object.
    Names->AddObject(name, object.Get());
    Objects.push_back(std::move(object));
  }
  TRefObject* Find(const std::u16string& name) {
    const std::int32_t index = Names->IndexOf(name);
    return index < 0 ? nullptr : Names->GetObject(index);
  }
};

TMethodRegistry& PackRegistry() {
  static TMethodRegistry registry;
  return registry;
}

TMethodRegistry& UnpackRegistry() {
  static TMethodRegistry registry;
  return registry;
}

}  // namespace

// ---- TPackStream, TStoreStream ----

std::int32_t TPackStream::Read(void*, std::int32_t, std::int32_t, std::int32_t) {
  throw EPackError("Invalid Operation");
}

TStoreStream::TStoreStream(TStream* destination, std::int64_t)
    : Destination(destination), Base(destination->GetPosition()) {}

TRef<TPackStream> TStoreStream::Create(TStream* destination, std::int64_t parameter) {
  return MakeRef<TStoreStream>(destination, parameter);
}

std::int32_t TStoreStream::Write(const void* buffer, std::int32_t length, std::int32_t offset,
                                 std::int32_t count) {
  // Others may have moved the destination since the last call. With Base 100 and Pos 20 the next
  // byte belongs at 120.
  if (Destination->GetPosition() != Base + Pos) Destination->SetPosition(Base + Pos);
  const std::int32_t written = Destination->Write(buffer, length, offset, count);
  if (written > 0) Pos += written;
  // Rewriting earlier bytes does not shrink the size: after 50 bytes, a seek to 10 and a write of
  // 5, Pos is 15 and Size stays 50.
  Size = std::max(Size, Pos);
  return written;
}

// ---- TUnpackStream, TRestoreStream ----

std::int32_t TUnpackStream::Write(const void*, std::int32_t, std::int32_t, std::int32_t) {
  throw EUnpackError("Cannot write to read-only stream");
}

TRestoreStream::TRestoreStream(TStream* source, std::int64_t unpackedSize)
    : TUnpackStream(unpackedSize), Source(source), Base(source->GetPosition()) {}

TRef<TUnpackStream> TRestoreStream::Create(TStream* source, std::int64_t unpackedSize) {
  return MakeRef<TRestoreStream>(source, unpackedSize);
}

std::int32_t TRestoreStream::Read(void* buffer, std::int32_t length, std::int32_t offset,
                                  std::int32_t count) {
  if (Source->GetPosition() != Base + Pos) Source->SetPosition(Base + Pos);
  const std::int32_t got = Source->Read(buffer, length, offset, count);
  // A zero or negative result leaves Pos alone, and the caller gets 0 for either.
  if (got > 0) Pos += got;
  DoProgress(Pos);
  return std::max(got, 0);
}

// ---- Registries ----

void RegisterPackMethod(const std::u16string& name, TPackStreamClass streamClass) {
  PackRegistry().Add(name, MakeRef<TPackClassHolder>(streamClass));
}

void RegisterUnpackMethod(const std::u16string& name, TUnpackStreamClass streamClass) {
  UnpackRegistry().Add(name, MakeRef<TUnpackClassWrapper>(streamClass));
}

TPackStreamClass FindPackMethod(const std::u16string& name) {
  // The cast is unchecked: it relies on RegisterPackMethod storing TPackClassHolder objects here,
  // while the other registry stores TUnpackClassWrapper.
  auto* holder = static_cast<TPackClassHolder*>(PackRegistry().Find(name));
  return holder ? holder->StreamClass : nullptr;
}

TUnpackStreamClass FindUnpackMethod(const std::u16string& name) {
  auto* wrapper = static_cast<TUnpackClassWrapper*>(UnpackRegistry().Find(name));
  return wrapper ? wrapper->StreamClass : nullptr;
}

TStringList* PackMethods() {
  return PackRegistry().Names.Get();
}

TStringList* UnpackMethods() {
  return UnpackRegistry().Names.Get();
}

void qxPackMethodInitialization() {
  RegisterPackMethod(u"Store", TStoreStream::Create);
  RegisterUnpackMethod(u"ReStore", TRestoreStream::Create);
}

}  // namespace kyv
