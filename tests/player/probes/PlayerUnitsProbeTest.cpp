// Independent probes of the small player units: the frame interpolator's warm-up, smoothing and
// hold, the mouse-move detector's threshold and idle time, the action code table, and the
// interface texts with the names of the system's languages. Expected values come from the
// units' documented rules and hand computations, not from running them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/TickTimer.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinTime.h"
#include "player/base/MouseMoveDetection.h"
#include "player/base/qxFrameInterpolation.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/base/qxKyvViewerLocal.h"

namespace kyv {
namespace {

// Maps each code unit of 128 and above to '?', one per UTF-16 unit, so two texts that differ only
// in such characters compare equal after it. Keep it for ASCII expectations and for failure
// messages; compare the UTF-16 strings themselves where accented or Cyrillic text matters.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Frame interpolator

TEST(FrameInterpolatorProbe, WarmupAndCollectionPassRawValues) {
  // 16 warm-up values, then 32 collected steps: 48 values come back unchanged, however uneven.
  TRef<TFrameInterpolator> fi = MakeRef<TFrameInterpolator>();
  // With these offsets the steps come out as 21, 8, 30, -2 and 23, so no step equals the one
  // before it and any averaging would show up in the exact comparison below.
  const double wobble[] = {0, 5, -3, 11, -7};
  for (int k = 0; k < 48; ++k) {
    double x = 16.0 * k + wobble[k % 5];
    EXPECT_EQ(fi->Map(x), x) << "value " << k;
  }
  // The 49th is smoothed: it differs from an uneven raw value.
  EXPECT_NE(fi->Map(16.0 * 48 + 9), 16.0 * 48 + 9);
}

// An even input is a fixed point of the smoothing: 32 steps of 16 average to 16, the last output
// plus 16 is already the input, and the pull towards it adds nothing. 300 values cover the raw
// phase, the change to smoothing at the 49th value, and many turns of the 32-step ring.
TEST(FrameInterpolatorProbe, SteadyStepsAdvanceByTheStep) {
  TRef<TFrameInterpolator> fi = MakeRef<TFrameInterpolator>();
  double last = 0;
  for (int k = 0; k < 300; ++k) {
    double v = fi->Map(16.0 * k);
    // The first value has no predecessor to measure a step from.
    if (k > 0) {
      EXPECT_NEAR(v - last, 16.0, 1e-9) << "value " << k;
    }
    last = v;
  }
}

TEST(FrameInterpolatorProbe, JitterIsSmoothedAsDocumented) {
  // After 48 steady values (0, 16, ... 752) the input jumps 8 ms ahead and falls back into step.
  // Hand computation: sum of the last 32 steps 520, so 752 + 520/32 = 768.25, pulled a sixth
  // of the way to 776: 769.5416...; the next ones follow the same two rules.
  TRef<TFrameInterpolator> fi = MakeRef<TFrameInterpolator>();
  for (int k = 0; k < 48; ++k) fi->Map(16.0 * k);
  // The raw steps entering the ring are 24, 8, 16 and 16. The 24 lifts the sum from 512 to 520;
  // the 8 brings it back to 512, so the second output is 769.5416... + 16 = 785.5416..., pulled a
  // sixth of the way to 784, which gives 785.2847.... The average is added to the previous output,
  // not to the previous input.
  const double in[] = {776, 784, 800, 816};
  const double want[] = {769.5416666666666, 785.2847222222222, 801.0706018518518,
                         816.8921682098766};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(fi->Map(in[i]), want[i], 1e-9) << "step " << i;
}

TEST(FrameInterpolatorProbe, HoldPassesRawAndReleaseLetsOneMoreThrough) {
  TRef<TFrameInterpolator> fi = MakeRef<TFrameInterpolator>();
  for (int k = 0; k < 48; ++k) fi->Map(16.0 * k);
  // The jump from 752 to 2000 happens under hold and must stay out of the ring. Had its step of
  // 1248 replaced a 16, the sum would be 1744 and the average step 54.5 instead of about 16.
  fi->SetHold(true);
  EXPECT_EQ(fi->Map(2000), 2000);
  EXPECT_EQ(fi->Map(2016), 2016);
  fi->SetHold(false);
  EXPECT_EQ(fi->Map(2032), 2032);  // exactly one more raw value
  // Then smoothing over the ring kept from before the hold: 2032 + 524/32 = 2048.375, plus a
  // sixth of the remaining 11.625.
  EXPECT_NEAR(fi->Map(2060), 2050.3125, 1e-9);
  // The step of 28 from 2032 to 2060 is still in the ring, so the average stays 524/32 = 16.375:
  // 2050.3125 + 16.375 = 2066.6875, plus a sixth of the remaining 9.3125.
  EXPECT_NEAR(fi->Map(2076), 2068.2395833333335, 1e-9);
}

TEST(FrameInterpolatorProbe, HoldDoesNotUseUpTheWarmup) {
  TRef<TFrameInterpolator> fi = MakeRef<TFrameInterpolator>();
  fi->SetHold(true);
  // 20 held values are more than the 16 of the warm-up, so if held values counted, smoothing would
  // begin inside the loop of 48 below.
  for (int k = 0; k < 20; ++k) fi->Map(7.0 * k);
  fi->SetHold(false);
  fi->Map(200);  // the one raw value after release
  // The whole warm-up and collection are still ahead: 48 uneven values come back raw.
  for (int k = 0; k < 48; ++k) {
    // The offsets make the steps alternate between 28 and 4, which average to 16 without any
    // single step being 16.
    double x = 300.0 + 16.0 * k + (k % 2 ? 6 : -6);
    EXPECT_EQ(fi->Map(x), x) << "value " << k;
  }
  // This step is exactly 16 and pushes a 4 or a 28 out of the ring, so the average is no longer 16
  // and the smoothed value must miss the input.
  EXPECT_NE(fi->Map(300.0 + 16.0 * 48 + 6), 300.0 + 16.0 * 48 + 6);
}

TEST(FrameInterpolatorProbe, ResetStartsTheWarmupAgain) {
  TRef<TFrameInterpolator> fi = MakeRef<TFrameInterpolator>();
  // 100 values go well past the 48 raw ones, so the reset has a full ring and an active smoothing
  // to discard.
  for (int k = 0; k < 100; ++k) fi->Map(16.0 * k);
  fi->Reset();
  for (int k = 0; k < 48; ++k) {
    double x = 5000.0 + 33.0 * k + (k % 3) * 4;
    EXPECT_EQ(fi->Map(x), x) << "value " << k;
  }
}

// ---------------------------------------------------------------------------------------------
// Mouse-move detector

win::DWORD gFakeClock = 0;
win::DWORD FakeClock() {
  return gFakeClock;
}

// Runs the detector on a clock that moves only through Advance, so idle times are exact to the
// millisecond and no test has to sleep. The previous time source is put back afterwards, because
// it is shared by the whole process.
class MouseMoveProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    gFakeClock = 1000;
    FOld = win::SetMillisecondSource(&FakeClock);
    // The reset follows the change of source, here and in TearDown; keep that order so that it
    // acts with the new source installed.
    ResetMillisecondClock();
  }
  void TearDown() override {
    win::SetMillisecondSource(FOld);
    ResetMillisecondClock();
  }
  void Advance(win::DWORD ms) { gFakeClock += ms; }

