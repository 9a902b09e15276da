// The options list on a drawn form: columns of the line formats, the spacer before a new line,
// values through value names, the edit cell, radio groups across lines and wheel scrolling held
// to the content.
#include "controls/options/qxFrameOptionsList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/edits/qxFrameEdit.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/popups/qxFrameComboBox.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/containers/qxStrings.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "tests/ui/AppFixture.h"
#include "ui/events/qxTimer2.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyvtest {
namespace {

using namespace kyv;

class OptionsListTest : public AppFixture {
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
    Services->SetClientSize(300, 200);
    List = TFormComponent::Create<TFrameOptionsList>(Services->Root, true, true, true);
    ASSERT_EQ(List->Width, 300);
  }
  void BeforeFinalize() override {
    Services.Reset();
    DrawFormKind = SavedKind;
    FreeMultiTimer();
  }
  std::uint8_t SavedKind = 1;
  TRef<TFormServices> Services;
  TFrameOptionsList* List = nullptr;
};

TEST_F(OptionsListTest, FormatZeroIndentsTheFirstCellAClearedFormatSpansTheWidth) {
  const std::u16string prompt = u"&Name:";
  TOptionsLine* line = List->AddLine(0);
  TOptionsProp* cell = line->AddCell(NewCaptionCell, &prompt);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetCellText(), u"Name:");  // ampersands stripped
  // Column 12 to the content width, less the 3-pixel margins.
  EXPECT_EQ(cell->GetPosition().x, 12 + 3);
  EXPECT_EQ(cell->Width, 300 - 12 - 3 - 3);
  EXPECT_EQ(line->Height, cell->Height + 4 + 4);
  EXPECT_FALSE(List->BarShown);
  EXPECT_EQ(List->Content->GetPosition(), (TPoint{0, 0}));

  List->SetInsets(15, 15, 15, 15);
  List->Format(0)->Clear();
  List->Relayout(0);
  EXPECT_EQ(cell->GetPosition().x, 15 + 3);
  EXPECT_EQ(cell->Width, 300 - 30 - 6);
  EXPECT_EQ(line->GetPosition().y, 15);
  // A format number beyond the array grows it; a negative one has no format.
  EXPECT_NE(List->Format(9), nullptr);
  EXPECT_EQ(List->Formats.size(), 16u);
  EXPECT_EQ(List->Format(-1), nullptr);
  EXPECT_EQ(line->InsertCell(5, NewSpacerCell), nullptr);
}

TEST_F(OptionsListTest, ANewLineAfterAnEmptyOneGivesThatOneASpacer) {
  TOptionsLine* first = List->AddLine(0);
  EXPECT_EQ(first->CellCount(), 0);
  EXPECT_EQ(first->Height, 0);
  TOptionsLine* second = List->AddLine(0);
  ASSERT_EQ(first->CellCount(), 1);
  EXPECT_EQ(first->Cells[0]->Height, 8);
  EXPECT_EQ(first->Height, 8 + 4 + 4);
  EXPECT_EQ(second->GetPosition().y, first->Height);
  EXPECT_EQ(second->LineIndex, 1);
  // Inserting in front renumbers the later lines.
  TOptionsLine* front = List->InsertLine(0, 0);
  EXPECT_EQ(front->LineIndex, 0);
  EXPECT_EQ(first->LineIndex, 1);
  EXPECT_EQ(List->Lines[2], second);
  EXPECT_EQ(List->LastLine(), second);
}

TEST_F(OptionsListTest, EditCellsAndValueNamesReadAndWriteText) {
  TOptionsProp* cell = List->LastLine()->AddCell(NewEditCell);
  ASSERT_NE(cell, nullptr);
  auto* edit = dynamic_cast<TFrameEdit*>(cell->Control);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(cell->HasValue());
  cell->SetValue(u"hello");
  EXPECT_EQ(edit->GetText(), u"hello");
  EXPECT_EQ(cell->GetValue(), u"hello");

  // Value names: a name is stored as its index, an index reads back as the name.
  cell->ValueNames = {u"Low", u"High"};
  cell->SetValue(u"HIGH");
  EXPECT_EQ(edit->GetText(), u"1");
  EXPECT_EQ(cell->GetValue(), u"High");
  for (const char16_t* other : {u"2", u"-1", u"x", u"1.0"}) {
    cell->SetValue(other);
    EXPECT_EQ(cell->GetValue(), other);
  }
  // The plain cell has no value.
  TOptionsProp* label = List->LastLine()->AddCell(NewCaptionCell);
  EXPECT_FALSE(label->HasValue());
  EXPECT_EQ(label->GetValue(), u"");
}

TEST_F(OptionsListTest, CheckingARadioCellUnchecksTheOthersInEveryLine) {
  ASSERT_NE(RadioButtonCreator, nullptr);
  auto radioCell = [](TDrawFrame* frame) -> TOptionsProp* {
    auto* cell = new TOptionsProp(frame);
    cell->SetControl(RadioButtonCreator(cell->NewChildFrame(), u"r"));
    return cell;
  };
  TFrameRadioButton* radios[4];
  for (int i = 0; i < 4; ++i) {
    TOptionsLine* line = i % 2 ? List->LastLine() : List->AddLine(0);
    radios[i] = dynamic_cast<TFrameRadioButton*>(line->AddCell(radioCell)->Control);
    ASSERT_NE(radios[i], nullptr);
  }
  radios[0]->SetChecked(true);
  radios[3]->SetChecked(true);
  EXPECT_FALSE(radios[0]->Checked);
  EXPECT_FALSE(radios[1]->Checked);
  EXPECT_FALSE(radios[2]->Checked);
  EXPECT_TRUE(radios[3]->Checked);
  radios[1]->SetChecked(true);
  EXPECT_FALSE(radios[3]->Checked);
  EXPECT_TRUE(radios[1]->Checked);
}

