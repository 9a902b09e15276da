#include "platform/window/WinBoxKeys.h"

#include <gtest/gtest.h>

#include <initializer_list>

using win::backend::BoxKeys;
using win::backend::KeySet;

namespace {

constexpr int Escape = 9, F4 = 70, Tab = 23, Alt = 64, Right = 114;

KeySet KeysOf(std::initializer_list<int> codes) {
  KeySet keys;
  for (int code : codes) keys.set(code);
  return keys;
}

const KeySet Modifiers = KeysOf({Alt, 50, 37});

}  // namespace

// The key that answered a box (down after the box came, still down as it went) is kept from the
// windows, presses and release, until it is let go; after that its next press reaches them. Keys
// held since before the box and modifiers are not the box's answer.
TEST(BoxKeys, TheKeyThatAnsweredABoxIsKeptUntilItIsLetGo) {
  BoxKeys keys;
  keys.BoxGone(KeysOf({Right}), KeysOf({Escape, Right, Alt}), Modifiers);
  EXPECT_TRUE(keys.IsSpent(Escape));
  EXPECT_FALSE(keys.IsSpent(Right));
  EXPECT_FALSE(keys.IsSpent(Alt));
  EXPECT_FALSE(keys.TakeFirstKept());
  // Repeats, as presses alone or as release and press at one time, and other keys meanwhile.
  const struct {
    int Code;
    bool Press;
    std::uint32_t Time;
    bool Kept;
  } events[] = {
      {Escape, true, 1000, true},  {Right, true, 1010, false},  {Escape, true, 1040, true},
      {Escape, false, 1080, true}, {Escape, true, 1080, true},  {Escape, false, 1120, true},
      {Escape, true, 1121, true},  {Escape, false, 1500, true}, {Escape, true, 1700, false},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.Time);
    EXPECT_EQ(keys.KeyEvent(e.Code, e.Press, e.Time), e.Kept);
    if (e.Time == 1000) {
      EXPECT_TRUE(keys.TakeFirstKept());
      EXPECT_FALSE(keys.TakeFirstKept());
    }
  }
  EXPECT_FALSE(keys.Any());
  EXPECT_TRUE(keys.TakeLetGo());
  EXPECT_FALSE(keys.TakeLetGo());
}

// A release the windows never hear of (a window manager's grab took it, or the box's own
// process): the key is let go once the display says it is up. A window manager's close while the
// key is down comes from its repeat and is kept; one after it was let go is taken.
TEST(BoxKeys, AKeyLetGoUnheardIsLetGoByTheKeysDownAndClosesWhileItIsDownAreKept) {
  BoxKeys keys;
  keys.BoxGone({}, KeysOf({F4, Alt}), Modifiers);
  EXPECT_TRUE(keys.KeepsClose(KeysOf({F4, Alt})));
  EXPECT_TRUE(keys.TakeFirstKept());
  EXPECT_TRUE(keys.KeepsClose(KeysOf({F4})));
  keys.KeysDownNow(KeysOf({F4}));
  EXPECT_TRUE(keys.Any());
  EXPECT_FALSE(keys.TakeLetGo());
  keys.KeysDownNow(KeysOf({Alt}));
  EXPECT_FALSE(keys.Any());
  EXPECT_TRUE(keys.TakeLetGo());
  EXPECT_FALSE(keys.KeepsClose(KeysOf({F4, Alt})));
  EXPECT_FALSE(keys.KeyEvent(F4, true, 5000));

  // A release last among the events read lets the key go once they are done with.
  keys.BoxGone({}, KeysOf({Tab}), Modifiers);
  EXPECT_TRUE(keys.KeyEvent(Tab, false, 6000));
  EXPECT_TRUE(keys.Any());
  keys.EndOfEvents();
  EXPECT_FALSE(keys.Any());
  EXPECT_TRUE(keys.TakeLetGo());
}

// A box answered by a click, or by a key let go before the box went, leaves nothing kept; nor
// does a key let go before the events that told of it (nothing was kept, nothing is logged).
TEST(BoxKeys, ABoxAnsweredWithNoKeyHeldKeepsNothing) {
  BoxKeys keys;
  keys.BoxGone(KeysOf({Right}), KeysOf({Right}), Modifiers);
  keys.BoxGone({}, KeysOf({Alt}), Modifiers);
  EXPECT_FALSE(keys.Any());
  EXPECT_FALSE(keys.KeyEvent(Escape, true, 10));
  EXPECT_FALSE(keys.KeepsClose({}));
  keys.BoxGone({}, KeysOf({Escape}), Modifiers);
  keys.KeysDownNow({});
  EXPECT_FALSE(keys.Any());
  EXPECT_FALSE(keys.TakeFirstKept());
  EXPECT_FALSE(keys.TakeLetGo());
}