 private:
  win::TMillisecondSource FOld = nullptr;
};

struct MovePoint {
  std::int32_t X, Y;
  bool Moved;
};

TEST_F(MouseMoveProbe, ManhattanThresholdFromTheLastCountedPosition) {
  struct Case {
    const char* Name;
    // Order matters: each point is judged against the position the earlier ones left behind.
    std::vector<MovePoint> Points;
  };
  const Case cases[] = {
      {"first position never counts", {{500, 500, false}}},
      {"5 apart is jitter, 6 apart moves",
       {{0, 0, false}, {3, 2, false}, {-5, 0, false}, {0, 5, false}, {3, 3, true}}},
      {"measured from the last counted position",
       {{0, 0, false}, {6, 0, true}, {10, 0, false}, {12, 0, true}, {12, -5, false}}},
      {"one-pixel jitter never counts",
       {{100, 100, false},
        {101, 100, false},
        {100, 100, false},
        {100, 101, false},
        {99, 100, false},
        {100, 99, false},
        {101, 101, false},
        {100, 100, false}}},
      // Each event is 1 pixel on, but the distance is taken from the last counted position:
      // the sixth pixel away counts.
      {"slow drift counts once 6 pixels away",
       {{0, 0, false},
        {1, 0, false},
        {2, 0, false},
        {3, 0, false},
        {4, 0, false},
        {5, 0, false},
        {6, 0, true},
        {7, 0, false}}},
  };
  for (const Case& c : cases) {
    // A fresh detector for each case, since the last counted position and Count carry over between
    // calls.
    TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
    int counted = 0;
    for (std::size_t i = 0; i < c.Points.size(); ++i) {
      const MovePoint& p = c.Points[i];
      EXPECT_EQ(d->Moved(p.X, p.Y), p.Moved) << c.Name << ", point " << i;
      // The first position is included in Count although Moved returns false for it, so the case
      // with a single point expects 1.
      if (p.Moved || i == 0) ++counted;
    }
    EXPECT_EQ(d->Count, counted) << c.Name;
  }
}

