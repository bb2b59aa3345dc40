/*
 * Keeps a queue of faults per route, from which take() copies the front one.
 */
#include "tests/service/FaultPlan.h"

namespace kessa::testing {

void FaultPlan::add(const std::string& route, Fault fault) {
  MutexLock lock(mutex_);
  waiting_[route].push_back(std::move(fault));
}

std::optional<Fault> FaultPlan::take(const std::string& route) {
  MutexLock lock(mutex_);
  auto found = waiting_.find(route);
  if (found == waiting_.end() || found->second.empty()) return std::nullopt;
  Fault& next = found->second.front();
  Fault taken = next;
  // With times 2 the first take leaves 1 and the second removes the fault; kEveryTime is never
  // counted down, so faults queued behind it wait until clear().
  if (next.times != Fault::kEveryTime && --next.times <= 0) found->second.pop_front();
  return taken;
}

void FaultPlan::clear() {
  MutexLock lock(mutex_);
  waiting_.clear();
}

}  // namespace kessa::testing
