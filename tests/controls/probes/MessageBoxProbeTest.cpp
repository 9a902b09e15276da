// Probes of the message box: the Escape answer, carriage returns as line breaks, the last-word
// split used for wrapping, and the box's even, at-least-250 geometry on a headless form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameMessageBox.h"
#include "tests/ui/AppFixture.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"

namespace kyvprobe {
namespace {

using namespace kyv;

TEST(MessageBoxProbe, EscapeAnswer) {
  struct Case {
    std::size_t Buttons;
    std::int32_t Cancel, Answer;
  } const cases[] = {
      {1, -1, 0},              // a single button is also the cancel button
      {1, 5, 0},  {0, -1, 0},  // no captions give the one "Ok" button
      {3, 2, 2},  {3, -1, -1}, {2, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageBoxEscapeAnswer(c.Buttons, c.Cancel), c.Answer)
        << c.Buttons << " " << c.Cancel;
}

TEST(MessageBoxProbe, PlainTextAndLastWord) {
  EXPECT_EQ(PlainMessageText(u"one\r\ntwo"), u"one\ntwo");
  EXPECT_EQ(PlainMessageText(u"one\rtwo\nthree"), u"one\ntwo\nthree");
  struct Case {
    const char16_t* In;
    const char16_t* Keep;
    const char16_t* Word;
  } const cases[] = {
      {u"alpha beta", u"alpha ", u"beta"},
      {u"alpha beta  ", u"alpha ", u"beta  "},
      {u"single", u"", u"single"},
      {u"\nsecond", u"\n", u"second"},
  };
  for (const Case& c : cases) {
    std::u16string text = c.In;
    const std::u16string word = SplitLastWord(text);
    EXPECT_EQ(text, c.Keep);
    EXPECT_EQ(word, c.Word);
  }
}

class MessageBoxFormProbe : public kyvtest::AppFixture {};

TEST_F(MessageBoxFormProbe, TwoLinesAndEvenGeometry) {
  StartControlsUnits();
  TRef<TFormServices> services;
  TFrameMessageBox* box = CreateMessageBoxForm(services);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(services);
  box->AddButton(u"&OK");
  // CR LF between two words gives two lines, the second starting with the LF.
  EXPECT_EQ(box->AddText(u"one\r\ntwo", u"\r", MessageBoxMaxTextWidth), 2);
  ASSERT_EQ(box->TextLines.size(), 2u);
  EXPECT_EQ(box->TextLines[1]->ShownText, u"\ntwo");
  box->Layout();
  const TRect t = box->TextPanel->GetBoundsRect();
  EXPECT_GE(t.right - t.left, 250);
  EXPECT_EQ((t.right - t.left) % 2, 0);
  EXPECT_EQ((t.bottom - t.top) % 2, 0);
  // A word wider than the limit is broken over lines no wider than the limit; nothing is lost.
  const std::u16string longWord(200, u'W');
  const std::int32_t before = static_cast<std::int32_t>(box->TextLines.size());
  box->AddTextLine(u"a " + longWord + u" b", MessageBoxMaxTextWidth);
  const std::int32_t after = static_cast<std::int32_t>(box->TextLines.size());
  EXPECT_GT(after - before, 2);
  std::u16string letters;
  for (std::int32_t i = before; i < after; ++i) {
    EXPECT_LE(box->TextLines[i]->Width, MessageBoxMaxTextWidth) << i;
    for (char16_t c : box->TextLines[i]->ShownText)
      if (c > u' ') letters += c;
  }
  EXPECT_EQ(letters, u"a" + longWord + u"b");
  services = nullptr;
}

}  // namespace
}  // namespace kyvprobe
