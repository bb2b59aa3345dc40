// A value of the model that views follow: set() stores it and, when it changed, calls every
// observer with the new value, in the order they subscribed. Main thread only: set() and
// subscribe() check it in a build with assertions (MainExecutor::expectMainThread). The value must
// outlive its subscriptions; an observer may end its own or another subscription, or subscribe
// another, while it is called (those changes take effect from the next change).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/Subscription.h"

namespace varnex {

template <class T>
class Observed {
 public:
  using Observer = std::function<void(const T&)>;

  Observed() = default;
  explicit Observed(T value) : value_(std::move(value)) {}
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

  const T& get() const { return value_; }

  // Stores `value`; calls the observers only when it differs from the value held.
  void set(T value) {
    MainExecutor::expectMainThread("Observed::set");
    if (value == value_) return;
    value_ = std::move(value);
    // A copy: observers may subscribe or unsubscribe meanwhile.
    const auto observers = *observers_;
    for (const auto& [id, observer] : observers) {
      if (observers_->contains(id)) observer(value_);
    }
  }

  // Calls `observer` at every change from now on, until the subscription ends.
  [[nodiscard]] Subscription subscribe(Observer observer) {
    MainExecutor::expectMainThread("Observed::subscribe");
    const std::uint64_t id = next_++;
    observers_->emplace(id, std::move(observer));
    std::weak_ptr<std::map<std::uint64_t, Observer>> list = observers_;
    return Subscription([list, id] {
      if (auto observers = list.lock()) observers->erase(id);
    });
  }

 private:
  T value_{};
  std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ =
      std::make_shared<std::map<std::uint64_t, Observer>>();
  std::uint64_t next_ = 0;
};

}  // namespace varnex
