// The play time of one open show, shared between the thread that advances it and the threads
// that read it.
#pragma once

#include <atomic>

#include "core/base/SysObj.h"

namespace kyv {

// What readers of the play time see. The time's lifetime is that of the object behind it:
// holders keep TimingObject() referenced.
class ITiming {
 public:
  // Milliseconds from the start of the show.
  virtual double GetTime() const = 0;
  virtual TRefObject* TimingObject() = 0;

 protected:
  ~ITiming() = default;
};

class TTiming : public TRefObject, public ITiming {
 public:
  double GetTime() const override { return Time.load(std::memory_order_relaxed); }
  TRefObject* TimingObject() override { return this; }
  ITiming* AsTiming() { return this; }

  // One writer and many readers without a lock: a reader sees either the old or the new time,
  // never a torn value.
  std::atomic<double> Time{0.0};
};

}  // namespace kyv