TEST_F(OptionsListTest, TallContentBringsABarAndTheWheelStaysWithinIt) {
  ASSERT_NE(ScrollBarCreator, nullptr);
  const std::u16string text = u"line";
  std::int32_t height = 0;
  for (int i = 0; i < 20; ++i) List->AddLine(0)->AddCell(NewCaptionCell, &text);
  height = List->Relayout(0);
  ASSERT_GT(height, 200);
  ASSERT_TRUE(List->BarShown);
  ASSERT_NE(List->ScrollBar, nullptr);
  EXPECT_EQ(List->Content->Height, height);
  EXPECT_EQ(List->ScrollBar->GetPosition().x, 300 - List->ScrollBar->Width);
  EXPECT_EQ(List->Lines[0]->Width, 300 - List->ScrollBar->Width);
  const std::int32_t range = height - 200;
  EXPECT_EQ(List->ScrollRange(), range);

  auto wheel = [&](std::int32_t steps) {
    qxDrawFrameUtils::TMouseData mouse;
    mouse.Kind = mkWheel;
    mouse.Wheel = MakeWheelRecord(steps, 0, nullptr);
    List->Content->MouseEvent(&mouse);
  };
  wheel(-1);  // towards the user: down by 32
  EXPECT_EQ(List->ScrollAmount(), std::min(32, range));
  EXPECT_NEAR(List->ScrollBar->Position, float(List->ScrollAmount()) / range, 1e-6);
  for (int i = 0; i < 50; ++i) wheel(-1);
  EXPECT_EQ(List->ScrollAmount(), range);
  for (int i = 0; i < 50; ++i) wheel(1);
  EXPECT_EQ(List->ScrollAmount(), 0);

  // The bar's own moves scroll the content.
  List->ScrollBar->SetParams(0.5f, List->ScrollBar->PageSize, true);
  EXPECT_EQ(List->ScrollAmount(), static_cast<std::int32_t>(std::lround(range * 0.5)));

  // Growing the list until everything fits hides the bar again.
  Services->SetClientSize(300, height + 10);
  EXPECT_FALSE(List->BarShown);
  EXPECT_EQ(List->Content->GetPosition(), (TPoint{0, 0}));
}

TEST_F(OptionsListTest, FocusingALineOutOfViewScrollsItIn) {
  ASSERT_NE(ScrollBarCreator, nullptr);
  std::vector<TFrameEdit*> edits;
  for (int i = 0; i < 20; ++i)
    edits.push_back(dynamic_cast<TFrameEdit*>(List->AddLine(0)->AddCell(NewEditCell)->Control));
  // A new cell lays out its own line; the list is laid out again by its owner.
  List->Relayout(0);
  ASSERT_TRUE(List->BarShown);
  EXPECT_EQ(List->ScrollAmount(), 0);
  edits.back()->EditText->SetFocus();
  TOptionsLine* last = List->Lines.back();
  // The last line's bottom now meets the list's bottom.
  EXPECT_EQ(List->Content->GetPosition().y + last->GetBoundsRect().bottom, List->Height);
  EXPECT_EQ(List->ScrollAmount(), List->ScrollRange());
  edits.front()->EditText->SetFocus();
  EXPECT_EQ(List->ScrollAmount(), 0);
}

TEST_F(OptionsListTest, ADropDownCellShowsAChoiceAndAnswersItsIndex) {
  const std::u16string choices = u"Red|Green|Blue|Green";
  auto* cell = dynamic_cast<TComboProp*>(List->LastLine()->AddCell(NewComboCell, &choices));
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->Button, nullptr);
  ASSERT_NE(cell->Helper, nullptr);
  EXPECT_EQ(cell->GetCellText(), choices);
  EXPECT_EQ(cell->Helper->Entries->GetCount(), 4);
  EXPECT_EQ(cell->Caption->ShownText, u"Red");  // the first choice
  EXPECT_EQ(cell->GetValue(), u"0");
  cell->SetValue(u"2");
  EXPECT_EQ(cell->Caption->ShownText, u"Blue");
  cell->SetValue(u"1");
  EXPECT_EQ(cell->GetValue(), u"3");  // the last equal choice answers
  for (const char16_t* ignored : {u"4", u"-1", u"Blue"}) {
    cell->SetValue(ignored);
    EXPECT_EQ(cell->Caption->ShownText, u"Green") << std::u16string(ignored).size();
  }
  // A caption that is no choice has no value.
  cell->Caption->SetText(u"Violet");
  EXPECT_EQ(cell->GetValue(), u"");
  // Empty choices are choices too.
  cell->SetCellText(u"|||");
  EXPECT_EQ(cell->Choices.size(), 4u);
  EXPECT_EQ(cell->GetValue(), u"3");
}

}  // namespace
}  // namespace kyvtest
