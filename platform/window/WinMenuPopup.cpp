/*
 * Lays out, paints and runs a stack of popup menus, one window per open level, until a command is
 * chosen or the menu ends. RunPopupWindow opens the root level and takes messages from the
 * thread's queue itself, so that keys and the pointer can move the highlight, open or close
 * levels, or set the result. OpenLevel reads the items, has Layout measure them, creates the
 * window and calls Paint. The owner, the end flags and the level stack are shared at file scope
 * between the loop, the helpers and EndPopupWindow, so one menu runs at a time.
 */
#include "platform/window/WinMenuPopup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/WinFont.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinInternal.h"

namespace win::menus {

namespace {

constexpr int ItemHeight = 22;
constexpr int SeparatorHeight = 9;
constexpr int MarkColumn = 24;
// Reserved at the right of the row whether or not the menu has submenus; shortcuts are
// right-aligned against its left edge.
constexpr int ArrowColumn = 20;
constexpr int ShortcutGap = 24;
constexpr int MinTextWidth = 80;
constexpr COLORREF MenuBack = 0x00F2F2F2;
constexpr COLORREF MenuBorder = 0x00A0A0A0;
constexpr COLORREF HotBack = 0x00D77800;  // RGB(0, 120, 215)
constexpr COLORREF HotText = 0x00FFFFFF;
constexpr COLORREF NormalText = 0x00000000;
constexpr COLORREF GreyText = 0x006D6D6D;
constexpr COLORREF SeparatorLine = 0x00C8C8C8;
constexpr UINT ODA_DRAWENTIRE = 1;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_CHECKED = 0x0008;
const char16_t PopupClass[] = u"KyvMenuPopupWindow";
constexpr std::uintptr_t FocusWatchTimer = 1;
constexpr UINT FocusWatchInterval = 100;
// Milliseconds without an active window before the menu closes. It spans several
// FocusWatchInterval ticks, so a short gap while the focus moves does not end the menu.
constexpr DWORD FocusGoneAfter = 300;

// One open popup window.
struct Level {
  // Items and Rows run in parallel: Rows[i] is the rectangle of Items[i], which Paint and the hit
  // test rely on. Both are filled once, when the level opens.
  HMENU Menu = nullptr;
  HWND Window = nullptr;
  std::vector<ShownItem> Items;
  std::vector<RECT> Rows;  // client coordinates
  int Width = 0;
  int Height = 0;
  // Index into Items of the highlighted row, -1 for none. The pointer can put it on a separator or
  // a grey item, so code that acts on it has to check the item first.
  int Hot = -1;
};

// --- GUI thread only
bool ClassRegistered = false;
// Tested before each wait of the loop; set by a choice, by a click outside and by EndPopupWindow.
bool EndRequested = false;
bool EndedByClick = false;  // a click chose an item or closed the menu from outside it
// Receives WM_INITMENUPOPUP for submenus and the measure and draw messages of owner-drawn items.
HWND Owner = nullptr;
HWND ActiveBefore = nullptr;           // the window that was active when the menu opened
std::vector<Level>* Levels = nullptr;  // set while a loop runs
// ---

LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSEACTIVATE) return 3;  // MA_NOACTIVATE: the owner keeps the focus
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Creates each of the two fonts on first use and keeps it for later menus, so callers must not
// delete the handle. Layout and Paint both take their font here, which makes the measured widths
// fit the drawn text.
HFONT MenuFont(bool bold) {
  static HFONT fonts[2] = {};
  HFONT& font = fonts[bold ? 1 : 0];
  if (!font) {
    LOGFONTW lf;
    lf.lfHeight = -13;
    lf.lfWeight = bold ? 700 : 400;
    const char16_t face[] = u"Sans";
    // The range includes the terminating zero of the face name.
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    font = CreateFontIndirectW(&lf);
  }
  return font;
}

// Cuts the text at the first tab and takes the mnemonic marks out of the label: "Save &As\tCtrl+S"
// gives "Save As" and "Ctrl+S". Without a tab the shortcut is empty.
void SplitText(const std::u16string& text, std::u16string& label, std::u16string& shortcut) {
  auto tab = text.find(u'\t');
  label = text.substr(0, tab);
  shortcut = tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
  // Mnemonic marks are not shown; "&&" stands for one "&".
  std::u16string shown;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // Skips the mark and copies the character after it unseen, so "&&" yields one "&" and is not
    // taken as a second mark. A lone "&" at the very end has nothing to mark and stays.
    if (label[i] == u'&' && i + 1 < label.size()) ++i;
    shown += label[i];
  }
  label = shown;
}

