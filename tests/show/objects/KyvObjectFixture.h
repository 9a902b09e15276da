// Shared by the show object tests: a slide over an object tree written with the show builder,
// whose objects of every type are plain show objects with a size read from their block and a
// record of what they were asked to do.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "show/objects/qxKyvObjects4.h"
#include "tests/support/ShowBuilder.h"

namespace kyvtest {

using namespace kyv;

// Size from the test keys "W" and "H"; counts what the drawing and measuring asked of it.
class TTestObject : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;

  static inline int Live = 0;
  int Draws = 0;
  int SizeChanges = 0;
  bool ThrowInDraw = false;

  void SetDefaults() override { ++Live; }
  void ReadParams(TKyvObjectProps* props) override {
    TKyvObject::ReadParams(props);
    Size = {static_cast<float>(TIniItem::ReadFloat(props->FindItem(u"W"), 0)),
            static_cast<float>(TIniItem::ReadFloat(props->FindItem(u"H"), 0))};
    ThrowInDraw = TIniItem::ReadBool(props->FindItem(u"Throw"), false);
  }
  void DrawContent(T3DDrawer*) override {
    ++Draws;
    if (ThrowInDraw) throw std::runtime_error("drawing failed");
  }
  void PixelSizeChanged() override { ++SizeChanges; }

 protected:
  void Dispose() override {
    --Live;
    TKyvObject::Dispose();
  }
};

inline TRef<TKyvObject> MakeTestObject(TKyvObjectType type, TKyvObject* parent,
                                       TKyvObjectProps* props) {
  if (type == kot_Unknown) return {};
  return NewKyvObject<TTestObject>(parent, props);
}

// Installs the test objects as the object factory for its lifetime.
class TestFactoryScope {
 public:
  TestFactoryScope() : FOld(KyvObjectFactoryHook.exchange(&MakeTestObject)) {}
  ~TestFactoryScope() { KyvObjectFactoryHook.store(FOld); }
  TestFactoryScope(const TestFactoryScope&) = delete;
  TestFactoryScope& operator=(const TestFactoryScope&) = delete;

 private:
  TKyvObjectFactory FOld;
};

inline TRef<TIniFile> ParseProject(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  TRef<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(ini->LoadFromStream(stream.Get()));
  return ini;
}

// One slide of a built show, 1920 x 1080, with its objects made.
class SlideTree {
 public:
  explicit SlideTree(ShowBuilder& show, int slide = 1, float width = 1920, float height = 1080)
      : Show(show), Number(slide) {
    Slide = MakeRef<TKyvSlideBase>(nullptr);
    Slide->Size = {width, height};
    Load();
  }
  ~SlideTree() {
    Slide.Reset();
    Ini.Reset();
  }

  // Reads the project again (a reload of the same slide keeps the objects whose GUIDs remain).
  void Load() {
    Ini = ParseProject(Show.ProjectText());
    Slide->Start = Show.SlideStart(Number);
    Slide->End = Show.SlideEnd(Number);
    TIniObject* root =
        TIniList::FindObject(Ini->FindSection(u"Slide" + Digits(Number)), u"Container");
    ASSERT_NE(root, nullptr);
    const double length = Slide->End - Slide->Start + Slide->OutTrans;
    Slide->LoadTree(root, {static_cast<std::int32_t>(std::lround(length)),
                           static_cast<std::int32_t>(std::lround(Slide->InTrans)),
                           static_cast<std::int32_t>(std::lround(Slide->OutTrans))});
  }

  // The object of that name anywhere below the slide, or nil.
  TTestObject* Find(const std::string& name) { return FindIn(Slide.Get(), name); }
  TTestObject& At(const std::string& name) {
    TTestObject* object = Find(name);
    if (!object) throw std::runtime_error("no object " + name);
    return *object;
  }

  void SetTime(double t) { Slide->SetTime(t, true); }

  ShowBuilder& Show;
  int Number;
  TestFactoryScope Factory;
  TRef<TIniFile> Ini;
  TRef<TKyvSlideBase> Slide;

 private:
  static std::u16string Digits(int n) {
    std::u16string s;
    for (char c : std::to_string(n)) s += static_cast<char16_t>(c);
    return s;
  }
  static TTestObject* FindIn(TKyvObject* object, const std::string& name) {
    for (std::int32_t i = 0; i < object->ChildCount(); ++i) {
      TKyvObject* child = object->GetChild(i);
      if (child->Name.View() == name) return dynamic_cast<TTestObject*>(child);
      if (TTestObject* found = FindIn(child, name)) return found;
    }
    return nullptr;
  }
};

}  // namespace kyvtest
