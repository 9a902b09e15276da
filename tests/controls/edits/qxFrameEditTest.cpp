// The framed edit box on a drawn form with the fixture sheet: its size from the text line, the
// rendered box and its cache key, the highlight, the enabled state and the wheel hit test.
#include "controls/edits/qxFrameEdit.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/edits/qxStdFrameEdit.h"
#include "controls/services/qxDrawFormServices.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/events/qxTimer2.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

class FrameEditTest : public AppFixture {
 protected:
  void SetUp() override {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
    }
    AppFixture::SetUp();
    SavedKind = DrawFormKind;
    DrawFormKind = 0;
    Services = CreateFrameForm(0, false);
    ASSERT_TRUE(Services);
    Services->SetClientSize(400, 200);
    Edit = NewFrameEdit(Services->Root->NewChildFrame());
    Edit->SetPosition(10, 10);
    Edit->SetWidthAutoHeight(120);
    Styles = Edit->GetStyles();
    ASSERT_NE(Styles, nullptr);
  }
  void BeforeFinalize() override {
    Services.Reset();
    DrawFormKind = SavedKind;
    FreeMultiTimer();
  }
  std::uint8_t SavedKind = 1;
  TRef<TFormServices> Services;
  TFrameEdit* Edit = nullptr;
  TControlStyles* Styles = nullptr;
};

TEST(EditBoxKey, NamesSizeHighlightPressedAndEnabled) {
  EXPECT_EQ(EditBoxKey(120, 24, 0, false, true), u"DefEditTh:120,24,0,FT");
  EXPECT_EQ(EditBoxKey(7, 9, 256, true, false), u"DefEditTh:7,9,256,TF");
}

TEST_F(FrameEditTest, TheBoxIsEightTallerThanALineAndTheTextSitsAtFiveFour) {
  TEditStyle* style = Edit->Style;
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style, GetEditStyle(Styles));  // one shared record per sheet and scale
  for (std::int32_t w : {0, 1, 37, 300}) {
    const TSize s = style->CalcSize(w, 17);
    EXPECT_EQ(s.cx, w + 10);
    EXPECT_EQ(s.cy, 17 + 8);
  }
  const std::int32_t line = Edit->EditText->Store->LineHeight;
  ASSERT_GT(line, 0);
  EXPECT_EQ(Edit->Width, 120);
  EXPECT_EQ(Edit->Height, line + 8);
  EXPECT_EQ(Edit->EditText->GetBoundsRect(), (TRect{5, 4, 115, 4 + line}));
  EXPECT_EQ(Edit->Baseline, 4 + Edit->EditText->Baseline);
  Edit->SetText(u"some text");
  EXPECT_EQ(Edit->GetText(), u"some text");
  EXPECT_EQ(Edit->GetWidth(), Edit->EditText->Store->TextWidth() + 10);
}

TEST_F(FrameEditTest, TheBoxImageIsKeyedFramedAndKeptWhileTheKeyHolds) {
  TEditStyle* style = Edit->Style;
  TRef<TImage> image;
  EXPECT_TRUE(style->RenderBox(image, 120, 24, 0, false, true));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.FileName, u"DefEditTh:120,24,0,FT");
  EXPECT_EQ(image->Params.Size.cx, 120);
  EXPECT_EQ(image->Params.Size.cy, 24);
  // A one-pixel frame in the text frame colour around the text fill.
  for (auto [x, y] : {std::pair{0, 0}, {119, 12}, {60, 23}, {0, 23}})
    EXPECT_EQ(image->GetPixel(x, y), Styles->TextColor) << x << "," << y;
  for (auto [x, y] : {std::pair{1, 1}, {118, 22}, {60, 12}})
    EXPECT_EQ(image->GetPixel(x, y), Styles->TextFill) << x << "," << y;

  TImage* first = image.Get();
  EXPECT_FALSE(style->RenderBox(image, 120, 24, 0.001f, false, true));  // still weight 0
  EXPECT_EQ(image.Get(), first);
  EXPECT_TRUE(style->RenderBox(image, 120, 24, 0.5f, false, true));
  EXPECT_EQ(image->Params.FileName, u"DefEditTh:120,24,128,FT");
  EXPECT_TRUE(style->RenderBox(image, 120, 24, 7.0f, true, false));  // clamped to 256
  EXPECT_EQ(image->Params.FileName, u"DefEditTh:120,24,256,TF");
  EXPECT_EQ(image->GetPixel(0, 0), Styles->Shadow3D);  // disabled: the shadow colour
  // A box without area has no image.
  EXPECT_TRUE(style->RenderBox(image, 0, 24, 0, false, true));
  EXPECT_FALSE(image);
  EXPECT_FALSE(style->RenderBox(image, 120, 0, 0, false, true));
  EXPECT_FALSE(image);
}

