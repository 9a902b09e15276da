// Independent probes of the slide order shared per project file, the shuffle by random keys, the
// shared play time, and the small look-ups of template property groups, style libraries and
// key:value lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/text/qxByteStringLists.h"
#include "show/source/qxKyvSlideRandom.h"
#include "show/source/qxKyvTimings2.h"
#include "show/source/qxTemplateIniUtils.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

std::string NarrowLookup(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A project whose sections "Slide<n>" each hold their own number as "n".
TRef<TIniFile> LookupProject(const std::string& path, int slidesCount, std::vector<int> sections) {
  std::string text = "[Main]\n";
  if (!path.empty()) text += "ProjectFilePath=" + path + "\n";
  text += "[Times]\nopt_slidescount=" + std::to_string(slidesCount) + "\n";
  for (int n : sections) text += "[Slide" + std::to_string(n) + "]\nn=" + std::to_string(n) + "\n";
  return ParseIniText(text);
}

// Orders live as long as the process: every run of a test takes paths of its own.
std::string FreshPath(const std::string& name) {
  static int serial = 0;
  return "Z:\\probe\\" + std::to_string(++serial) + "\\" + name;
}

// The number the section found for the index holds, 0 for nil.
int Found(const TIniFile* project, std::int32_t index) {
  TIniSection* s = GetSlideItem(project, index);
  if (!s) return 0;
  return std::stoi(NarrowLookup(s->ReadString(u"n", u"-1")));
}

TEST(SlideLookupProbe, IndexToSectionWithAndWithoutProjectPath) {
  struct Case {
    const char* Path;
    std::int32_t Index;
    int Want;  // section number, 0 for nil
  };
  const Case cases[] = {
      {"", 0, 1},
      {"", 2, 3},
      {"", 3, 0},
      {"", 5, 6},
      {"", -1, 0},
      {"lookup-a.kyv", 0, 1},
      {"lookup-a.kyv", 2, 3},
      {"lookup-a.kyv", 5, 6},
      {"lookup-a.kyv", 3, 0},
      {"lookup-a.kyv", -1, 0},
      {"lookup-a.kyv", -7, 0},
  };
  for (const Case& c : cases) {
    TRef<TIniFile> p = LookupProject(*c.Path ? FreshPath(c.Path) : "", 3, {1, 2, 3, 6});
    EXPECT_EQ(Found(p.Get(), c.Index), c.Want) << "path '" << c.Path << "' index " << c.Index;
  }
}

TEST(SlideLookupProbe, OrderGrowsToTheIndexAndIsSharedByPath) {
  const std::string path = FreshPath("shared-order.kyv");
  TRef<TIniFile> a = LookupProject(path, 3, {1, 2, 3, 6});
  EXPECT_EQ(Found(a.Get(), 0), 1);
  TRef<TSlideRandomList> order = FindSlideRandomList(a.Get());
  ASSERT_TRUE(order);
  EXPECT_EQ(order->OrderCount(), 3);
  EXPECT_EQ(Found(a.Get(), 5), 6);
  EXPECT_EQ(order->OrderCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(order->SlideNumberAt(i), i);

  // A later project of the same file shares the order but finds its own sections.
  TRef<TIniFile> b = LookupProject(path, 1, {1, 7});
  EXPECT_EQ(FindSlideRandomList(b.Get()).Get(), order.Get());
  EXPECT_EQ(Found(b.Get(), 6), 7);
  EXPECT_EQ(order->OrderCount(), 7);
  // The path compares exactly: another spelling is another order.
  TRef<TIniFile> c = LookupProject("z" + path.substr(1), 1, {1});
  EXPECT_NE(FindSlideRandomList(c.Get()).Get(), order.Get());
  TRef<TIniFile> none = LookupProject("", 2, {1});
  EXPECT_FALSE(FindSlideRandomList(none.Get()));
}

TEST(SlideLookupProbe, ExtremeIndexesGiveNilWithoutOverflow) {
  // The section number is index + 1: the largest index must not overflow into "Slide-..." or
  // grow an order of two thousand million pairs.
  for (const std::string& path : {std::string(), FreshPath("extreme.kyv")}) {
    TRef<TIniFile> p = LookupProject(path, 2, {1, 2});
    EXPECT_EQ(Found(p.Get(), INT32_MAX), 0) << "path " << path;
    EXPECT_EQ(Found(p.Get(), INT32_MAX - 1), 0) << "path " << path;
    EXPECT_EQ(Found(p.Get(), INT32_MIN), 0) << "path " << path;
  }
  TRef<TIniFile> far = LookupProject(FreshPath("far.kyv"), 2, {1, 100001});
  EXPECT_EQ(Found(far.Get(), 100000), 100001);
}

// Reads every key and section the look-up will read, so that the document's own lazily built
// indexes exist before any thread starts.
void Prewarm(const TIniFile* p, int sections) {
  TIniList::ReadString(p->FindSection(u"Main"), u"ProjectFilePath", u"");
  TIniList::ReadString(p->FindSection(u"Times"), u"opt_slidescount", u"");
  for (int i = 1; i <= sections; ++i) {
    const std::string name = "Slide" + std::to_string(i);
    p->FindSection(std::u16string(name.begin(), name.end()));
  }
}

TEST(SlideLookupProbe, FirstLookupsFromSeveralThreadsShareOneOrder) {
  const int threads = 4;
  for (int round = 0; round < 200; ++round) {
    TRef<TIniFile> p = LookupProject(FreshPath("first.kyv"), 2, {1, 2});
    Prewarm(p.Get(), 2);
    std::atomic<int> ready{0};
    std::vector<TSlideRandomList*> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        ready.fetch_add(1);
        for (int spin = 0; ready.load() < threads && spin < 100000000; ++spin) {
        }
        seen[t] = FindSlideRandomList(p.Get()).Get();
      });
    for (auto& w : workers) w.join();
    for (int t = 1; t < threads; ++t)
      ASSERT_EQ(seen[t], seen[0]) << "round " << round << ": two orders for one project file";
  }
}