// Between the extremes one axis differs by 4294967295, which does not fit in 32 bits. Wrapped
// arithmetic would see a distance of 1 per axis, 2 in total, and take the longest possible move
// for jitter.
TEST_F(MouseMoveProbe, ExtremePositionsDoNotOverflow) {
  TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  EXPECT_FALSE(d->Moved(INT32_MIN, INT32_MIN));
  EXPECT_TRUE(d->Moved(INT32_MAX, INT32_MAX));
  EXPECT_TRUE(d->Moved(INT32_MIN, INT32_MAX));
  // 2 + 3 = 5 from the last counted position, just under the threshold, so small distances must
  // also come out right at the edge of the range.
  EXPECT_FALSE(d->Moved(INT32_MIN + 2, INT32_MAX - 3));
}

TEST_F(MouseMoveProbe, IdleTimeFollowsWatchingAndRealMoves) {
  TRef<TMouseMoveDetector> d = MakeRef<TMouseMoveDetector>();
  d->Delay = 3000;
  d->SetWatching(true);
  EXPECT_TRUE(d->IdleElapsed()) << "idle at once after watching starts";

  d->SetWatching(false);
  EXPECT_FALSE(d->IdleElapsed()) << "the next query restarts the idle time";
  // The query above restarted the idle time at clock 1000, so this brings it to 4000, exactly 3000
  // later.
  Advance(3000);
  EXPECT_FALSE(d->IdleElapsed()) << "exactly the delay is not more than the delay";
  Advance(1);
  EXPECT_TRUE(d->IdleElapsed());

  // A real move restarts the idle time; jitter does not.
  d->Moved(0, 0);
  // The point before only sets the reference; this one is 100 away and restarts the idle time at
  // clock 4001.
  d->Moved(50, 50);
  EXPECT_FALSE(d->IdleElapsed());
  Advance(2000);
  // Distance 3, so it is jitter. At the final query the clock is 7002, which is 3001 after the
  // real move; had this call restarted the idle time, just 1001 would have passed.
  d->Moved(52, 51);
  Advance(1001);
  EXPECT_TRUE(d->IdleElapsed());
}

// ---------------------------------------------------------------------------------------------
// Action codes

