// Uniform random integers: the seam through which jitter and random choices are drawn, so tests
// can fix them. The system source is safe for concurrent use.
#pragma once

#include <cstdint>

namespace kessa {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A value drawn uniformly from 0 ... `maximum`, both ends included.
  virtual std::uint64_t uniform(std::uint64_t maximum) = 0;

  // The kernel's secure source.
  static RandomSource& system();
};

}  // namespace kessa
