// The input contexts of the windows, and the one place where a composition reported by a
// backend becomes IME messages.
#include "platform/window/WinImm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/os/WinError.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinInternal.h"

namespace win {
namespace {

struct ImeContext {
  std::uintptr_t Id = 0;
  COMPOSITIONFORM Form{};
  LOGFONTW Font;
  bool Composing = false;
  std::u16string Text;
  int Cursor = 0;
};

struct ImeState {
  // --- protected by Lock
  std::mutex Lock;
  std::unordered_map<HWND, ImeContext> Contexts;
  std::uintptr_t NextId = 1;
};

ImeState& Ime() {
  static ImeState* state = new ImeState;
  return *state;
}

ImeContext& ContextOfLocked(HWND hwnd) {
  ImeContext& c = Ime().Contexts[hwnd];
  if (c.Id == 0) c.Id = Ime().NextId++;
  return c;
}

// The handle is a number, not an address, so that one kept after its window went finds nothing.
ImeContext* FindContextLocked(HIMC imc, HWND* owner = nullptr) {
  auto id = reinterpret_cast<std::uintptr_t>(imc);
  for (auto& [hwnd, c] : Ime().Contexts) {
    if (c.Id != id) continue;
    if (owner) *owner = hwnd;
    return &c;
  }
  return nullptr;
}

// Runs the step on the context under the lock; FALSE without the argument or the context.
template <class TStep>
BOOL WithContext(HIMC imc, const void* argument, TStep step) {
  if (!argument) return FALSE;
  std::lock_guard guard(Ime().Lock);
  ImeContext* c = FindContextLocked(imc);
  if (!c) return FALSE;
  step(*c);
  return TRUE;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard guard(Ime().Lock);
  return reinterpret_cast<HIMC>(ContextOfLocked(hwnd).Id);
}

BOOL ImmReleaseContext(HWND hwnd, HIMC imc) {
  return IsWindow(hwnd) && imc ? TRUE : FALSE;
}

BOOL ImmSetCompositionWindow(HIMC imc, const COMPOSITIONFORM* form) {
  if (!form) return FALSE;
  HWND owner = nullptr;
  {
    std::lock_guard guard(Ime().Lock);
    ImeContext* c = FindContextLocked(imc, &owner);
    if (!c) return FALSE;
    c->Form = *form;
  }
  if (form->dwStyle & CFS_POINT)
    backend::Get().SetTextInputPoint(owner, form->ptCurrentPos.x, form->ptCurrentPos.y);
  return TRUE;
}

BOOL ImmGetCompositionWindow(HIMC imc, COMPOSITIONFORM* form) {
  return WithContext(imc, form, [&](ImeContext& c) { *form = c.Form; });
}

BOOL ImmSetCompositionFontW(HIMC imc, const LOGFONTW* font) {
  return WithContext(imc, font, [&](ImeContext& c) { c.Font = *font; });
}

BOOL ImmGetCompositionFontW(HIMC imc, LOGFONTW* font) {
  return WithContext(imc, font, [&](ImeContext& c) { *font = c.Font; });
}

LONG ImmGetCompositionStringW(HIMC imc, DWORD index, void* buffer, DWORD bufferBytes) {
  std::lock_guard guard(Ime().Lock);
  ImeContext* c = FindContextLocked(imc);
  if (!c) return IMM_ERROR_GENERAL;
  switch (index) {
    case GCS_COMPSTR: {
      auto bytes = static_cast<DWORD>(c->Text.size() * sizeof(char16_t));
      if (bufferBytes == 0) return static_cast<LONG>(bytes);
      if (!buffer) return IMM_ERROR_GENERAL;
      bytes = std::min(bytes, bufferBytes / DWORD{sizeof(char16_t)} * DWORD{sizeof(char16_t)});
      std::memcpy(buffer, c->Text.data(), bytes);
      return static_cast<LONG>(bytes);
    }
    case GCS_CURSORPOS:
      return c->Cursor;
    default:
      return IMM_ERROR_NODATA;
  }
}

namespace internal {

ImeChange ChangeComposition(HWND hwnd, const std::u16string& text, int cursor) {
  std::lock_guard guard(Ime().Lock);
  ImeChange change;
  // Typed text (an empty composition) makes no context for a window that never composed.
  if (text.empty() && Ime().Contexts.count(hwnd) == 0) return change;
  ImeContext& c = ContextOfLocked(hwnd);
  change.Started = !c.Composing && !text.empty();
  change.Ended = c.Composing && text.empty();
  c.Composing = !text.empty();
  c.Text = text;
  c.Cursor = std::clamp(cursor, 0, static_cast<int>(text.size()));
  return change;
}

void ForgetImeWindow(HWND hwnd) {
  std::lock_guard guard(Ime().Lock);
  Ime().Contexts.erase(hwnd);
}

}  // namespace internal
}  // namespace win
