#include "show/source/qxKyvSlideRandom.h"

#include <map>
#include <string>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"

namespace kyv {

namespace {

// The orders of every project seen so far, by "ProjectFilePath" (exact comparison). Entries are
// never removed: a project's order lives until the program ends.
struct TSlideOrders {
  std::mutex Lock;
  std::map<std::u16string, TRef<TSlideRandomList>> Lists;
};

TSlideOrders& SlideOrders() {
  static TSlideOrders* orders = new TSlideOrders();  // never freed: lookups may come at exit
  return *orders;
}

std::u16string ProjectFilePath(const TIniFile* project) {
  return TIniList::ReadString(project->FindSection(u"Main"), u"ProjectFilePath", u"");
}

}  // namespace

TSlideRandomList::TSlideRandomList(const TIniFile* project) {
  if (!project || !project->FindSection(u"Main")) return;
  const std::int32_t count =
      ClampInt(project->ReadInteger(u"Times", u"opt_slidescount", 0), 0, MaxStoredSlideOrder);
  FOrder.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) FOrder[static_cast<std::size_t>(i)].Index = i;
}

std::int32_t TSlideRandomList::SlideNumberAt(std::int32_t index) {
  if (index < 0) return -1;
  std::lock_guard<std::mutex> hold(FLock);
  if (static_cast<std::size_t>(index) >= FOrder.size()) {
    if (index >= MaxStoredSlideOrder) return index;
    const std::size_t from = FOrder.size();
    FOrder.resize(static_cast<std::size_t>(index) + 1);
    for (std::size_t i = from; i < FOrder.size(); ++i)
      FOrder[i].Index = static_cast<std::int32_t>(i);
  }
  return FOrder[static_cast<std::size_t>(index)].Index;
}

std::int32_t TSlideRandomList::OrderCount() {
  std::lock_guard<std::mutex> hold(FLock);
  return static_cast<std::int32_t>(FOrder.size());
}

TRef<TSlideRandomList> FindSlideRandomList(const TIniFile* project) {
  KYV_ASSERT(project, "GetSlideItem needs a project");
  const std::u16string path = ProjectFilePath(project);
  if (path.empty()) return nullptr;
  TSlideOrders& orders = SlideOrders();
  std::lock_guard<std::mutex> hold(orders.Lock);
  TRef<TSlideRandomList>& list = orders.Lists[path];
  if (!list) list = MakeRef<TSlideRandomList>(project);
  return list;
}

TIniSection* GetSlideItem(const TIniFile* project, std::int32_t index) {
  KYV_ASSERT(project, "GetSlideItem needs a project");
  if (index < 0) return nullptr;
  std::int64_t number = std::int64_t{index} + 1;
  if (TRef<TSlideRandomList> list = FindSlideRandomList(project))
    number = std::int64_t{list->SlideNumberAt(index)} + 1;
  if (number < 1) return nullptr;
  std::u16string name = u"Slide";
  for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
  return project->FindSection(name);
}

void ShuffleIndexes(std::span<TSlideIndexPair> pairs) {
  Randomize();
  for (TSlideIndexPair& pair : pairs) pair.Key = Random(1000000);
  // A selection sort from the back; on equal keys the first pair is taken before the others,
  // and among those the one at the highest position. Stored play lists were ordered so.
  for (std::size_t c = pairs.size(); c >= 2; --c) {
    std::size_t best = 0;
    for (std::size_t p = c - 1; p >= 1; --p)
      if (pairs[p].Key > pairs[best].Key) best = p;
    if (best != c - 1) std::swap(pairs[best], pairs[c - 1]);
  }
}

}  // namespace kyv
