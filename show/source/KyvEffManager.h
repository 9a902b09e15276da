// The show's transition effects as the project stores them: a library of named effects in the
// group object "TheEffect" of "Main", one effect reference per slide (object "TheEffect" of
// the slide's section), three built-in effects ("default", "defowntime", "quick") and the
// sections "effect_" + name that hold the slides of custom transitions. Each effect or
// reference is wrapped in a TEffectProp, made on first use and cached by the manager.
//
// Reading creates content in the document where it says so (the group, slide references,
// "slide_1", a missing "defowntime" time, missing effect sections); the player saves none of it.
// The show opens on one thread, which reads every slide's reference and every library effect;
// afterwards the slide loader and the music read beside each other, so the manager's caches are
// filled under its lock and a wrapper keeps nothing it learns while answering.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/text/qxByteStringLists.h"

namespace kyv {

class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;
class TIniSection;
class TKYVEffectManager;

// Variants of one custom effect beyond this are not offered: the choices multiply, and a show's
// option texts could otherwise ask for billions.
inline constexpr std::int32_t MaxEffectVariants = 4096;
// User properties read from one effect ("prop1" … ); a count past it is show data gone wrong.
inline constexpr std::int32_t MaxEffectUserProps = 1024;
// References that name references: how many are followed before the chain counts as broken.
inline constexpr std::int32_t MaxEffectRefDepth = 8;

class TEffectProp : public TRefObject {
 public:
  // Holds one reference to the object. The manager is not counted: it owns its wrappers.
  TEffectProp(TIniObject* object, TKYVEffectManager* manager);

  TIniObject* Object() const { return FObject.Get(); }
  TKYVEffectManager* Manager() const { return FManager; }
  // A reference is an object of type "AnEffect": a slide's choice of a library effect.
  bool IsReference();

  virtual TIniSection* GetVariantSection(std::int32_t index, bool create);
  virtual TIniSection* FindEffectSection(std::u16string_view name, bool create);
  virtual std::int32_t GetTime();
  virtual void Assign(TEffectProp* source, bool copySections);
  virtual void DoNothing() {}
  virtual void WriteBackground(TIniList* object);
  virtual void SetNameAndType(std::u16string_view name, std::u16string_view type);

  // All of these accept a nil wrapper (static forms) and then answer empty, 0 or false.
  // A reference's "ref", else the object's name; folded to lower case.
  static std::u16string GetRefName(TEffectProp* effect);
  // A reference: the class of the effect it names (its "ref" when there is none); else the
  // object's type.
  static std::u16string GetTypeName(TEffectProp* effect);
  // A reference's own key; a library effect's own key, except "time", which is the group's.
  static TIniItem* FindParamItem(TEffectProp* effect, std::u16string_view name, bool create);
  // The value with a reference's fall-backs: the named effect's caption, the own key, the
  // named library effect's value, the group's key.
  static std::u16string ReadParam(TEffectProp* effect, std::u16string_view name);
  // 3 for nil; a reference: its library effect's kind, 0 "default", 1 "defowntime", 3 "quick",
  // else 2; a library or built-in effect: its "stdidx" (-1).
  static std::int32_t GetKind(TEffectProp* effect);
  // 0 unchecked, 1 partly, 2 wholly.
  static std::int32_t GetCheckedState(TEffectProp* effect);
  static TCommaList GetSectionFields(TEffectProp* effect);
  static std::int32_t VariantCount(TEffectProp* effect);
  static TIniItem* FindVariantItem(TEffectProp* effect, std::int32_t index);
  static bool IsVariantChecked(TEffectProp* effect, std::int32_t index);
  // A standalone section (the caller owns it) describing the variant for the slide effect
  // filter: the variant's slide, the user properties and the background; nil when the variant
  // has no section.
  static TRef<TIniSection> CreateVariantParams(TEffectProp* effect, std::int32_t index);

 protected:
  void Dispose() override;

 private:
  friend class TKYVEffectManager;

