/*
 * Checks native panels, labels and image panels against real windows created under one parent
 * window. The fixture gives each test a new visible parent, and the controls live in references
 * local to the test body, so they are released before the parent is destroyed. Window calls go
 * through a replaceable gateway, which one test swaps for a counting one. Clicks are driven by
 * cursor position and mouse capture, and painting is judged by reading the window's pixels back as
 * rows of letters.
 */
#include "ui/native/winControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/os/WinModule.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"
#include "ui/StartUp.h"
#include "ui/native/winCommonControls.h"

using namespace kyv;

namespace {

// Counts class registrations made through the window gateway.
class TCountingWndAPI : public TWndAPI {
 public:
  int Registrations = 0;
  // Counts the attempt before passing it on, so a registration that fails is counted too.
  win::ATOM RegisterClass(const win::WNDCLASSW& wndClass) override {
    ++Registrations;
    return TWndAPI::RegisterClass(wndClass);
  }
};

win::LRESULT ParentProc(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcW(w, m, wp, lp);
}

class NativeControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUIUnits();
    win::WNDCLASSW wc;
    wc.lpfnWndProc = &ParentProc;
    wc.hInstance = win::GetModuleHandleW(nullptr);
    wc.lpszClassName = u"NativeControlsTestParent";
    // The result is not checked, because the fixture runs for each test and the class name may
    // already be registered. The window creation below shows whether the class is usable.
    win::RegisterClassW(&wc);
    Parent = win::CreateWindowExW(0, u"NativeControlsTestParent", u"", win::WS_OVERLAPPED, 0, 0,
                                  200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(Parent, nullptr);
    // IsWindowVisible also looks at the ancestors, so under a hidden parent a shown control would
    // still count as invisible.
    win::ShowWindow(Parent, win::SW_SHOW);
  }
  void TearDown() override { win::DestroyWindow(Parent); }
  win::HWND Parent = nullptr;
};

TEST_F(NativeControlsTest, TwoPanelsShareOneRegisteredClass) {
  auto* api = new TCountingWndAPI;
  SetWndAPI(api);
  TRef<TWinPanel> first = MakeWinControl<TWinPanel>(Parent);
  TRef<TWinPanel> second = MakeWinControl<TWinPanel>(Parent);
  TRef<TImagePanel> image = MakeWinControl<TImagePanel>(Parent);
  // Takes the counter out of the gateway without giving it up: the test still reads it, installs
  // it again below and frees it at the end.
  SetWndAPI(nullptr);
  // Either the panel class was registered by this test (once), or an earlier one did it.
  EXPECT_LE(api->Registrations, 2);  // TWinPanel at most once, TImagePanel once
  ASSERT_NE(first->Handle, nullptr);
  ASSERT_NE(second->Handle, nullptr);
  EXPECT_NE(first->Handle, second->Handle);
  char16_t a[64] = {}, b[64] = {}, c[64] = {};
  win::GetClassNameW(first->Handle, a, 64);
  win::GetClassNameW(second->Handle, b, 64);
  win::GetClassNameW(image->Handle, c, 64);
  EXPECT_EQ(std::u16string(a), u"TWinPanel");
  EXPECT_EQ(std::u16string(b), u"TWinPanel");
  EXPECT_EQ(std::u16string(c), u"TImagePanel");
  EXPECT_EQ(win::GetParent(first->Handle), Parent);

  // A third panel registers nothing more.
  SetWndAPI(api);
  // Starting again from zero makes the last check exact, whatever earlier tests had already
  // registered.
  api->Registrations = 0;
  TRef<TWinPanel> third = MakeWinControl<TWinPanel>(Parent);
  SetWndAPI(nullptr);
  EXPECT_EQ(api->Registrations, 0);
  api->Free();
}

TEST_F(NativeControlsTest, AControlOwnsItsWindowFromCreationToDestruction) {
  TRef<TWinPanel> panel = MakeWinControl<TWinPanel>(Parent);
  // Kept apart from the object, since the handle is still needed once the panel has lost its
  // window.
  win::HWND window = panel->Handle;
  ASSERT_NE(window, nullptr);
  // The last two values are the right and bottom edges, not a size: this panel is 50 wide and 25
  // high.
  panel->SetBounds(10, 20, 60, 45);
  TRect bounds = panel->GetBounds();
  EXPECT_EQ(bounds.left, 10);
  EXPECT_EQ(bounds.top, 20);
  EXPECT_EQ(bounds.right, 60);
  EXPECT_EQ(bounds.bottom, 45);
  panel->SetText(u"Preview");
  char16_t text[32] = {};
  win::GetWindowTextW(window, text, 32);
  EXPECT_EQ(std::u16string(text), u"Preview");
  panel->SetVisible(true);
  EXPECT_TRUE(win::IsWindowVisible(window));
  panel->SetVisible(false);
  EXPECT_FALSE(win::IsWindowVisible(window));
  // The font given through WM_SETFONT is what WM_GETFONT answers.
  auto font = reinterpret_cast<win::HFONT>(static_cast<std::intptr_t>(0x1234));
  // The handle is a made-up number that only has to come back unchanged. The zero last argument
  // asks for no redraw.
  win::SendMessageW(window, win::WM_SETFONT, reinterpret_cast<win::WPARAM>(font), 0);
  EXPECT_EQ(panel->Font, font);
  EXPECT_EQ(win::SendMessageW(window, win::WM_GETFONT, 0, 0), 0x1234);

  // A window destroyed from outside leaves the object without one.
  win::DestroyWindow(window);
  EXPECT_EQ(panel->Handle, nullptr);
  // Here the object is released after its window has gone, the reverse of the label case below.
  panel.Reset();

  // Releasing the object destroys its window.
  TRef<TWinLabel> label = MakeWinControl<TWinLabel>(Parent);
  window = label->Handle;
  ASSERT_TRUE(win::IsWindow(window));
  win::RECT r;
  win::GetClientRect(window, &r);
  // The size of a label that nobody has given bounds or text.
  EXPECT_EQ(r.right - r.left, 31);
  EXPECT_EQ(r.bottom - r.top, 13);
  label.Reset();
  EXPECT_FALSE(win::IsWindow(window));
}

