// How much of one request body has gone out: sent never above total, neither below 0.
// Immutable value.
#pragma once

#include <cstdint>
#include <functional>

namespace kessa {

struct UploadBodyProgress {
  std::int64_t sent = 0;
  std::int64_t total = 0;
};

// A caller's observer of a request body going out; called on the thread that runs the request.
using UploadObserver = std::function<void(const UploadBodyProgress&)>;

}  // namespace kessa