bool IsSeparator(const ShownItem& item) {
  return (item.Type & MFT_SEPARATOR) != 0;
}
bool IsGrey(const ShownItem& item) {
  // MFS_GRAYED is two bits (0x0003); either one makes the item grey.
  return (item.State & MFS_GRAYED) != 0;
}
bool Selectable(const ShownItem& item) {
  return !IsSeparator(item) && !IsGrey(item);
}

// Stacks the rows from top to bottom and takes the widest label and the widest shortcut as
// columns. With labels of at most 80 pixels and no shortcut the width is 24 + 80 + 20 + 4 = 128;
// an item, a separator and an item give a height of 2 + 22 + 9 + 22 + 2 = 57.
void Layout(Level& level) {
  HDC dc = CreateCompatibleDC(nullptr);
  int labelWidth = MinTextWidth;
  int shortcutWidth = 0;
  level.Rows.clear();
  int y = 2;
  for (const ShownItem& item : level.Items) {
    int height = IsSeparator(item) ? SeparatorHeight : ItemHeight;
    if (item.Type & MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT measure;
      measure.CtlType = ODT_MENU;
      measure.itemID = item.Id;
      // Preset, so an owner that leaves the structure untouched gets a row of normal height.
      measure.itemHeight = ItemHeight;
      measure.itemData = item.Data;
      SendMessageW(Owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
      // The owner's answer is bounded: a height of 0 becomes 1, and a width adds at most 2000. A
      // value too large for int turns negative in the cast, which gives height 1 or leaves the
      // width as it was.
      height = std::clamp(static_cast<int>(measure.itemHeight), 1, 400);
      labelWidth = std::max(labelWidth, std::min(static_cast<int>(measure.itemWidth), 2000));
    } else if (!IsSeparator(item)) {
      std::u16string label, shortcut;
      SplitText(item.Text, label, shortcut);
      SelectObject(dc, MenuFont((item.State & MFS_DEFAULT) != 0));
      SIZE size;
      if (GetTextExtentPoint32W(dc, label.data(), static_cast<int>(label.size()), &size))
        labelWidth = std::max(labelWidth, static_cast<int>(size.cx));
      if (!shortcut.empty() &&
          GetTextExtentPoint32W(dc, shortcut.data(), static_cast<int>(shortcut.size()), &size))
        shortcutWidth = std::max(shortcutWidth, static_cast<int>(size.cx));
    }
    // The right edge stays 0 here because the width is known only after the last item; the loop at
    // the end fills it in.
    level.Rows.push_back(RECT{2, y, 0, y + height});
    y += height;
  }
  DeleteDC(dc);
  level.Width =
      MarkColumn + labelWidth + (shortcutWidth ? ShortcutGap + shortcutWidth : 0) + ArrowColumn + 4;
  level.Height = y + 2;
  for (RECT& row : level.Rows) row.right = level.Width - 2;
}

// Paints a solid rectangle without a brush: opaque text output of zero characters fills it with
// the background colour. That colour stays set in the device context.
void Fill(HDC dc, const RECT& rect, COLORREF color) {
  SetBkColor(dc, color);
  ExtTextOutW(dc, rect.left, rect.top, ETO_OPAQUE, &rect, u"", 0, nullptr);
}

void DrawText(HDC dc, const std::u16string& text, int x, const RECT& row, COLORREF color,
              bool bold) {
  if (text.empty()) return;
  SelectObject(dc, MenuFont(bold));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SetTextColor(dc, color);
  // Keeps the row's highlight visible behind the letters.
  SetBkMode(dc, TRANSPARENT);
  // Centres the text in the row: 16 pixel high text in a 22 pixel row starts 3 pixels below its
  // top.
  int y = row.top + (row.bottom - row.top - static_cast<int>(size.cy)) / 2;
  ExtTextOutW(dc, x, y, ETO_CLIPPED, &row, text.data(), static_cast<UINT>(text.size()), nullptr);
}

void Paint(Level& level) {
  HDC dc = GetDC(level.Window);
  if (!dc) return;
  // The border is what remains of this fill after the next one covers all but a one-pixel frame.
  Fill(dc, RECT{0, 0, level.Width, level.Height}, MenuBorder);
  Fill(dc, RECT{1, 1, level.Width - 1, level.Height - 1}, MenuBack);
  for (std::size_t i = 0; i < level.Items.size(); ++i) {
    const ShownItem& item = level.Items[i];
    const RECT& row = level.Rows[i];
    bool hot = static_cast<int>(i) == level.Hot && !IsSeparator(item);
    if (item.Type & MFT_OWNERDRAW) {
      DRAWITEMSTRUCT draw;
      draw.CtlType = ODT_MENU;
      draw.itemID = item.Id;
      draw.itemAction = ODA_DRAWENTIRE;
      draw.itemState = (hot ? ODS_SELECTED : 0) | (IsGrey(item) ? ODS_GRAYED : 0) |
                       ((item.State & MFS_CHECKED) ? ODS_CHECKED : 0);
      // For menus this field carries the menu handle instead of a window, as the Windows structure
      // defines it.
      draw.hwndItem = reinterpret_cast<HWND>(level.Menu);
      draw.hDC = dc;
      draw.rcItem = row;
      draw.itemData = item.Data;
      SendMessageW(Owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
      continue;
    }
    if (IsSeparator(item)) {
      int mid = (row.top + row.bottom) / 2;
      Fill(dc, RECT{row.left + 4, mid, row.right - 4, mid + 1}, SeparatorLine);
      continue;
    }
    COLORREF text = IsGrey(item) ? GreyText : hot ? HotText : NormalText;
    // A grey item under the highlight gets the pale separator colour, so it shows where the
    // selection is without looking choosable.
    if (hot) Fill(dc, row, IsGrey(item) ? SeparatorLine : HotBack);
    int midY = (row.top + row.bottom) / 2;
    if (item.State & MFS_CHECKED) {
      int cx = row.left + MarkColumn / 2;
      if (item.Type & MFT_RADIOCHECK) {
        // A round dot: a plus of two bars over a smaller square.
        Fill(dc, RECT{cx - 3, midY - 2, cx + 4, midY + 3}, text);
        Fill(dc, RECT{cx - 2, midY - 3, cx + 3, midY + 4}, text);
      } else {
        // A tick: two strokes of 2-pixel squares.
        for (int k = 0; k < 3; ++k)
          Fill(dc, RECT{cx - 4 + k, midY + k - 1, cx - 2 + k, midY + k + 1}, text);
        for (int k = 0; k < 5; ++k)
          Fill(dc, RECT{cx - 1 + k, midY + 1 - k, cx + 1 + k, midY + 3 - k}, text);
      }
    }
    std::u16string label, shortcut;
    SplitText(item.Text, label, shortcut);
    bool bold = (item.State & MFS_DEFAULT) != 0;
    DrawText(dc, label, row.left + MarkColumn, row, text, bold);
    if (!shortcut.empty()) {
      SelectObject(dc, MenuFont(bold));
      SIZE size{};
      GetTextExtentPoint32W(dc, shortcut.data(), static_cast<int>(shortcut.size()), &size);
      DrawText(dc, shortcut, row.right - ArrowColumn - static_cast<int>(size.cx), row, text, bold);
    }
    if (item.Submenu) {
      int ax = row.right - ArrowColumn / 2 - 2;
      // Four one-pixel columns of height 7, 5, 3 and 1 make a triangle pointing right.
      for (int k = 0; k < 4; ++k)
        Fill(dc, RECT{ax + k, midY - 3 + k, ax + k + 1, midY + 4 - k}, text);
    }
  }
  ReleaseDC(level.Window, dc);
}

// Adds a level for the menu at the screen point and paints it. Answers false, with the stack
// unchanged, for an unknown or empty menu or when no window could be made. The push may move the
// stack's storage, so references to levels held by the caller are invalid after success.
bool OpenLevel(std::vector<Level>& levels, HMENU menu, int x, int y) {
  Level level;
  level.Menu = menu;
  if (!ReadItems(menu, level.Items) || level.Items.empty()) return false;
  Layout(level);
  int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  // Shifts the popup back onto the screen: 128 wide at x = 1850 on a 1920 screen moves to 1792.
  // The outer max wins for a menu larger than the screen, which then starts at 0 and keeps its
  // first items visible.
  if (screenW > 0) x = std::max(0, std::min(x, screenW - level.Width));
  if (screenH > 0) y = std::max(0, std::min(y, screenH - level.Height));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!ClassRegistered) {
    WNDCLASSW wc;
    wc.lpfnWndProc = &PopupProc;
    wc.hInstance = instance;
    wc.lpszClassName = PopupClass;
    ClassRegistered = RegisterClassW(&wc) != 0;
  }
  level.Window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, PopupClass, nullptr, WS_POPUP, x,
                                 y, level.Width, level.Height, nullptr, nullptr, instance, nullptr);
  if (!level.Window) return false;
  ShowWindow(level.Window, SW_SHOWNOACTIVATE);
  levels.push_back(std::move(level));
  Paint(levels.back());
  return true;
}

