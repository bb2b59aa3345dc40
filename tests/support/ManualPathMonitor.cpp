/*
 * Monitors and their maker share one hub, which holds the last posted state, the started handlers
 * and the count of monitors made. Handlers run outside the hub's lock, so they may call back into
 * it.
 */
#include "tests/support/ManualPathMonitor.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kessa::testing {

struct ManualPathMonitor::Hub {
  mutable std::mutex mutex;
  int made = 0;
  int nextId = 0;
  // Empty until the first post, so a monitor started before then gets no immediate report.
  std::optional<bool> state;
  std::map<int, PathMonitor::Handler> handlers;
};

namespace {

class ManualMonitor final : public PathMonitor {
 public:
  explicit ManualMonitor(std::shared_ptr<ManualPathMonitor::Hub> hub) : hub_(std::move(hub)) {}
  ~ManualMonitor() override {
    std::lock_guard lock(hub_->mutex);
    if (id_) hub_->handlers.erase(id_);
  }

  void start(Handler handler) override {
    std::optional<bool> state;
    {
      // Adding the handler and reading the state under one lock means a concurrent post is either
      // seen here or finds the handler in the map.
      std::lock_guard lock(hub_->mutex);
      id_ = ++hub_->nextId;
      hub_->handlers.emplace(id_, handler);
      state = hub_->state;
    }
    if (state) handler(*state);
  }

 private:
  std::shared_ptr<ManualPathMonitor::Hub> hub_;
  int id_ = 0;
};

}  // namespace

ManualPathMonitor::ManualPathMonitor() : hub_(std::make_shared<Hub>()) {}

std::unique_ptr<PathMonitor> ManualPathMonitor::monitor() { return factory()(); }

PathMonitor::Factory ManualPathMonitor::factory() {
  // Capturing the hub instead of this keeps the factory usable after its maker is gone.
  return [hub = hub_] {
    {
      std::lock_guard lock(hub->mutex);
      ++hub->made;
    }
    return std::unique_ptr<PathMonitor>(std::make_unique<ManualMonitor>(hub));
  };
}

void ManualPathMonitor::post(bool satisfied) {
  std::vector<PathMonitor::Handler> handlers;
  {
    std::lock_guard lock(hub_->mutex);
    hub_->state = satisfied;
    for (const auto& [id, handler] : hub_->handlers) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler(satisfied);
}

int ManualPathMonitor::made() const {
  std::lock_guard lock(hub_->mutex);
  return hub_->made;
}

int ManualPathMonitor::running() const {
  std::lock_guard lock(hub_->mutex);
  return static_cast<int>(hub_->handlers.size());
}

}  // namespace kessa::testing
