// Which project section holds the slide of an index: slides are numbered from 1 in the project
// ("Slide1", "Slide2", ...) and from 0 by the engine, and one slide order is shared by every
// user of the same project file. Also the shuffle by random keys that play lists use.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TIniFile;
class TIniSection;

struct TSlideIndexPair {
  std::int32_t Index = 0;  // zero-based slide number
  std::int32_t Key = 0;    // sort key of a shuffle; unused for slides
};

// Orders longer than this are not stored: past it an index maps to itself, which is what the
// stored order would have held (new entries are always the identity).
inline constexpr std::int32_t MaxStoredSlideOrder = 65536;

// The slide order of one project. In the player it is the identity.
class TSlideRandomList : public TRefObject {
 public:
  // "opt_slidescount" of the project's "Times" (default 0) pairs, each with its own position.
  // A project without "Main" gets an empty order.
  explicit TSlideRandomList(const TIniFile* project);

  // The zero-based slide number at the index, growing the order when the index lies beyond
  // it; -1 for a negative index.
  std::int32_t SlideNumberAt(std::int32_t index);
  std::int32_t OrderCount();

 private:
  // Guards the order. Every read takes it too: a read must not meet a growth that moves the
  // entries.
  std::mutex FLock;
  std::vector<TSlideIndexPair> FOrder;
};

// The project's section of the slide at index ("Slide" + its number), nil when there is none
// or the index is negative. A project with a "ProjectFilePath" in "Main" shares its order with
// every project of the same path; without one the index maps to itself. A nil project is an
// assertion failure.
TIniSection* GetSlideItem(const TIniFile* project, std::int32_t index);

// The order shared under the project's "ProjectFilePath" (made on first use); nil without a
// path.
TRef<TSlideRandomList> FindSlideRandomList(const TIniFile* project);

// Gives the pairs a random order: every pair gets a key 0 … 999999 (the generator reseeded
// from the tick count), then the pairs are sorted by key.
void ShuffleIndexes(std::span<TSlideIndexPair> pairs);

}  // namespace kyv