// Destroys levels from the deepest up until keep remain. Keeping 0 ends the whole menu, and the
// activation is restored before the windows go.
void CloseLevelsAbove(std::vector<Level>& levels, std::size_t keep) {
  // Without a window manager a window takes the native keyboard focus as it shows, the menu's
  // too although it is never activated, and the focus would go nowhere with it: it is handed
  // back while the menu still holds it.
  if (keep == 0 && !levels.empty()) internal::RestoreActivation(ActiveBefore, EndedByClick);
  while (levels.size() > keep) {
    DestroyWindow(levels.back().Window);
    levels.pop_back();
  }
}

// Opens the submenu of the highlighted item of the level at index, replacing deeper levels. Does
// nothing without a highlight, for a grey item or for one without a submenu. hotFirst highlights
// the first selectable child, as the keyboard needs; the pointer passes false.
void OpenSubmenuOf(std::vector<Level>& levels, std::size_t index, bool hotFirst) {
  Level& parent = levels[index];
  if (parent.Hot < 0) return;
  const ShownItem& item = parent.Items[static_cast<std::size_t>(parent.Hot)];
  if (!item.Submenu || IsGrey(item)) return;
  CloseLevelsAbove(levels, index + 1);
  // Sent before OpenLevel reads the items, so the owner can still fill or change the submenu in
  // its handler.
  SendMessageW(Owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(item.Submenu),
               static_cast<LPARAM>(parent.Hot));
  RECT frame;
  GetWindowRect(parent.Window, &frame);
  const RECT& row = parent.Rows[static_cast<std::size_t>(parent.Hot)];
  // Overlaps the parent by 2 pixels and takes off the child's 2 pixel top margin, so its first row
  // lines up with the parent's row: frame top 100 and row top 24 give y = 122, and the first row
  // starts at 124. The references parent, item and row must not be used after this call.
  if (!OpenLevel(levels, item.Submenu, frame.right - 2, frame.top + row.top - 2)) return;
  if (hotFirst) {
    Level& child = levels.back();
    for (std::size_t i = 0; i < child.Items.size(); ++i)
      if (Selectable(child.Items[i])) {
        child.Hot = static_cast<int>(i);
        break;
      }
    Paint(child);
  }
}