struct TClickCount {
  int Clicks = 0;
  void OnClick(TWinLabel*) { ++Clicks; }
};

TEST_F(NativeControlsTest, ALabelClickCountsOnlyWhenReleasedInsideWithTheCapture) {
  TRef<TWinLabel> label = MakeWinControl<TWinLabel>(Parent);
  label->SetBounds(10, 10, 50, 30);
  TClickCount count;
  label->OnClick = TMethod<void(TWinLabel*)>::Bind<&TClickCount::OnClick>(&count);
  // In the parent's client coordinates the label covers x 10 to 50 and y 10 to 30, so x = 80 lies
  // to its right. SetCursorPos needs screen coordinates, hence the conversion.
  win::POINT inside{20, 15}, outside{80, 15};
  win::ClientToScreen(Parent, &inside);
  win::ClientToScreen(Parent, &outside);
  struct Case {
    win::POINT Cursor;
    bool Capture;
    int Clicks;
  } cases[] = {{inside, true, 1}, {outside, true, 0}, {inside, false, 0}};
  for (const Case& c : cases) {
    count.Clicks = 0;
    win::SetCursorPos(c.Cursor.x, c.Cursor.y);
    if (c.Capture) win::SetCapture(label->Handle);
    // The coordinates in the message are zero in each case, so only the cursor position set
    // beforehand tells inside from outside.
    win::SendMessageW(label->Handle, win::WM_LBUTTONUP, 0, 0);
    // Without this the capture from the second case would last into the third, which needs none.
    win::ReleaseCapture();
    EXPECT_EQ(count.Clicks, c.Clicks) << c.Cursor.x << " capture " << c.Capture;
  }
}

TRef<TImage> SolidImage(int w, int h) {
  auto bmp = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp->View32(y)[x] = TFColorA{0, 0, 255, 255};  // opaque red
  return ImageFromBitmapHook(bmp.Get(), false, u"red.bmp");
}

// The panel's painted pixels: 'R' red, 'F' button face, '?' anything else.
std::vector<std::string> PaintedRows(TImagePanel* panel) {
  // Asks for a repaint without erasing the background, so the panel's own painting has to cover
  // the whole area. UpdateWindow then paints before it returns, and the pixels read next are
  // current.
  win::InvalidateRect(panel->Handle, nullptr, win::FALSE);
  win::UpdateWindow(panel->Handle);
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  EXPECT_TRUE(win::ReadWindowPixels(panel->Handle, pixels, w, h));
  const win::COLORREF face = win::GetSysColor(win::COLOR_BTNFACE);
  // A COLORREF holds red in its lowest byte, while the pixels hold blue there, so the two outer
  // bytes change places: 0x112233 becomes 0x332211.
  const std::uint32_t faceRgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding. The mask drops the top byte, which is not part of
      // the colour.
      std::uint32_t p = pixels[static_cast<std::size_t>(y * w + x)] & 0xFFFFFF;
      row += p == 0xFF0000 ? 'R' : p == faceRgb ? 'F' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(NativeControlsTest, APictureIsCentredOnTheButtonFaceAndRenderedAgainAfterASize) {
  TRef<TImagePanel> panel = MakeWinControl<TImagePanel>(Parent);
  panel->SetBounds(0, 0, 10, 6);
  panel->SetVisible(true);
  panel->Image = SolidImage(4, 2);
  // Smaller than the panel: its own size, centred at (3, 2).
  EXPECT_EQ(PaintedRows(panel.Get()), (std::vector<std::string>{
                                          "FFFFFFFFFF",
                                          "FFFFFFFFFF",
                                          "FFFRRRRFFF",
                                          "FFFRRRRFFF",
                                          "FFFFFFFFFF",
                                          "FFFFFFFFFF",
                                      }));
  ASSERT_TRUE(panel->Rendered);
  // Larger than the panel, after a size: 40 x 20 into 10 x 10 is scaled by 1/4 to 10 x 5, its
  // aspect kept, centred at (0, 2).
  panel->Image = SolidImage(40, 20);
  panel->SetBounds(0, 0, 10, 10);
  // Read before PaintedRows, because painting is what renders the picture: the new size alone must
  // have dropped the old rendering.
  EXPECT_FALSE(panel->Rendered);
  std::vector<std::string> expected(10, "FFFFFFFFFF");
  // The five red rows start at (10 - 5) / 2 = 2 in whole numbers, which leaves two face rows above
  // and three below.
  for (int y = 2; y < 7; ++y) expected[static_cast<std::size_t>(y)] = "RRRRRRRRRR";
  EXPECT_EQ(PaintedRows(panel.Get()), expected);
  // Cleared: all button face.
  panel->Clear();
  EXPECT_EQ(PaintedRows(panel.Get()), std::vector<std::string>(10, "FFFFFFFFFF"));
}

}  // namespace
