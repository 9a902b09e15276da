/*
 * Implements a clickable label, a plain panel and a picture panel as window classes on top of
 * TWinControl. ClassParams supplies the class and its procedure, and WindowProc handles the
 * messages a control cares about before or after passing them to its base. The picture panel keeps
 * the loaded image and a copy fitted to the current size; painting makes the copy when it is
 * absent, and a size change or Clear drops it.
 */
#include "ui/native/winCommonControls.h"

#include <cstdlib>

#include "core/base/kvExceptions.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/FastDIB.h"
#include "image/draw/winImageUtils.h"
#include "image/store/qxImage.h"
#include "platform/gdi/WinFont.h"
#include "platform/gdi/WinGdi.h"
#include "platform/os/WinModule.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"

namespace kyv {

namespace {

void FillWith(win::HDC dc, const win::RECT& rect, win::COLORREF color) {
  // Empty rectangles are skipped, so Paint can pass its border bands without checking them.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  win::SetBkColor(dc, color);
  win::ExtTextOutW(dc, rect.left, rect.top, win::ETO_OPAQUE, &rect, u"", 0, nullptr);
}

// The window layer has no system "STATIC" class: labels draw their text with this one.
win::LRESULT StaticTextProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                            win::LPARAM lParam) {
  if (msg != win::WM_PAINT) return win::DefWindowProcW(window, msg, wParam, lParam);
  win::PAINTSTRUCT paint;
  win::HDC dc = win::BeginPaint(window, &paint);
  std::u16string text;
  WndAPI().GetWindowText(text, window);
  // TWinControl::WindowProc answers this with the font it was last given, which Create takes from
  // the parent.
  auto font = reinterpret_cast<win::HFONT>(win::SendMessageW(window, win::WM_GETFONT, 0, 0));
  win::HGDIOBJ old = font ? win::SelectObject(dc, font) : nullptr;
  win::SetBkMode(dc, win::TRANSPARENT);
  win::SetTextColor(dc, win::GetSysColor(win::COLOR_WINDOWTEXT));
  win::ExtTextOutW(dc, 0, 0, 0, nullptr, text.data(), static_cast<win::UINT>(text.size()), nullptr);
  if (old) win::SelectObject(dc, old);
  win::EndPaint(window, &paint);
  return 0;
}

}  // namespace

// --- TWinLabel

void TWinLabel::ClassParams(win::WNDCLASSW& wndClass) {
  wndClass = win::WNDCLASSW{};
  if (!win::GetClassInfoW(nullptr, u"STATIC", &wndClass) &&
      !win::GetClassInfoW(win::GetModuleHandleW(nullptr), u"STATIC", &wndClass)) {
    wndClass = win::WNDCLASSW{};
    wndClass.lpfnWndProc = &StaticTextProc;
    wndClass.hCursor = win::LoadCursorW(nullptr, reinterpret_cast<const char16_t*>(win::IDC_ARROW));
  }
  // The class is registered under the control's own name even when the rest was copied from
  // STATIC.
  wndClass.lpszClassName = ClassName.c_str();
}

void TWinLabel::CreateParams(TCreateParams& params) {
  // The base call resets the whole structure, so it has to come before the label's own values.
  TWinControl::CreateParams(params);
  params.Width = 31;
  params.Height = 13;
  params.ExStyle = static_cast<std::int32_t>(win::WS_EX_TRANSPARENT);
}

std::int32_t TWinLabel::WindowProc(TWndMessage& msg) {
  // Reports the background as erased without drawing, so what is already behind the label stays
  // visible around its text.
  if (msg.Msg == win::WM_ERASEBKGND) return 1;
  TRef<TWinLabel> hold(RefCount() > 0 ? this : nullptr);
  std::int32_t result = TWinControl::WindowProc(msg);
  // Handle is tested again because the base call may have ended the window. The right and bottom
  // edges lie outside: in a client area 31 wide, x from 0 to 30 counts as a click.
  if (msg.Msg == win::WM_LBUTTONUP && Handle && win::GetCapture() == Handle) {
    win::POINT cursor;
    win::RECT client;
    if (win::GetCursorPos(&cursor) && win::ScreenToClient(Handle, &cursor) &&
        win::GetClientRect(Handle, &client) && cursor.x >= client.left && cursor.x < client.right &&
        cursor.y >= client.top && cursor.y < client.bottom && OnClick.Assigned())
      OnClick(this);
  }
  return result;
}