TEST(ActionCodesProbe, TableAndUnknownCodes) {
  struct Case {
    std::int32_t Code;
    bool Known;
    bool Effect;
  };
  const Case cases[] = {
      {0, true, false},         {1, true, true},    {2, true, true},    {3, true, true},
      {4, true, true},          {5, true, true},    {6, true, true},    {7, true, true},
      {8, true, true},          {9, true, true},    {10, true, true},   {11, true, true},
      {12, true, true},         {13, true, true},   {14, true, true},   {15, true, false},
      {16, true, true},         {17, true, false},  {18, true, false},  {19, true, true},
      {20, true, false},        {21, false, false}, {-1, false, false}, {1000, false, false},
      {INT32_MIN, false, false}};
  for (const Case& c : cases) {
    TKyvActionInfo info;
    info.code = c.Code;
    TKyvActionCode code = ActionCodeOf(info);
    // Unknown codes, negative ones included, collapse to code 0, which has no effect. Known codes
    // keep their value, and 15, 17, 18 and 20 show that a known code may still have no effect.
    EXPECT_EQ(static_cast<std::int32_t>(code), c.Known ? c.Code : 0) << c.Code;
    EXPECT_EQ(ActionHasEffect(code), c.Effect) << c.Code;
  }
  TKyvActionInfo go = MakeAction(TKyvActionCode::GoToSlide, 4, u"Intro");
  EXPECT_EQ(go.code, 7);
  EXPECT_EQ(go.number, 4);
  EXPECT_EQ(go.text, u"Intro");
  EXPECT_EQ(MakeAction(TKyvActionCode::SeekTime, 12500).number, 12500);
}

// ---------------------------------------------------------------------------------------------
// Interface texts and language names

TEST(LanguageNamesProbe, PrimaryAndSubLanguages) {
  struct Case {
    std::uint32_t Primary, Sub;
    const char16_t* Want;
  };
  // The sublanguage can change the name entirely: primary 26 is Croatian or Serbian depending on
  // it. A sublanguage without an entry gives the plain name, as 9/12 gives "English", while an
  // unknown primary gives the caller's fallback.
  const Case cases[] = {
      {7, 3, u"German (Austrian)"},
      {7, 1, u"German"},
      {7, 2, u"German (Swiss)"},
      {19, 1, u"Dutch"},
      {19, 2, u"Dutch (Belgian)"},
      {9, 1, u"English (USA)"},
      {9, 11, u"English (Trinidad)"},
      {9, 12, u"English"},
      {22, 1, u"Portugese (Brazilian)"},
      {22, 2, u"Portugese"},
      {26, 2, u"Serbian (Latin)"},
      {26, 3, u"Serbian (Cyrillic)"},
      {26, 1, u"Croatian"},
      {4, 2, u"Chinese (PR China)"},
      {1, 16, u"Arabic (Qatar)"},
      {12, 3, u"French (Canadian)"},
      {16, 2, u"Italian (Swiss)"},
      {25, 1, u"Russian"},
      {36, 1, u"Slovenian"},
      {56, 1, u"Faeroese"},
      {41, 1, u"Farsi"},
      {54, 1, u"Afrikaans"},
      {23, 1, u"fallback"},
      {0, 0, u"fallback"},
      {1000, 1, u"fallback"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Narrow(qxKyvViewerLocal::LanguageNameOf(c.Primary, c.Sub, u"fallback")),
              Narrow(c.Want))
        << c.Primary << "/" << c.Sub;
}

// The built-in table read independently of the lookup.
TRef<TIniFile> BuiltInTable() {
  // The load is checked with EXPECT, as gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(std::string(ViewerTextTable()));
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  return doc;
}

TEST(ViewerTableProbe, TableShape) {
  std::string_view text = ViewerTextTable();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // CR LF line ends only.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      // The test for i > 0 keeps the look back inside the text when it starts with a line feed;
      // ASSERT stops at the first bad line end instead of reporting each one.
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }

  TRef<TIniFile> doc = BuiltInTable();
  const char16_t* sections[] = {u"English", u"Russian",    u"French",    u"German",  u"Italian",
                                u"Korean",  u"Nederlands", u"Slovenian", u"Spanish", u"Slovak"};
  const char16_t* keys[] = {u"MNU:About",
                            u"MNU:Quit",
                            u"BTN:Ok",
                            u"BTN:CLOSE",
                            u"BTN:DOWNLOAD_PLAYER",
                            u"BTN:VISIT_SITE",
                            u"MSG:INVALID_FILE_OPEN",
                            u"MSG:INVALID_FILE_FORMAT",
                            u"MSG:INVALID_FILE_VERSION",
                            u"MSG:INVALID_PLAYER_VERSION",
                            u"MSG:About"};
  // Checks each of the 10 sections for each of the 11 keys. A missing section ends the test, since
  // its pointer is used right after.
  for (const char16_t* s : sections) {
    TIniSection* sec = doc->FindSection(s);
    ASSERT_NE(sec, nullptr) << Narrow(s);
    for (const char16_t* k : keys)
      EXPECT_FALSE(sec->ReadString(k).empty()) << Narrow(s) << " " << Narrow(k);
  }
  // Needs no null check of its own: the loop above has already asserted that this section exists.
  TIniSection* en = doc->FindSection(u"English");
  EXPECT_EQ(Narrow(en->ReadString(u"BTN:Ok")), "OK");
  EXPECT_EQ(Narrow(en->ReadString(u"MSG:INVALID_FILE_VERSION")),
            "This show file is out of date and is not supported by KYV Player.");
  EXPECT_EQ(Narrow(en->ReadString(u"MNU:Quit")), "Quit KYV Player");
}

