// Icons as the player takes them from any resource source: the first icon groups, each read and
// asked for its best image at the sizes the player draws icons at.
#pragma once

#include <algorithm>

#include "fuzz/FuzzTarget.h"
#include "image/icons/qxResUtils.h"
#include "image/store/qxImage.h"

namespace kyv::fuzz {

inline void ReadIconGroups(TResSource* source) {
  constexpr std::int32_t MaxGroups = 4;
  TRef<TResList> names = source->GetNames(ResTypeIconGroup, MaxGroups);
  if (!names) return;
  const std::size_t count = std::min<std::size_t>(names->Names.size(), MaxGroups);
  for (std::size_t i = 0; i < count; ++i) {
    if (names->Names[i].empty()) continue;
    Read(
        [&] {
          auto group = MakeRef<TResIconGroup>(source, false);
          if (!group->Load(names->Names[i])) return;
          group->GetBestImage(32, 32);
          group->GetBestImage(256, 256);
        },
        DecoderAssertions);
  }
}

}  // namespace kyv::fuzz