  // The effect a reference names (library first, then the built-ins); nil for a library
  // effect, a broken reference or a chain past MaxEffectRefDepth.
  TEffectProp* Named(std::int32_t depth);
  std::u16string RefText() const;
  std::u16string TypeNameAt(std::int32_t depth);
  std::u16string ReadParamAt(std::u16string_view name, std::int32_t depth);
  std::int32_t KindAt(std::int32_t depth);
  TCommaList SectionFieldsAt(std::int32_t depth);
  std::int32_t VariantCountAt(std::int32_t depth);
  TIniItem* FindVariantItemAt(std::int32_t index, std::int32_t depth);
  TIniSection* VariantSectionAt(std::int32_t index, bool create, std::int32_t depth);
  // The name of variant index's section after "effect_", without writing anything; false
  // without a variant item.
  bool VariantNameAt(std::int32_t index, std::int32_t depth, std::u16string& name);
  TIniSection* EffectSectionAt(std::u16string_view name, bool create, std::int32_t depth);
  void WriteBackgroundAt(TIniList* object, std::int32_t depth);
  // An option key's item: a reference's own, else the one of the effect it names.
  TIniItem* FindOptionItem(std::u16string_view name, std::int32_t depth);
  bool IsCustomAt(std::int32_t depth);
  TCommaList ReadCheckKeys();

  TCommaList FCheckKeys;
  // 0 not known yet, 1 reference, -1 library or built-in effect; learnt by whichever thread
  // asks first.
  std::atomic<std::int32_t> FKind{0};
  TKYVEffectManager* FManager = nullptr;
  TRef<TIniObject> FObject;
};

class TKYVEffectManager : public TRefObject {
 public:
  // A width or height below 1 is read from "Main" ("opt_scr_width" 1920, "opt_scr_height"
  // 1080). A nil project is an assertion failure.
  TKYVEffectManager(TIniFile* project, std::int32_t width, std::int32_t height);

  // "opt_slidescount" of "Times" (0).
  virtual std::int32_t SlideCount();
  virtual std::int32_t Width();
  virtual std::int32_t Height();
  virtual std::u16string Name() { return {}; }
  virtual TIniFile* IniFile();
  // The reference of slide index (section "Slide" + index + 1), its object made when missing;
  // nil without the section.
  virtual TRef<TEffectProp> CreateSlideEffect(std::int32_t index);
  virtual TRef<TEffectProp> CreateEffectProp(TIniObject* object);
  virtual void Changed() {}
  virtual void ClearCaches();
  virtual bool DeleteEffect(TEffectProp* effect);

  // The group object "TheEffect" of "Main" (both made when missing, with "time" 2000).
  TIniObject* GetGroup();
  // The library's effects, then each built-in that the library lacks.
  std::int32_t LibraryCount();
  // Owned by the manager; nil out of range.
  TEffectProp* GetLibraryEntry(std::int32_t index);
  std::int32_t IndexOfName(std::u16string_view name);
  TEffectProp* FindEffectByName(std::u16string_view name);
  // The reference of a slide, cached; nil out of range or without the slide's section.
  TEffectProp* GetSlideEffectEntry(std::int32_t index);
  // Milliseconds: the group's time for a negative index, else the slide effect's.
  std::int32_t GetEffectTime(std::int32_t index);
  std::int32_t GetGroupTime();
  std::u16string GetTimeText();
  bool IsAnyEffectEnabled();
  // A built-in effect by name (case ignored), made on first use; nil for other names.
  TEffectProp* BuiltIn(std::u16string_view name);

 protected:
  void Dispose() override;

 private:
  // Guards the caches below; held while a cache entry is made, which may ask for others.
  std::recursive_mutex FCacheLock;
  std::vector<TRef<TEffectProp>> FEffects;                  // by library position
  std::map<std::int32_t, TRef<TEffectProp>> FSlideEffects;  // by slide index
  TIniFile* FProject = nullptr;                             // not owned
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  TRef<TEffectProp> FBuiltIns[3];  // default, defowntime, quick
  std::int32_t FAnyEnabled = -1;   // IsAnyEffectEnabled's answer; -1 not known yet
};

}  // namespace kyv
