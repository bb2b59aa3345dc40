/*
 * The poster and its sources share one hub through shared_ptr, so a source can outlive the poster.
 * Starting a source files its handler under a new id, and destroying the source removes it.
 */
#include "tests/support/ManualMemoryPressure.h"

#include <map>
#include <mutex>
#include <vector>

namespace kessa::testing {

struct ManualMemoryPressure::Hub {
  std::mutex mutex;
  int nextId = 0;
  std::map<int, MemoryPressureSource::Handler> handlers;
};

namespace {

class ManualSource final : public MemoryPressureSource {
 public:
  explicit ManualSource(std::shared_ptr<ManualMemoryPressure::Hub> hub) : hub_(std::move(hub)) {}
  ~ManualSource() override {
    std::lock_guard lock(hub_->mutex);
    // Ids begin at 1, so 0 marks a source that was not started and has nothing to remove.
    if (id_) hub_->handlers.erase(id_);
  }

  void start(Handler handler) override {
    std::lock_guard lock(hub_->mutex);
    id_ = ++hub_->nextId;
    hub_->handlers.emplace(id_, std::move(handler));
  }

 private:
  std::shared_ptr<ManualMemoryPressure::Hub> hub_;
  int id_ = 0;
};

}  // namespace

ManualMemoryPressure::ManualMemoryPressure() : hub_(std::make_shared<Hub>()) {}

std::unique_ptr<MemoryPressureSource> ManualMemoryPressure::source() {
  return std::make_unique<ManualSource>(hub_);
}

void ManualMemoryPressure::post(MemoryPressureSource::Level level) {
  std::vector<MemoryPressureSource::Handler> handlers;
  {
    // Calling the copies after the lock is released lets a handler start or destroy a source
    // without deadlock.
    std::lock_guard lock(hub_->mutex);
    for (const auto& [id, handler] : hub_->handlers) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler(level);
}

}  // namespace kessa::testing
