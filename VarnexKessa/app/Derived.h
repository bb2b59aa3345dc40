// A fact computed from observed values: it computes its value at construction and again whenever
// one of its sources changes (or update() is called, for an input no observed value follows), and
// notifies its observers, as an Observed value does, only when the result differs. Views follow
// one such fact in place of each value it is made of. Main thread only, as its sources; the
// sources, and whatever `compute` reads, must outlive it. A source may be another Derived.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/app/Subscription.h"

namespace varnex {

template <class T>
class Derived {
 public:
  using Observer = typename Observed<T>::Observer;

  template <class... Sources>
  explicit Derived(std::function<T()> compute, Sources&... sources)
      : compute_(std::move(compute)), value_(compute_()) {
    (subscriptions_.push_back(sources.subscribe([this](const auto&) { update(); })), ...);
  }
  Derived(const Derived&) = delete;
  Derived& operator=(const Derived&) = delete;

  const T& get() const { return value_.get(); }

  // Calls `observer` at every change of the result from now on, until the subscription ends.
  [[nodiscard]] Subscription subscribe(Observer observer) {
    return value_.subscribe(std::move(observer));
  }

  // Computes the value again.
  void update() { value_.set(compute_()); }

 private:
  std::function<T()> compute_;
  Observed<T> value_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