TEST(SlideLookupProbe, ConcurrentGrowthKeepsTheIdentity) {
  const int n = 3000;
  std::vector<int> sections;
  for (int i = 1; i <= n; ++i) sections.push_back(i);
  TRef<TIniFile> p = LookupProject(FreshPath("threads.kyv"), 1, sections);
  Prewarm(p.Get(), n);
  // One thread makes the order first; the others then grow it at the same time.
  EXPECT_EQ(Found(p.Get(), 0), 1);
  auto worker = [&](int offset) {
    int bad = 0;
    for (int i = offset; i < n; i += 3) bad += Found(p.Get(), n - 1 - i) != n - i;
    return bad;
  };
  std::vector<std::future<int>> runs;
  for (int t = 0; t < 3; ++t) runs.push_back(std::async(std::launch::async, worker, t));
  for (auto& r : runs) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(r.get(), 0);
  }
  EXPECT_EQ(FindSlideRandomList(p.Get())->OrderCount(), n);
}

// The first look-ups of a freshly read project from several threads at once: the document's
// lazily built name index is built once, and every thread finds its section through the shared
// order. The slide look-up runs on the GUI thread and the slide loader's thread at once.
TEST(SlideLookupProbe, ColdDocumentLookupsFromSeveralThreads) {
  const int threads = 4, sections = 40;
  std::vector<int> all;
  for (int i = 1; i <= sections; ++i) all.push_back(i);
  for (int round = 0; round < 2000; ++round) {
    TRef<TIniFile> p = LookupProject(FreshPath("cold.kyv"), 1, all);
    std::atomic<int> ready{0};
    std::vector<int> bad(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        ready.fetch_add(1);
        for (int spin = 0; ready.load() < threads && spin < 100000000; ++spin) {
        }
        for (int i = t; i < sections; i += threads) bad[t] += Found(p.Get(), i) != i + 1;
      });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) ASSERT_EQ(bad[t], 0) << "round " << round;
    ASSERT_EQ(FindSlideRandomList(p.Get())->OrderCount(), sections) << "round " << round;
  }
}

TEST(SlideLookupProbe, ShuffleGivesAPermutationSortedByKey) {
  std::vector<TSlideIndexPair> one = {{42, 0}};
  ShuffleIndexes(one);
  EXPECT_EQ(one[0].Index, 42);
  EXPECT_GE(one[0].Key, 0);
  EXPECT_LE(one[0].Key, 999999);

  ShuffleIndexes(std::span<TSlideIndexPair>());

  for (int size : {2, 7, 500}) {
    std::vector<TSlideIndexPair> pairs(size);
    for (int i = 0; i < size; ++i) pairs[i].Index = i;
    ShuffleIndexes(pairs);
    std::vector<int> seen;
    for (int i = 0; i < size; ++i) {
      seen.push_back(pairs[i].Index);
      EXPECT_GE(pairs[i].Key, 0);
      EXPECT_LE(pairs[i].Key, 999999);
      if (i > 0) {
        EXPECT_LE(pairs[i - 1].Key, pairs[i].Key) << "size " << size << " at " << i;
      }
    }
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < size; ++i) EXPECT_EQ(seen[i], i) << "size " << size;
  }
}

TEST(SlideLookupProbe, TimingIsReadThroughItsInterface) {
  TRef<TTiming> t = MakeRef<TTiming>();
  ITiming* view = t->AsTiming();
  EXPECT_EQ(view->GetTime(), 0.0);
  t->Time = 12345.5;
  EXPECT_EQ(view->GetTime(), 12345.5);
  EXPECT_EQ(view->TimingObject(), t.Get());
}

// ---------------------------------------------------------------------------------------------
// Template property groups, style library, key:value look-up