// The language is process-wide state, so TearDown puts English back for whatever test runs next.
// LanguageName has to be set before the initialization call, which is what makes the new name take
// effect.
class ViewerTextsProbe : public ::testing::Test {
 protected:
  void UseLanguage(const std::u16string& name) {
    LanguageName = name;
    qxKyvViewerLocalInitialization();
  }
  void TearDown() override { UseLanguage(u"English"); }
  static std::u16string Ref(const std::u16string& reference) {
    std::u16string text;
    LocalizeRef(text, reference);
    return text;
  }
};

TEST_F(ViewerTextsProbe, EnglishLookupsAndFallbacks) {
  UseLanguage(u"English");
  struct Case {
    const char16_t* Reference;
    const char* Want;
  };
  // A reference has the form section:key:default. The default is returned when the key is missing,
  // except in the MNU section, where the key itself is.
  const Case cases[] = {
      {u"BTN:OK:Ok", "OK"},  // keys compare without regard to case
      {u"btn:close:x", "Close"},
      {u"MSG:About:x", "KYV Player application plays shows created in KYV Studio."},
      {u"MSG:NOSUCHKEY:Fallback text", "Fallback text"},
      {u"MNU:NoSuchItem:ignored", "NoSuchItem"},  // menu captions fall back to their key
      {u"MNU:About:x", "About KYV Player"},
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(Ref(c.Reference)), c.Want) << Narrow(c.Reference);
  EXPECT_EQ(Narrow(TTrans::Translate(u"", u"BTN:Ok", u"d")), "OK");
}

TEST_F(ViewerTextsProbe, SystemLanguageSectionWithEnglishFallback) {
  TRef<TIniFile> doc = BuiltInTable();
  TIniSection* german = doc->FindSection(u"German");
  ASSERT_NE(german, nullptr);

  // German (Austrian) reads the section "German".
  UseLanguage(u"German (Austrian)");
  for (const char16_t* key : {u"MNU:Quit", u"MSG:INVALID_FILE_OPEN", u"BTN:CLOSE"}) {
    std::u16string want = german->ReadString(key);
    // Splits at fixed positions, "MNU:Quit" into "MNU" and "Quit", so keys added to this list need
    // a three-letter section.
    std::u16string section(key, 3), name(key + 4);
    EXPECT_EQ(TTrans::Translate(section, name, u"d"), want) << Narrow(key);
  }
  // Shows that the match above is not the English text. The default "d" resembles no real text, so
  // a failed lookup cannot pass for a translation.
  EXPECT_NE(Narrow(TTrans::Translate(u"MSG", u"INVALID_FILE_OPEN", u"d")), "File Open Error");

  // Dutch has no section of that name ("Nederlands"): English texts.
  UseLanguage(u"Dutch (Belgian)");
  EXPECT_EQ(Narrow(TTrans::Translate(u"MSG", u"INVALID_FILE_OPEN", u"d")), "File Open Error");
  EXPECT_EQ(Narrow(Ref(u"BTN:OK:Ok")), "OK");
}

}  // namespace
}  // namespace kyv
