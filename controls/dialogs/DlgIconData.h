// The message box's four dialog icons at 32 and 64 pixels: PNG files' bytes, made by
// tools/gen_dialog_icons.py.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyv {

struct TDlgIconPng {
  const char16_t* Name;  // the icon location ("dlg_error", ...)
  std::int32_t Size;     // width and height in pixels
  const std::uint8_t* Data;
  std::size_t DataSize;
};

extern const TDlgIconPng DlgIconPngs[];
extern const std::size_t DlgIconPngCount;

}  // namespace kyv
