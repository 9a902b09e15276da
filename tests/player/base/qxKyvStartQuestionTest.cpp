#include "player/base/qxKyvStartQuestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "controls/services/ControlKeys.h"
#include "ui/frames/qxDrawFrameUtils.h"

using namespace kyv;

namespace {

// One key event given to the question's key filter, or (State 255) the buttons beginning to take
// keys with the listed keys down.
struct AnswerKeyStep {
  std::uint8_t State;
  std::uint16_t Key;
  bool Withheld;
};
constexpr std::uint8_t UnlockStep = 255;
constexpr std::uint16_t ShiftKey = 16;

}  // namespace

// The keys a show is stepped through never move the keyboard to another button, and a key held
// since before the buttons took keys counts for nothing until it is let go: its repeats and its
// release are withheld, its next press is not.
TEST(StartQuestionKeys, ShowKeysAndKeysHeldSinceBeforeNeverReachTheButtons) {
  const struct {
    const char* Name;
    std::vector<std::uint16_t> DownAtUnlock;
    std::vector<AnswerKeyStep> Steps;
  } cases[] = {
      {"the show's keys",
       {},
       {{UnlockStep, 0, false},
        {ksDown, vkRight, true},
        {ksUp, vkRight, true},
        {ksDown, vkLeft, true},
        {ksDown, vkUp, true},
        {ksDown, vkDown, true},
        {ksDown, vkPrior, true},
        {ksDown, vkNext, true},
        {ksDown, vkHome, true},
        {ksDown, vkEnd, true},
        {ksDown, vkSpace, false},
        {ksUp, vkSpace, false},
        {ksDown, vkReturn, false},
        {ksDown, vkEscape, false},
        {ksDown, vkTab, false},
        {ksChar, vkTab, true}}},
      {"a press that began before and its repeats",
       {},
       {{ksDown, vkTab, false},
        {UnlockStep, 0, false},
        {ksDown, vkTab, true},
        {ksDown, vkTab, true},
        {ksUp, vkTab, true},
        {ksDown, vkTab, false},
        {ksUp, vkTab, false}}},
      {"a key pressed and let go before",
       {},
       {{ksDown, vkSpace, false},
        {ksUp, vkSpace, false},
        {UnlockStep, 0, false},
        {ksDown, vkSpace, false}}},
      {"keys down since before the box",
       {vkReturn, ShiftKey},
       {{UnlockStep, 0, false},
        {ksDown, vkReturn, true},
        {ksDown, ShiftKey, true},
        {ksDown, vkTab, false},
        {ksUp, vkReturn, true},
        {ksDown, vkReturn, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAnswerKeys keys;
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const AnswerKeyStep& step = c.Steps[i];
      if (step.State == UnlockStep) {
        keys.Unlock([&](std::uint8_t key) {
          return std::find(c.DownAtUnlock.begin(), c.DownAtUnlock.end(), key) !=
                 c.DownAtUnlock.end();
        });
        continue;
      }
      EXPECT_EQ(keys.Judge(step.State, step.Key, 0) == TAnswerKeyEffect::Withhold, step.Withheld)
          << "step " << i;
    }
  }
}

// Only the Tab key going down moves between the buttons, forwards alone and backwards with
// Shift; the character of a Tab never does, whatever modifiers are read with it (Ctrl+I makes it,
// and Ctrl may be up by the time it is read), and Tab with Ctrl, Alt or the Windows key does not.
TEST(StartQuestionKeys, OnlyTheTabKeyMovesBetweenTheButtons) {
  constexpr std::uint16_t KeyI = 'I';
  const struct {
    std::uint8_t State;
    std::uint16_t Key;
    std::uint8_t Shift;
    TAnswerKeyEffect Effect;
  } cases[] = {
      {ksDown, vkTab, 0, TAnswerKeyEffect::FocusNext},
      {ksDown, vkTab, ssShift, TAnswerKeyEffect::FocusPrevious},
      {ksUp, vkTab, 0, TAnswerKeyEffect::Pass},
      {ksDown, vkTab, ssCtrl, TAnswerKeyEffect::Pass},
      {ksDown, vkTab, ssCtrl | ssShift, TAnswerKeyEffect::Pass},
      {ksDown, vkTab, ssAlt, TAnswerKeyEffect::Pass},
      {ksDown, vkTab, ssWin, TAnswerKeyEffect::Pass},
      {ksDown, KeyI, ssCtrl, TAnswerKeyEffect::Pass},
      {ksChar, vkTab, 0, TAnswerKeyEffect::Withhold},
      {ksChar, vkTab, ssShift, TAnswerKeyEffect::Withhold},
      {ksChar, vkTab, ssCtrl, TAnswerKeyEffect::Withhold},
      {ksChar, u' ', 0, TAnswerKeyEffect::Pass},
  };
  TAnswerKeys keys;
  keys.Unlock([](std::uint8_t) { return false; });
  for (const auto& c : cases)
    EXPECT_EQ(keys.Judge(c.State, c.Key, c.Shift), c.Effect)
        << int(c.State) << " " << c.Key << " shift " << int(c.Shift);
  // Before the buttons take keys, and for a Tab held since before, nothing moves.
  TAnswerKeys early;
  EXPECT_EQ(early.Judge(ksDown, vkTab, 0), TAnswerKeyEffect::Pass);
  early.Unlock([](std::uint8_t key) { return key == vkTab; });
  EXPECT_EQ(early.Judge(ksDown, vkTab, 0), TAnswerKeyEffect::Withhold);
  EXPECT_EQ(early.Judge(ksUp, vkTab, 0), TAnswerKeyEffect::Withhold);
  EXPECT_EQ(early.Judge(ksDown, vkTab, 0), TAnswerKeyEffect::FocusNext);
}
