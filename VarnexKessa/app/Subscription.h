// A registration with an observed value that ends when the object goes (or on reset()). One
// owner; movable. Belongs to the main thread, as the value it observes does: ending it elsewhere
// is caught in a build with assertions (MainExecutor::expectMainThread).
#pragma once

#include <functional>
#include <utility>

#include "VarnexKessa/app/MainExecutor.h"

namespace varnex {

class Subscription {
 public:
  Subscription() = default;
  // `end` runs once, when the subscription ends.
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      end_ = std::exchange(other.end_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto end = std::exchange(end_, {})) {
      MainExecutor::expectMainThread("Subscription::reset");
      end();
    }
  }

 private:
  std::function<void()> end_;
};

}  // namespace varnex