TEST_F(FrameEditTest, DisablingGreysTheFrameAndTextAndMakesTheTextReadOnly) {
  ASSERT_TRUE(Edit->BoxImage);
  EXPECT_EQ(Edit->BoxImage->GetPixel(0, 0), Styles->TextColor);
  Edit->SetEnabled(false);
  EXPECT_TRUE(Edit->EditText->ReadOnly);
  ASSERT_TRUE(Edit->BoxImage);
  EXPECT_EQ(Edit->BoxImage->GetPixel(0, 0), Styles->Shadow3D);
  TFontParams font;
  Edit->EditText->GetFontParams(font);
  EXPECT_EQ(FColorToColor(font.TextColor, 255), Styles->Shadow3D | 0xFF000000u);
  Edit->SetEnabled(true);
  EXPECT_FALSE(Edit->EditText->ReadOnly);
  EXPECT_EQ(Edit->BoxImage->GetPixel(0, 0), Styles->TextColor);
  Edit->EditText->GetFontParams(font);
  EXPECT_TRUE(SameFontParams(font, Edit->FontParams));
}

TEST_F(FrameEditTest, FocusHighlightsAndAWheelHitsOnlyTheFocusedBox) {
  qxDrawFrameUtils::TMouseData wheel;
  wheel.Kind = mkWheel;
  wheel.Pos = {20, 5};
  EXPECT_EQ(Edit->HitTest(&wheel), 0);
  qxDrawFrameUtils::TMouseData move;
  move.Pos = {20, 5};
  EXPECT_EQ(Edit->HitTest(&move), 1);
  move.Pos = {-1, 5};
  EXPECT_EQ(Edit->HitTest(&move), 0);

  Edit->EditText->SetFocus();
  EXPECT_TRUE(Edit->Focused);
  EXPECT_TRUE(Edit->IsHot());
  EXPECT_EQ(Edit->HitTest(&wheel), 1);
  EXPECT_EQ(Edit->BoxFade.Target, 1);
  // Arrived (the fade's start moved back beyond its length), the frame is the highlight colour.
  Edit->BoxFade.Start -= 1000;
  Edit->RenderBox();
  ASSERT_TRUE(Edit->BoxImage);
  const TColorARGB highlight = Styles->Store->ReadColor(TByteString("selfone"), Styles->TextColor);
  EXPECT_EQ(Edit->BoxImage->GetPixel(0, 0), highlight);
  EXPECT_EQ(Edit->BoxImage->Params.FileName,
            EditBoxKey(Edit->Width, Edit->Height, 256, false, true));
}

// A click anywhere in the box acts on the text at the nearest point inside it: in the padding
// left of the text the caret goes before the first character, right of it after the last,
// above or below the text to the boundary under the click; a drag from the padding selects.
TEST_F(FrameEditTest, AClickInTheBoxAroundTheTextPutsTheCaretAtTheNearestBoundary) {
  Edit->SetText(u"Some text");
  TFrameEditText* text = Edit->EditText;
  text->SetFocus();
  const std::int32_t end = 9, line = text->Store->LineHeight;
  const std::int32_t beforeT = text->Store->CharX(6);  // the boundary before "text"
  qxDrawFrameUtils::TMouseData mouse;
  auto press = [&](std::int32_t x, std::int32_t y) {
    mouse.Captured = 0;
    mouse.CaptureButton = 0;
    mouse.Kind = mkDown;
    mouse.Button = mbLeft;
    mouse.Shift = ssLeft;
    mouse.Pos = {x, y};
    Edit->MouseEvent(&mouse);
    mouse.Captured = 1;
    mouse.CaptureButton = mbLeft;
  };
  auto release = [&](std::int32_t x, std::int32_t y) {
    mouse.Kind = mkUp;
    mouse.Shift = 0;
    mouse.Pos = {x, y};
    Edit->MouseEvent(&mouse);
  };
  const struct {
    const char* Where;
    std::int32_t X, Y, Caret;
  } cases[] = {
      {"on the left border", 0, 10, 0},
      {"in the left padding", 4, 10, 0},
      {"in the right padding", Edit->Width - 3, 10, end},
      {"above the text", 5 + beforeT, 1, 5},
      {"below the text", 5 + beforeT, 4 + line + 2, 5},
  };
  for (const auto& c : cases) {
    text->Select(c.Caret == 0 ? end : 0, 0);
    press(c.X, c.Y);
    release(c.X, c.Y);
    EXPECT_EQ(text->Caret, c.Caret) << c.Where;
    EXPECT_EQ(text->Anchor, c.Caret) << c.Where;
    EXPECT_EQ(mouse.Result, 3) << c.Where << ": the text cursor";
  }
  // A drag from the left padding to beyond the right edge selects the whole text.
  text->Select(4, 0);
  press(2, 10);
  mouse.Kind = mkMove;
  mouse.Pos = {Edit->Width + 20, 10};
  Edit->MouseEvent(&mouse);
  release(Edit->Width + 20, 10);
  EXPECT_EQ(text->Anchor, 0);
  EXPECT_EQ(text->Caret, end);
  // Records handed on from the padding do not mark the pointer as over the text, which would
  // keep the box hot after the pointer left it.
  EXPECT_FALSE(Edit->TextHover);
}

}  // namespace
}  // namespace kyvtest
