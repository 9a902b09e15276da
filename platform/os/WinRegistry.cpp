/*
 * Keeps a tree of registry keys and values in process memory and serves the Reg calls from it.
 * Opening and creating both go through Walk, which follows a sub-key path and issues a numbered
 * handle; the other calls turn a handle back into its node with ResolveKey and check the access
 * stored with it where they need a right. A single mutex guards roots, handles and nodes. The
 * public calls and Walk take it, and the helpers below them rely on it being held, because it is
 * not recursive.
 */
#include "platform/os/WinRegistry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinNls.h"

namespace win {
namespace {

struct Value {
  std::u16string Name;
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;
};

// The maps are keyed by upper-cased name, which gives both the case-blind lookup and the order of
// enumeration; Name keeps the spelling to hand back. Nodes are shared between the parent's map and
// open handles, so deleting a key leaves no handle pointing at freed memory.
struct Node {
  std::u16string Name;
  std::map<std::u16string, std::shared_ptr<Node>> Keys;  // by upper-cased name
  std::map<std::u16string, Value> Values;                // by upper-cased name
  bool Deleted = false;
};

struct OpenKey {
  std::shared_ptr<Node> Key;
  REGSAM Access = 0;
};

struct Store {
  std::mutex Lock;
  std::map<std::uintptr_t, std::shared_ptr<Node>> Roots;
  std::map<std::uintptr_t, OpenKey> Handles;
  std::uintptr_t NextHandle = 0x1000;
};

// The store is created at first use and never destroyed, so calls made from destructors at process
// exit still find it.
Store& S() {
  static Store* store = new Store;
  return *store;
}

std::u16string Upper(std::u16string text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::uintptr_t Id(HKEY key) {
  return reinterpret_cast<std::uintptr_t>(key);
}

bool IsRoot(HKEY key) {
  std::uintptr_t id = Id(key);
  // Root handles are fixed numbers, not entries in Handles; they need no opening and closing them
  // does nothing.
  return id >= 0x80000000 && id <= 0x80000006;
}

// The open key behind a handle, with its access. Callers hold the lock.
LSTATUS ResolveKey(HKEY key, OpenKey& out) {
  if (IsRoot(key)) {
    // Roots come into being at first use and grant every right.
    auto& root = S().Roots[Id(key)];
    if (!root) root = std::make_shared<Node>();
    out = OpenKey{root, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = S().Handles.find(Id(key));
  if (it == S().Handles.end()) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  out = it->second;
  // A handle can outlive its key. The node is then still in memory but detached from the tree, and
  // calls through the handle end here; RegCloseKey does not pass this way and still works.
  if (out.Key->Deleted) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// "a\b\" gives "a" and "b", and both null and an empty string give no parts. "\a" and "a\\b" keep
// an empty part, which Walk refuses.
std::vector<std::u16string> SplitPath(const char16_t* subKey) {
  std::vector<std::u16string> parts;
  if (!subKey) return parts;
  std::u16string path(subKey);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // A trailing backslash ends the path; empty parts elsewhere are malformed.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// The number only moves forward, so a closed handle's value is not given to the next key. The
// access is recorded as asked for and tested by later calls.
HKEY NewHandle(const std::shared_ptr<Node>& node, REGSAM access) {
  std::uintptr_t id = S().NextHandle;
  S().NextHandle += 4;
  S().Handles[id] = OpenKey{node, access};
  return reinterpret_cast<HKEY>(id);
}

LSTATUS Walk(HKEY key, const char16_t* subKey, bool create, REGSAM access, HKEY* result,
             DWORD* disposition) {
  if (!result) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::lock_guard guard(S().Lock);
  OpenKey base;
  // ERROR_SUCCESS is 0, so the condition is true only for an error, which is passed on unchanged.
  if (LSTATUS r = ResolveKey(key, base)) return r;
  if (create && !(base.Access & KEY_CREATE_SUB_KEY))
    return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  auto parts = SplitPath(subKey);
  // All parts are checked before the first is created, so a malformed path leaves no half-built
  // branch behind.
  for (auto& p : parts)
    if (p.empty() || p.size() > 255) return static_cast<LSTATUS>(ERROR_BAD_PATHNAME);
  std::shared_ptr<Node> node = base.Key;
  bool created = false;
  for (auto& p : parts) {
    std::u16string k = Upper(p);
    auto it = node->Keys.find(k);
    if (it == node->Keys.end()) {
      if (!create) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
      auto child = std::make_shared<Node>();
      child->Name = p;
      it = node->Keys.emplace(k, child).first;
      // Below a new key everything is new as well, so the flag, once set, also holds for the last
      // key, the one the disposition speaks of.
      created = true;
    }
    node = it->second;
  }
  *result = NewHandle(node, access);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

std::u16string NameOf(const char16_t* name) {
  return name ? std::u16string(name) : std::u16string();
}

// Copies a name into a caller's buffer of *length units; ERROR_MORE_DATA with the length
// needed when it does not fit with its zero.
LSTATUS CopyName(const std::u16string& name, char16_t* buffer, DWORD* length) {
  if (!length) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  if (!buffer || *length < name.size() + 1) {
    *length = static_cast<DWORD>(name.size());
    return static_cast<LSTATUS>(ERROR_MORE_DATA);
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Size and data are separate requests: with neither, only the type is told; with size alone, the
// byte count; with both, the bytes are copied if they fit. The type is set even when the buffer is
// too small.
LSTATUS CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = v.Type;
  if (!size) return data ? static_cast<LSTATUS>(ERROR_INVALID_PARAMETER) : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(v.Data.size());
  if (data && *size < needed) {
    *size = needed;
    return static_cast<LSTATUS>(ERROR_MORE_DATA);
  }
  if (data) std::copy(v.Data.begin(), v.Data.end(), data);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM access, HKEY* result) {
  return Walk(key, subKey, false, access, result, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM access,
                        SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition) {
  return Walk(key, subKey, true, access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  std::lock_guard guard(S().Lock);
  return S().Handles.erase(Id(key)) ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

// An empty path is refused, so a key cannot delete itself through its own handle. For "a\b\c" the
// loop stops at "b", the parent from which "c" is removed.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  auto parts = SplitPath(subKey);
  if (parts.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  std::lock_guard guard(S().Lock);
  OpenKey base;
  if (LSTATUS r = ResolveKey(key, base)) return r;
  std::shared_ptr<Node> parent = base.Key;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = parent->Keys.find(Upper(parts[i]));
    if (it == parent->Keys.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    parent = it->second;
  }
  auto it = parent->Keys.find(Upper(parts.back()));
  if (it == parent->Keys.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  if (!it->second->Keys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  // Marked before the erase, because that may drop the last reference; handles still open on the
  // key learn of the deletion through this mark.
  it->second->Deleted = true;
  parent->Keys.erase(it);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*,
                      char16_t* className, DWORD* classLength, void*) {
  std::lock_guard guard(S().Lock);
  OpenKey k;
  if (LSTATUS r = ResolveKey(key, k)) return r;
  if (!(k.Access & KEY_ENUMERATE_SUB_KEYS)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  if (index >= k.Key->Keys.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
  // The index is a position in the current map, so adding or deleting a key between calls shifts
  // the ones after it.
  auto it = std::next(k.Key->Keys.begin(), index);
  if (className && classLength && *classLength > 0) className[0] = 0;
  if (classLength) *classLength = 0;
  return CopyName(it->second->Name, name, nameLength);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  std::lock_guard guard(S().Lock);
  OpenKey k;
  if (LSTATUS r = ResolveKey(key, k)) return r;
  if (!(k.Access & KEY_QUERY_VALUE)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  if (index >= k.Key->Values.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
  const Value& v = std::next(k.Key->Values.begin(), index)->second;
  // Both copies run even if the first fails, so one call can report the name's length and the
  // data's size; the name's error takes precedence.
  LSTATUS named = CopyName(v.Name, name, nameLength);
  LSTATUS copied = CopyData(v, type, data, dataSize);
  return named ? named : copied;
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
  std::lock_guard guard(S().Lock);
  OpenKey k;
  if (LSTATUS r = ResolveKey(key, k)) return r;
  if (!(k.Access & KEY_QUERY_VALUE)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  auto it = k.Key->Values.find(Upper(NameOf(name)));
  if (it == k.Key->Values.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  return CopyData(it->second, type, data, dataSize);
}

// Creates the value or replaces it whole, including its type and the spelling of its name. The
// bytes are stored as given, with no check against the type and no terminating zero added to
// strings.
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) {
  if (!data && size > 0) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(S().Lock);
  OpenKey k;
  if (LSTATUS r = ResolveKey(key, k)) return r;
  if (!(k.Access & KEY_SET_VALUE)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  Value v;
  v.Name = NameOf(name);
  v.Type = type;
  if (data) v.Data.assign(data, data + size);
  // std::move is only a cast here; the move itself happens in the assignment, after the map key
  // has been made from v.Name.
  k.Key->Values[Upper(v.Name)] = std::move(v);
  return ERROR_SUCCESS;
}

// Erase returns the number of entries removed, so 0 means that there was no such value.
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  std::lock_guard guard(S().Lock);
  OpenKey k;
  if (LSTATUS r = ResolveKey(key, k)) return r;
  if (!(k.Access & KEY_SET_VALUE)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  return k.Key->Values.erase(Upper(NameOf(name))) ? ERROR_SUCCESS
                                                  : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

LSTATUS RegSaveKeyW(HKEY, const char16_t*, SECURITY_ATTRIBUTES*) {
  return ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace win
