/*
 * Runs the start-up routines in a fixed order, image library first, once per process;
 * std::call_once makes concurrent callers wait for that run and lets a later call retry if it
 * threw.
 */
#include "text/StartUp.h"

#include <mutex>

#include "image/StartUp.h"
#include "text/fonts/winFontSubstitute.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"
#include "text/vector/qxTextVectorizer.h"
#include "text/vector/winTextVectorizer.h"

namespace kyv {

void StartTextUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartImageUnits();
    FontUtilsInitialization();
    FontSubstituteInitialization();
    WinTextElementInitialization();
    TextVectorizerInitialization();
    WinTextVectorizerInitialization();
  });
}

}  // namespace kyv