// --- TWinPanel

void TWinPanel::ClassParams(win::WNDCLASSW& wndClass) {
  wndClass = win::WNDCLASSW{};
  wndClass.style = win::CS_DBLCLKS;
  wndClass.lpfnWndProc = &win::DefWindowProcW;
  wndClass.hCursor = win::LoadCursorW(nullptr, reinterpret_cast<const char16_t*>(win::IDC_ARROW));
  wndClass.lpszClassName = ClassName.c_str();
}

// --- TImagePanel

bool TImagePanel::LoadFile(const std::u16string& path) {
  // Clearing first means a failed load leaves the panel empty instead of showing the previous
  // picture.
  Clear();
  Image = LoadImageFromFile(path);
  return Image != nullptr;
}

void TImagePanel::Clear() {
  Image.Reset();
  Rendered.Reset();
  if (Handle) win::InvalidateRect(Handle, nullptr, win::FALSE);
}

void TImagePanel::Dispose() {
  // The base call empties Handle, so Clear then drops the images without invalidating a window.
  TWinPanel::Dispose();
  Clear();
}

std::int32_t TImagePanel::WindowProc(TWndMessage& msg) {
  switch (msg.Msg) {
    case win::WM_SIZE:
      Rendered.Reset();
      if (Handle) win::InvalidateRect(Handle, nullptr, win::FALSE);
      break;
    case win::WM_ERASEBKGND:
      return 1;
    case win::WM_PAINT:
      Paint();
      return 0;
    default:
      break;
  }
  return TWinPanel::WindowProc(msg);
}

void TImagePanel::Paint() {
  win::PAINTSTRUCT paint;
  win::HDC dc = win::BeginPaint(Handle, &paint);
  const win::COLORREF face = win::GetSysColor(win::COLOR_BTNFACE);
  win::RECT client{};
  win::GetClientRect(Handle, &client);
  const std::int32_t w = client.right - client.left, h = client.bottom - client.top;
  if (Image && w > 0 && h > 0 && !Rendered) {
    // A COLORREF holds red in its lowest byte and TFColor lists blue first: 0xF0A010 becomes blue
    // 0xF0, green 0xA0, red 0x10.
    const TFColor back{static_cast<std::uint8_t>(face >> 16), static_cast<std::uint8_t>(face >> 8),
                       static_cast<std::uint8_t>(face)};
    Rendered = ImageToFastDIB(Image.Get(), w, h, back, true, true);
  }
  if (Image && w > 0 && h > 0 && Rendered) {
    // A DIB's height can be negative to mark top-down rows, so its size is taken without the sign.
    const std::int32_t rw = Rendered->Width(), rh = std::abs(Rendered->Height());
    // A 100 by 100 picture in a 200 by 100 panel gives x = 50 and y = 0: two side bands of 50, and
    // empty bands above and below. Filling just the bands avoids painting the face colour under
    // the picture first, which would flicker.
    const std::int32_t x = (w - rw) / 2, y = (h - rh) / 2;
    FillWith(dc, {0, 0, w, y}, face);
    FillWith(dc, {0, y + rh, w, h}, face);
    FillWith(dc, {0, y, x, y + rh}, face);
    FillWith(dc, {x + rw, y, w, y + rh}, face);
    win::BitBlt(dc, x, y, rw, rh, Rendered->DC, 0, 0, win::SRCCOPY);
  } else {
    FillWith(dc, paint.rcPaint, face);
  }
  win::EndPaint(Handle, &paint);
}

}  // namespace kyv
