// imm32: the input context of a window, where its composition window goes, and the composition
// under way. A composition reported by a backend (InjectComposition) reaches the window as
// WM_IME_STARTCOMPOSITION, one WM_IME_COMPOSITION per change (GCS_COMPSTR | GCS_CURSORPOS; the
// text and cursor are read with ImmGetCompositionStringW) and WM_IME_ENDCOMPOSITION; the result
// arrives as typed text (InjectText: WM_CHAR per UTF-16 unit, then the composition ends).
#pragma once

#include <string>

#include "platform/gdi/WinFont.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"

namespace win {

struct HIMC__;
using HIMC = HIMC__*;

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
constexpr DWORD CFS_DEFAULT = 0x0000;
constexpr DWORD CFS_POINT = 0x0002;

constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr LONG IMM_ERROR_NODATA = -1;
constexpr LONG IMM_ERROR_GENERAL = -2;

// Each window has a context of its own, made on first use and gone with the window; nullptr
// (ERROR_INVALID_WINDOW_HANDLE) for an unknown window. Releasing it does nothing more.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC imc);
// A point (CFS_POINT, client coordinates) is handed to the backend as the place of its text
// input; CFS_DEFAULT only stores the form.
BOOL ImmSetCompositionWindow(HIMC imc, const COMPOSITIONFORM* form);
BOOL ImmGetCompositionWindow(HIMC imc, COMPOSITIONFORM* form);
// Kept with the context; the backends draw no composition window of their own to use it.
BOOL ImmSetCompositionFontW(HIMC imc, const LOGFONTW* font);
BOOL ImmGetCompositionFontW(HIMC imc, LOGFONTW* font);
// GCS_COMPSTR: the composition text (bytes needed when bufferBytes is 0, else the bytes copied,
// whole UTF-16 units that fit); GCS_CURSORPOS: the cursor in UTF-16 units of that text. Other
// indexes: IMM_ERROR_NODATA (the result is delivered as WM_CHAR); an unknown context:
// IMM_ERROR_GENERAL.
LONG ImmGetCompositionStringW(HIMC imc, DWORD index, void* buffer, DWORD bufferBytes);

// A composition of the window changed to text with the cursor before unit `cursor` (clamped to
// the text); empty text ends it without result.
void InjectComposition(HWND hwnd, const std::u16string& text, int cursor);

}  // namespace win
