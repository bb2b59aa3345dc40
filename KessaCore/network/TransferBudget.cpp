/*
 * Paces the transfers of one process in memory, with one next start moment per direction under a
 * shared lock. wait() reserves the caller's window under the lock, then sleeps outside it until
 * the window begins.
 */
#include "KessaCore/network/TransferBudget.h"

#include "platform/Cancelled.h"

namespace kessa {

TransferBudget::TransferBudget(const Clock& clock)
    : clock_(clock), downloadNext_(clock.monotonicSeconds()), uploadNext_(downloadNext_) {}

TransferBudget& TransferBudget::shared() {
  static TransferBudget* budget = new TransferBudget();  // requests may outlive statics
  return *budget;
}

void TransferBudget::wait(std::int64_t bytes, bool upload, NetworkPolicy policy,
                          std::stop_token token) {
  Cancelled::check(token);
  if (bytes < 1) return;
  double now = 0;
  double start = 0;
  {
    MutexLock lock(mutex_);
    now = clock_.monotonicSeconds();
    double& next = upload ? uploadNext_ : downloadNext_;
    if (policy == NetworkPolicy::balanced) {
      // Drops the backlog of this direction, so a later low-impact caller starts at once.
      next = now;
      return;
    }
    const double rate = NetworkPolicy::lowImpactRate(upload);
    // Example: at 10 s two downloads of 524,288 bytes arrive. The first starts at 10 and moves the
    // moment to 10.5; the second sleeps 0.5 s and moves it to 11.
    start = next >= now ? next : now;
    // Reserved before sleeping, so concurrent callers line up one behind the other.
    next = start + static_cast<double>(bytes) / rate;
  }
  if (start > now) clock_.sleepFor(start - now, token);
  Cancelled::check(token);
}

}  // namespace kessa
