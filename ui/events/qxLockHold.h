// Holds one of the framework's re-entrant locks (Enter/Leave) for a scope.
#pragma once

namespace kyv {

template <class TLock>
class TLockHold {
 public:
  explicit TLockHold(TLock& lock) : FLock(lock) { FLock.Enter(); }
  ~TLockHold() { FLock.Leave(); }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TLock& FLock;
};

}  // namespace kyv
