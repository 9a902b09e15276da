/*
 * Pins the numeric action codes, their names and which of them have an effect. One test sweeps the
 * numbers in and around the table, the other fixes single codes to their values and names and
 * checks the record that MakeAction builds.
 */
#include "player/base/qxKyvActionCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace kyv;

TEST(KyvActionCodes, CodesOfTheTableAndOthers) {
  // Codes that carry something out, per the table: 15, 17, 18 and 20 do nothing, nor does 0.
  const std::int32_t effective[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 19};
  // Runs two past each end of the table, 0 to 20. A number outside it must become code 0, have no
  // effect and be named "unknown", whereas the idle codes inside it keep their value and a name of
  // their own.
  for (std::int32_t code = -2; code <= 22; ++code) {
    TKyvActionInfo info;
    info.code = code;
    const bool inTable = code >= 0 && code <= 20;
    const TKyvActionCode c = ActionCodeOf(info);
    EXPECT_EQ(static_cast<std::int32_t>(c), inTable ? code : 0) << code;
    EXPECT_EQ(ActionHasEffect(c),
              std::find(std::begin(effective), std::end(effective), code) != std::end(effective))
        << code;
    EXPECT_EQ(ActionCodeName(code) == u"unknown", !inTable) << code;
  }
  // The extremes of the 32-bit range must also end as None, not be cut down to some valid code.
  for (std::int32_t code :
       {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    TKyvActionInfo info;
    info.code = code;
    EXPECT_EQ(ActionCodeOf(info), TKyvActionCode::None);
  }
}

TEST(KyvActionCodes, NamedCodesKeepTheirValues) {
  const struct {
    TKyvActionCode code;
    std::int32_t value;
    std::u16string_view name;
  } rows[] = {{TKyvActionCode::Close, 1, u"close"},
              {TKyvActionCode::GoToSlide, 7, u"go to slide"},
              {TKyvActionCode::OpenShowAndReturn, 14, u"open another show and return"},
              {TKyvActionCode::Exit, 16, u"exit"},
              {TKyvActionCode::SeekTime, 19, u"seek to a time"},
              {TKyvActionCode::OverNavigationPanel, 20, u"the pointer is on the navigation panel"}};
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<std::int32_t>(r.code), r.value);
    EXPECT_EQ(ActionCodeName(r.value), r.name);
  }
  // A negative number has to pass through unchanged, next to the code and the text.
  const TKyvActionInfo a = MakeAction(TKyvActionCode::GoToSlide, -1, u"Intro");
  EXPECT_EQ(a.code, 7);
  EXPECT_EQ(a.number, -1);
  EXPECT_EQ(a.text, u"Intro");
}
