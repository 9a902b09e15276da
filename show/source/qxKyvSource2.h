// The opened show as the playback engine sees it: the show-wide options of "Main", the slide
// time table of "Times", the transition templates that "random" transitions are drawn from,
// and the answers to the engine's questions (where a slide begins and ends, which slide holds a
// moment, which transition leads into a slide, what happens at a slide's end, which program a
// slide runs). Times are milliseconds from the start of the show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TFileAccessor;
class TIniFile;
class TIniSection;
class TKYVEffectManager;
class TKyvEffect;

// The show cannot be opened: its time table is broken ("Incorrect time"), it has no "Main"
// section, or it claims more slides than a show can hold.
class EShowSourceError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

struct TSlideInfo {
  double Start = 0;
  double End = 0;
  double EffectIn = 0;   // length of the transition into this slide
  double EffectOut = 0;  // length of the transition into the next slide
  std::u16string SlideId;
};
using TSlideInfoList = std::vector<TSlideInfo>;

enum TRepeatMode : std::uint8_t { RepeatModeRepeat = 0, RepeatModeClose = 1, RepeatModeStop = 2 };

// Slide counts above this fail the open: every slide costs a row of the time table.
inline constexpr std::int32_t MaxShowSlides = 100000;

// Start and end of the time before the show (index -1) and before that (-2 and below).
inline constexpr double BeforeShowStart = -1073741823.0;
inline constexpr double FarBeforeShowStart = -2147483647.0;

// The program's own file name; the source checks it for the screen-saver extension. Tests may
// replace it.
using TProgramNameFunc = std::u16string (*)();
extern TProgramNameFunc SourceProgramName;

class TKyvSource : public TRefObject {
 public:
  // Reads everything at once; raises EShowSourceError when the show cannot be opened. Both
  // arguments are required (assertion); the project must live as long as the source. With
  // ownsProject the source takes over the caller's reference.
  TKyvSource(TFileAccessor* accessor, TIniFile* project, bool ownsProject);

  // The times of an index (-1 before the show, -2 and below before that; indexes past the last
  // slide are later passes) and the number of completed passes. Without slides or with a show
  // of zero length an index from 0 gets zero times and -1.
  std::int32_t GetSlideTiming(std::int32_t index, TSlideInfo& info) const;
  // The index whose slide holds the moment (a boundary belongs to the earlier slide); -1 before
  // the first slide, for a time that is not a number, and when the show has no slides or zero
  // length. Past the last slide the index counts on through later passes; a time too far for
  // an index gives -1 too.
  std::int32_t SlideIndexAtTime(double time) const;
  // The transition into the slide, a new effect the caller owns, or nil; time and smoothLine
  // are its length and easing (0 without an effect). Not for two threads at once.
  TRef<TKyvEffect> GetSlideEffect(std::int32_t slideIndex, double& time, float& smoothLine);
  // True when the slide does not advance by itself ("pause", "loop"); loopLength is the looped
  // part for "loop", else 0.
  bool GetEndAction(std::int32_t slideIndex, double& loopLength);
  // True with fileName set when the slide names a program to run after it starts; otherwise
  // fileName is left alone.
  bool GetRunApp(std::int32_t slideIndex, std::u16string& fileName);

  TKYVEffectManager* EffectManager() const { return FEffectManager.Get(); }
  std::int32_t TemplateCount() const { return static_cast<std::int32_t>(FTemplates.size()); }
  TKyvEffect* Template(std::int32_t index) const;
  const std::vector<std::int32_t>& TemplateOrder() const { return FTemplateOrder; }

  // Read directly by the engine and the viewer.
  TIniFile* Project = nullptr;  // owned only with OwnsProject
  bool OwnsProject = false;
  TFileAccessor* Accessor = nullptr;  // owned only with OwnsAccessor
  bool OwnsAccessor = false;          // set by the creator after construction
  TIniSection* Main = nullptr;        // borrowed from Project
  TIniSection* Times = nullptr;       // borrowed from Project; nil: no slides
  TSlideInfoList Slides;
  std::int32_t SlideCount = 0;
  TRepeatMode RepeatMode = RepeatModeRepeat;
  double ShowLength = 0;
  // Set by the engine after construction: transition choices then depend only on the slide.
  bool FixedEffects = false;
  bool Parity = false;
  std::int32_t TemplateCounter = 0;
  TFColor HiderColor{};
  float UnsharpAmount = 0;
  std::int32_t MotionBlurFrames = 0;
  std::int32_t MotionBlurFade = 0;
  double DefaultEffectTime = 0;
  bool ScreenSaver = false;
  bool PauseWhenInactive = true;

 protected:
  void Dispose() override;

 private:
  void BuildTemplates();
  void ShuffleTemplateOrder();
  void BuildTimeTable();
  double TransitionLength(std::int32_t index);
  TRef<TKyvEffect> RandomTransition(std::int32_t slideIndex);

  TRef<TKYVEffectManager> FEffectManager;
  std::vector<TRef<TKyvEffect>> FTemplates;
  std::vector<std::int32_t> FTemplateOrder;
};

}  // namespace kyv
