// A random source that answers a chosen fraction of each range: 0 gives the lowest value, 1 the
// highest. Not for concurrent use.
#pragma once

#include <cmath>

#include "platform/RandomSource.h"

namespace kessa::testing {

class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(double fraction) : fraction_(fraction) {}

  std::uint64_t uniform(std::uint64_t maximum) override {
    if (fraction_ >= 1) return maximum;
    return static_cast<std::uint64_t>(std::floor(fraction_ * static_cast<double>(maximum)));
  }

 private:
  double fraction_;
};

}  // namespace kessa::testing
