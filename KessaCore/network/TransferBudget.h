// Paces the content bytes of one process under the low-impact policy: 1 MiB/s for downloads and
// 256 KiB/s for uploads, each direction on its own. A request's bytes delay the next request of
// its direction, not itself, so the first request after a quiet spell starts at once. Used only
// by connections without a cross-process budget.
//
// Safe for concurrent use: one lock guards the two instants and is released before sleeping.
#pragma once

#include <cstdint>
#include <stop_token>

#include "KessaCore/network/NetworkPolicy.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace kessa {

class TransferBudget {
 public:
  // `clock` must outlive the budget; its monotonic seconds and sleeps are used.
  explicit TransferBudget(const Clock& clock = Clock::system());
  TransferBudget(const TransferBudget&) = delete;
  TransferBudget& operator=(const TransferBudget&) = delete;

  // The budget of this process, made on first use and never destroyed.
  static TransferBudget& shared();

  // Returns when the caller may start moving `bytes` bytes in its direction under `policy`;
  // at once for fewer than 1 byte (nothing changes) and under balanced (the direction's backlog
  // is dropped). Throws Cancelled when `token` asks to stop, before or during the wait; a window
  // reserved before the stop is not given back.
  void wait(std::int64_t bytes, bool upload, NetworkPolicy policy, std::stop_token token)
      EXCLUDES(mutex_);

 private:
  // Constant after construction.
  const Clock& clock_;

  Mutex mutex_;
  // Monotonic seconds from which the next bytes of each direction may begin.
  double downloadNext_ GUARDED_BY(mutex_);
  double uploadNext_ GUARDED_BY(mutex_);
};

}  // namespace kessa
