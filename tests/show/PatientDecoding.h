// Frame requests that wait as long as a decoder needs, for the tests that check which frame a
// drawing takes after a waiting request, not how long it waits: on a loaded machine a decoder
// may take longer than the player's bound.
#pragma once

#include <cstdint>

#include "show/pipeline/KyvVideoExtractor.h"

namespace kyv {

class TPatientDecoding {
 public:
  TPatientDecoding() : FBefore(TKyvVideoExtractor::WaitBoundMs.exchange(60000)) {}
  ~TPatientDecoding() { TKyvVideoExtractor::WaitBoundMs = FBefore; }
  TPatientDecoding(const TPatientDecoding&) = delete;
  TPatientDecoding& operator=(const TPatientDecoding&) = delete;

 private:
  std::uint32_t FBefore;
};

}  // namespace kyv
