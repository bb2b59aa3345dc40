// The steady-clock time a number of seconds from now: the deadlines of decoders and helpers and
// the slices in which the range sources wait. Stateless.
#pragma once

#include <chrono>

namespace varnex {

inline std::chrono::steady_clock::time_point steadyIn(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

}  // namespace varnex
