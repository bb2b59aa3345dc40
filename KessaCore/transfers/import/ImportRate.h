// The upload rate of one run of uploading of a job, measured from the system uptime at which
// that run began. Immutable value.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kessa {

struct ImportRate {
  double started = 0;             // system uptime in seconds
  std::int64_t initialBytes = 0;  // the job's bytes at that moment

  // Bytes per second gained since `started`, over at least a tenth of a second.
  std::int64_t value(std::int64_t bytes, double now) const {
    const auto gained = static_cast<double>(std::max<std::int64_t>(bytes - initialBytes, 0));
    return static_cast<std::int64_t>(gained / std::max(now - started, 0.1));
  }
};

}  // namespace kessa
