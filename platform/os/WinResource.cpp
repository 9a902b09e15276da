/*
 * Finds resources by type and name and hands out their bytes. FindResourceW returns the address of
 * the matching ProgramResource as the handle, and SizeofResource and LoadResource cast it back, so
 * they must get the same module the handle was found with. In these three calls, data-file modules
 * go to functions of their own. AddedLock covers searching and extending the run-time list but not
 * later use of a handle, which relies on entries staying in place and unchanged once added.
 */
#include "platform/os/WinResource.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinPEImage.h"

namespace win {

namespace {

constexpr DWORD ErrorResourceDataNotFound = 1812;
constexpr DWORD ErrorResourceTypeNotFound = 1813;
constexpr DWORD ErrorResourceNameNotFound = 1814;

// A resource added at run time owns its name, type and bytes.
struct AddedResource {
  std::u16string TypeText, NameText;
  std::vector<std::uint8_t> Bytes;
  ProgramResource Entry{};
};

// A function-local static is built on first use, so resources can be added even from another
// file's static initialiser.
std::mutex& AddedLock() {
  static std::mutex lock;
  return lock;
}
// A deque keeps the entries' addresses (the handles) stable as it grows.
std::deque<AddedResource>& Added() {
  static std::deque<AddedResource> added;
  return added;
}

// An id given as "#123" is the integer id 123.
LPCWSTR Normalise(LPCWSTR p, std::uintptr_t& id) {
  id = 0;
  if (IS_INTRESOURCE(p)) {
    id = reinterpret_cast<std::uintptr_t>(p);
    return nullptr;
  }
  if (p[0] == u'#' && p[1] != 0) {
    std::uintptr_t v = 0;
    const char16_t* q = p + 1;
    // The bound on v stops a long run of digits from overflowing. "#123" goes through 1, 12 and
    // 123 and becomes an id, while "#0", "#65536" and "#12a" fail the test below and stay names.
    for (; *q >= u'0' && *q <= u'9' && v < 0x10000; ++q) v = v * 10 + (*q - u'0');
    if (*q == 0 && v > 0 && v < 0x10000) {
      id = v;
      return nullptr;
    }
  }
  return p;
}

char16_t UpperAsciiChar(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool Matches(LPCWSTR stored, LPCWSTR wanted) {
  std::uintptr_t storedId, wantedId;
  LPCWSTR a = Normalise(stored, storedId);
  LPCWSTR b = Normalise(wanted, wantedId);
  // A null pointer here means an integer id, so an id never equals a text name.
  if (!a || !b) return !a && !b && storedId == wantedId;
  for (; *a && *b; ++a, ++b)
    if (UpperAsciiChar(*a) != UpperAsciiChar(*b)) return false;
  // At least one string has ended here, so "ICON" against "ICONS" compares 0 with 'S' and fails.
  return *a == *b;
}

const ProgramResource* Find(LPCWSTR name, LPCWSTR type, bool& typeSeen) {
  typeSeen = false;
  {
    std::lock_guard guard(AddedLock());
    auto& added = Added();
    // Newest first and ahead of the compiled table, so an added entry also hides a built-in one.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
      if (!Matches(it->Entry.Type, type)) continue;
      typeSeen = true;
      if (Matches(it->Entry.Name, name)) return &it->Entry;
    }
  }
  std::size_t count = 0;
  const ProgramResource* table = ProgramResourceTable(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!Matches(table[i].Type, type)) continue;
    typeSeen = true;
    if (Matches(table[i].Name, name)) return &table[i];
  }
  return nullptr;
}

}  // namespace

void AddProgramResource(LPCWSTR type, LPCWSTR name, const void* data, std::size_t size) {
  // Held until the entry is complete, so that Find cannot meet a half-filled one.
  std::lock_guard guard(AddedLock());
  // Built in place: the entry's names may point into its own strings.
  AddedResource& r = Added().emplace_back();
  if (!IS_INTRESOURCE(type)) r.TypeText = type;
  if (!IS_INTRESOURCE(name)) r.NameText = name;
  r.Entry.Type = IS_INTRESOURCE(type) ? type : r.TypeText.c_str();
  r.Entry.Name = IS_INTRESOURCE(name) ? name : r.NameText.c_str();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  r.Bytes.assign(bytes, bytes + size);
  // Taken only after the copy, since assign allocates the buffer.
  r.Entry.Data = r.Bytes.data();
  r.Entry.Size = size;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (IsDataFileModule(module)) return FindDataFileResource(module, name, type);
  if (module != nullptr) {
    SetLastError(ErrorResourceDataNotFound);
    return nullptr;
  }
  // Null would otherwise pass as integer id 0.
  if (!name || !type) {
    SetLastError(ErrorResourceNameNotFound);
    return nullptr;
  }
  bool typeSeen = false;
  const ProgramResource* entry = Find(name, type, typeSeen);
  if (!entry) {
    SetLastError(typeSeen ? ErrorResourceNameNotFound : ErrorResourceTypeNotFound);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<ProgramResource*>(entry));
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (IsDataFileModule(module)) return SizeofDataFileResource(module, resource);
  if (!resource) return 0;
  return static_cast<DWORD>(reinterpret_cast<const ProgramResource*>(resource)->Size);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (IsDataFileModule(module)) return LoadDataFileResource(module, resource);
  if (!resource) return nullptr;
  const auto* entry = reinterpret_cast<const ProgramResource*>(resource);
  // A resource of no bytes still loads, to a valid address.
  static const std::uint8_t none = 0;
  return const_cast<std::uint8_t*>(entry->Data ? entry->Data : &none);
}

void* LockResource(HGLOBAL data) {
  // LoadResource already returned the address of the bytes.
  return data;
}

}  // namespace win
