// Memory-pressure notices posted by hand: hands out sources for the objects under test and
// delivers each posted level to them on the posting thread. Safe for concurrent use.
#pragma once

#include <memory>

#include "platform/MemoryPressureSource.h"

namespace kessa::testing {

class ManualMemoryPressure {
 public:
  ManualMemoryPressure();

  // A new source that receives every later post() while it lives.
  std::unique_ptr<MemoryPressureSource> source();
  // Delivers `level` to every started source still alive, on this thread.
  void post(MemoryPressureSource::Level level);

  struct Hub;  // the handlers of the live sources

 private:
  std::shared_ptr<Hub> hub_;
};

}  // namespace kessa::testing
