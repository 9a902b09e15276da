// Frame requests and slides that wait as long as a decoder needs, for the tests that check which
// frame a drawing takes after a waiting request or once its slide is ready, not how long they
// wait: on a loaded machine a decoder may take longer than the player's bounds.
#pragma once

#include <cstdint>

#include "show/pipeline/KyvVideoExtractor.h"

namespace kyv {

class TPatientDecoding {
 public:
  TPatientDecoding()
      : FWaitBefore(TKyvVideoExtractor::WaitBoundMs.exchange(60000)),
        FReadyBefore(TKyvVideoExtractor::ReadyBoundMs.exchange(60000)) {}
  ~TPatientDecoding() {
    TKyvVideoExtractor::WaitBoundMs = FWaitBefore;
    TKyvVideoExtractor::ReadyBoundMs = FReadyBefore;
  }
  TPatientDecoding(const TPatientDecoding&) = delete;
  TPatientDecoding& operator=(const TPatientDecoding&) = delete;

 private:
  std::uint32_t FWaitBefore, FReadyBefore;
};

}  // namespace kyv