TEST(TemplateLookupProbe, KeyValuePairs) {
  struct Case {
    const char16_t* Pairs;
    const char16_t* Key;
    const char16_t* Want;
  };
  const Case cases[] = {
      {u"a:1,B:2", u"b", u"2"},
      {u"a:1,B:2", u"c", u""},
      {u"a:1,B:2", u"A", u"1"},
      {u"a:1:x", u"a", u"1"},
      {u"a:1,a:2", u"a", u"1"},  // the first match wins
      {u"a,b:2", u"a", u""},     // a key without a value
      {u"x:,b:2", u"x", u""},
      {u",b:7", u"b", u"7"},  // an empty field is passed over
      {u"id:Speed,min:0", u"ID", u"Speed"},
      {u"\u00C4rger:9", u"\u00E4RGER", u"9"},  // Unicode case folding
      {u"", u"a", u""},
      {u"ab:1", u"a", u""},  // whole keys only
  };
  for (const Case& c : cases) {
    TCommaList pairs;
    pairs.SetUnicodeText(c.Pairs, ',');
    std::u16string value = u"stale";
    LookupKeyValue(value, pairs, c.Key);
    EXPECT_EQ(NarrowLookup(value), NarrowLookup(c.Want))
        << NarrowLookup(c.Pairs) << " / " << NarrowLookup(c.Key);
  }
}

TEST(TemplateLookupProbe, PropertyGroups) {
  struct Case {
    TPropertyTypes Type;
    std::vector<const char16_t*> Keys;
  };
  const Case cases[] = {
      {ptPan, {u"Position"}},
      {ptZoom, {u"ScaleX", u"ScaleY"}},
      {ptRotate, {u"Angle"}},
      {ptOpacity, {u"Opacity"}},
      {ptText, {u"Text"}},
      {ptFont,
       {u"TextColor", u"TextColorHover", u"TextColorClick", u"FontName", u"FontStyle",
        u"TextAlign"}},
      {ptShadow,
       {u"ShadowEnable", u"ShadowColor", u"ShadowOpacity", u"ShadowAngle", u"ShadowDistance",
        u"ShadowSize", u"ShadowSpreadIndex"}},
      {ptAutoKey, {}},
      {ptAutoImage, {u"ImageName"}},
      {ptOpenImage, {u"ImageName"}},
      {ptAutoMainImage, {u"Picture"}},
  };
  for (const Case& c : cases) {
    auto keys = PropertyGroupKeys(c.Type);
    ASSERT_EQ(keys.size(), c.Keys.size()) << c.Type;
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(NarrowLookup(keys[i]), NarrowLookup(c.Keys[i])) << c.Type << " " << i;
  }
  EXPECT_TRUE(PropertyGroupKeys(static_cast<TPropertyTypes>(11)).empty());
  EXPECT_TRUE(PropertyGroupKeys(static_cast<TPropertyTypes>(-1)).empty());
}

TEST(TemplateLookupProbe, StyleLibrarySearchesTheSecondDocumentFirst) {
  std::u16string text = u"stale";
  ReadStyleValue(nullptr, text, u"TextGlyphStyle", u"wave", StyleValueName);
  EXPECT_TRUE(text.empty());

  auto lib = MakeRef<TStyleLibrary>();
  text = u"stale";
  ReadStyleValue(lib.Get(), text, u"TextGlyphStyle", u"wave", StyleValueData);
  EXPECT_TRUE(text.empty()) << "a library without documents";

  lib->Documents[0] = ParseIniText(
      "[TextGlyphStyle]\n"
      "object wave:Style\n  name=Wave One\n  data=first-data\nend\n"
      "object bounce:Style\n  name=Bounce\n  data=bounce-data\nend\n");
  lib->Documents[1] = ParseIniText(
      "[TextGlyphStyle]\n"
      "object wave:Style\n  name=Wave Two\n  data=second-data\nend\n"
      "[Other]\n"
      "object bounce:Style\n  name=Elsewhere\nend\n");
  struct Case {
    const char16_t* Section;
    const char16_t* Style;
    std::int32_t What;
    const char* Want;
  };
  const Case cases[] = {
      {u"TextGlyphStyle", u"wave", StyleValueName, "Wave Two"},
      {u"TextGlyphStyle", u"wave", StyleValueData, "second-data"},
      {u"TextGlyphStyle", u"bounce", StyleValueName, "Bounce"},  // only in the first
      {u"TextGlyphStyle", u"bounce", StyleValueData, "bounce-data"},
      {u"TextGlyphStyle", u"none", StyleValueName, ""},
      {u"Missing", u"wave", StyleValueName, ""},
      {u"Other", u"bounce", StyleValueName, "Elsewhere"},
  };
  for (const Case& c : cases) {
    text = u"stale";
    ReadStyleValue(lib.Get(), text, c.Section, c.Style, c.What);
    EXPECT_EQ(NarrowLookup(text), c.Want)
        << NarrowLookup(c.Section) << "/" << NarrowLookup(c.Style) << "/" << c.What;
  }
  lib->Documents[1] = nullptr;
  ReadStyleValue(lib.Get(), text, u"TextGlyphStyle", u"wave", StyleValueName);
  EXPECT_EQ(NarrowLookup(text), "Wave One");
}

}  // namespace
}  // namespace kyv