// Row under a client point, or -1 on the margin. Right and bottom edges are exclusive, so
// adjoining rows never both match. Separators and grey rows are found as well; callers check for
// them.
int RowAt(const Level& level, int x, int y) {
  for (std::size_t i = 0; i < level.Rows.size(); ++i) {
    const RECT& r = level.Rows[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

int LevelOf(const std::vector<Level>& levels, HWND hwnd) {
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (levels[i].Window == hwnd) return static_cast<int>(i);
  return -1;
}

bool IsPointerMessage(UINT msg) {
  // The wheel is left out because its lParam holds screen coordinates, while LevelAtPointer
  // converts from client ones.
  return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL;
}

bool IsKeyMessage(UINT msg) {
  return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP ||
         msg == WM_CHAR || msg == WM_SYSCHAR;
}

// While another window holds the mouse capture (the owner still has it from the press that
// opened the menu), pointer messages come to that window: the level under the point takes the
// message, in its own coordinates; -1 when the point lies outside every level.
int LevelAtPointer(const std::vector<Level>& levels, MSG& msg) {
  // The halves are signed: a captured pointer left of or above the window gives negative
  // coordinates, as 0xFFFE for -2.
  POINT p{static_cast<short>(msg.lParam & 0xFFFF), static_cast<short>((msg.lParam >> 16) & 0xFFFF)};
  ClientToScreen(msg.hwnd, &p);
  // Later levels lie over earlier ones.
  for (std::size_t i = levels.size(); i-- > 0;) {
    RECT r;
    if (!GetWindowRect(levels[i].Window, &r) || p.x < r.left || p.x >= r.right || p.y < r.top ||
        p.y >= r.bottom)
      continue;
    ScreenToClient(levels[i].Window, &p);
    // The message is rewritten in place, so the caller's hit test and a later dispatch both see
    // the level's window and its own coordinates.
    msg.hwnd = levels[i].Window;
    msg.lParam = MakeLParam(p.x, p.y);
    return static_cast<int>(i);
  }
  return -1;
}

// Moves the highlight to the next selectable item in the direction of step (1 or -1), wrapping at
// the ends: with 3 items, up from 0 gives (0 - 1 + 3) % 3 = 2. Without a highlight it starts at
// the first or last item. At most n tries are made, so a menu with nothing selectable is left as
// it is.
void MoveHot(Level& level, int step) {
  int n = static_cast<int>(level.Items.size());
  int at = level.Hot;
  for (int tries = 0; tries < n; ++tries) {
    at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    if (Selectable(level.Items[static_cast<std::size_t>(at)])) {
      level.Hot = at;
      Paint(level);
      return;
    }
  }
}

}  // namespace

UINT RunPopupWindow(HMENU menu, int x, int y, HWND owner) {
  // A handler of the owner runs inside the loop and may try to track another menu; the shared
  // state holds one, so the inner call chooses nothing.
  if (Levels) return 0;
  std::vector<Level> levels;
  Owner = owner;
  EndRequested = false;
  EndedByClick = false;
  Levels = &levels;
  // Cleans up on each way out. The levels are closed first because that step still reads
  // ActiveBefore and EndedByClick. Being declared before the timer and pointer guards, this one
  // runs after them.
  struct TEnd {
    std::vector<Level>& All;
    ~TEnd() {
      CloseLevelsAbove(All, 0);
      EndedByClick = false;
      Levels = nullptr;
      Owner = nullptr;
      ActiveBefore = nullptr;
    }
  } end{levels};
  // Read before the first window is shown, since showing it can take the focus.
  ActiveBefore = GetActiveWindow();
  if (!OpenLevel(levels, menu, x, y)) return 0;
  // Wakes the loop to look at the focus (below).
  const HWND watcher = levels.front().Window;
  struct TStopWatch {
    HWND Window;
    ~TStopWatch() { KillTimer(Window, FocusWatchTimer); }
  } stopWatch{watcher};
  SetTimer(watcher, FocusWatchTimer, FocusWatchInterval, nullptr);
  // A click outside the application's windows (the bare desktop, the window manager's frame of
  // the owner) would go elsewhere, and the focus need not change: the first level holds the
  // pointer, so that the click comes here and closes the menu. Let go however the menu ends.
  struct TPointerHold {
    bool Held;
    ~TPointerHold() {
      if (Held) backend::Get().ReleasePointer();
    }
  } pointerHold{backend::Get().HoldPointer(watcher)};

  UINT result = 0;
  bool focusLost = false;
  DWORD focusLostAt = 0;
  MSG msg;
  while (!EndRequested && !levels.empty()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // GetMessageW has already taken the quit request off the queue, so it is posted again with
      // the same exit code.
      PostQuitMessage(static_cast<int>(msg.wParam));  // the caller's loop must see it too
      break;
    }
    if (got < 0) break;
    // The owner lost the focus (another program took it, or the window manager gave it to the
    // desktop): keys would no longer reach the menu, which closes. The focus-watch timer wakes
    // the loop to look, as a change of the focus posts nothing here. No window active at all may
    // be a moment between the focus leaving one window and reaching the next: that has to last.
    const HWND active = GetActiveWindow();
    if (active == ActiveBefore || LevelOf(levels, active) >= 0) {
      focusLost = false;
    } else {
      const DWORD now = GetTickCount();
      if (!focusLost) focusLostAt = now;
      focusLost = true;
      // Another active window closes the menu at once; no active window has to last
      // FocusGoneAfter. The unsigned difference stays right when the tick count wraps.
      if (active || now - focusLostAt >= FocusGoneAfter) {
        // A message already taken from the queue still reaches its window, unless it is input,
        // which was meant for the menu and is dropped.
        if (!IsPointerMessage(msg.message) && !IsKeyMessage(msg.message)) DispatchMessageW(&msg);
        break;
      }
    }
    // Index of the level the message belongs to, or -1. For pointer messages the lookup may also
    // redirect msg to the level under the point.
    int on =
        IsPointerMessage(msg.message) ? LevelAtPointer(levels, msg) : LevelOf(levels, msg.hwnd);
    switch (msg.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        Level& top = levels.back();
        switch (msg.wParam) {
          case VK_DOWN:
            MoveHot(top, 1);
            break;
          case VK_UP:
            MoveHot(top, -1);
            break;
          case VK_RIGHT:
            OpenSubmenuOf(levels, levels.size() - 1, true);
            break;
          case VK_LEFT:
            // Left goes back one level but never closes the root; Escape does close it, which
            // empties the stack and ends the loop with result 0.
            if (levels.size() > 1) CloseLevelsAbove(levels, levels.size() - 1);
            break;
          case VK_ESCAPE:
            CloseLevelsAbove(levels, levels.size() - 1);
            break;
          case VK_RETURN:
            if (top.Hot >= 0) {
              const ShownItem& item = top.Items[static_cast<std::size_t>(top.Hot)];
              if (item.Submenu)
                OpenSubmenuOf(levels, levels.size() - 1, true);
              else if (Selectable(item))
                result = item.Id, EndRequested = true;
            }
            break;
          default:
            break;
        }
        // Keys the menu does not use are swallowed too, so none reaches the owner while it is
        // open.
        continue;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_CHAR:
      case WM_SYSCHAR:
        continue;  // the menu has the keyboard
      case WM_MOUSEMOVE:
        if (on >= 0) {
          Level& level = levels[static_cast<std::size_t>(on)];
          int row = RowAt(level, static_cast<short>(msg.lParam & 0xFFFF),
                          static_cast<short>((msg.lParam >> 16) & 0xFFFF));
          // Acting only on a change of row keeps small movements from repainting and reopening the
          // submenu. Leaving the rows keeps the highlight, so an open submenu stays while the
          // pointer travels to it.
          if (row >= 0 && row != level.Hot) {
            level.Hot = row;
            Paint(level);
            // Levels below the old row go even if the new row has no submenu; OpenSubmenuOf
            // returns early in that case.
            CloseLevelsAbove(levels, static_cast<std::size_t>(on) + 1);
            OpenSubmenuOf(levels, static_cast<std::size_t>(on), false);
          }
        }
        continue;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (on < 0) EndRequested = EndedByClick = true;  // a click outside closes the menu
        continue;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        // Releasing outside the levels does nothing, so letting go of the press that opened the
        // menu does not close it. Separators and grey items leave it open as well.
        if (on >= 0) {
          Level& level = levels[static_cast<std::size_t>(on)];
          int row = RowAt(level, static_cast<short>(msg.lParam & 0xFFFF),
                          static_cast<short>((msg.lParam >> 16) & 0xFFFF));
          if (row >= 0) {
            const ShownItem& item = level.Items[static_cast<std::size_t>(row)];
            if (item.Submenu) {
              level.Hot = row;
              OpenSubmenuOf(levels, static_cast<std::size_t>(on), false);
            } else if (Selectable(item)) {
              result = item.Id;
              EndRequested = EndedByClick = true;
            }
          }
        }
        continue;
      case WM_PAINT:
        if (on >= 0) {
          PAINTSTRUCT ps;
          // This pair marks the window as painted, without which WM_PAINT would keep coming; Paint
          // then draws the whole level through its own device context.
          BeginPaint(msg.hwnd, &ps);
          EndPaint(msg.hwnd, &ps);
          Paint(levels[static_cast<std::size_t>(on)]);
          continue;
        }
        break;
      default:
        break;
    }
    DispatchMessageW(&msg);
  }
  return result;
}

void EndPopupWindow() {
  if (!Levels || Levels->empty()) return;
  // The flag alone would not end a loop asleep in GetMessageW; the empty message posted to the
  // root window wakes it to test the flag.
  EndRequested = true;
  PostMessageW(Levels->front().Window, WM_NULL, 0, 0);
}

}  // namespace win::menus
