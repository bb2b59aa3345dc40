// Memory-pressure notices from the kernel's pressure stall information: a trigger on
// /proc/pressure/memory, watched by a thread of its own. A stall event means warning; a quiet
// spell after it means normal again. Where the file is missing or refuses the trigger, nothing
// is delivered. One owner; start() and destruction are not concurrent with each other.
#pragma once

#include <filesystem>

#include "platform/MemoryPressureSource.h"
#include "platform/WatcherThread.h"

namespace kessa {

class PsiMemoryPressureSource final : public MemoryPressureSource {
 public:
  // Tasks stalled on memory for 150 ms within a 2 s window raise an event; 2 s is the smallest
  // window the kernel grants to unprivileged processes.
  static constexpr const char* kTrigger = "some 150000 2000000";
  static constexpr double kQuietSeconds = 10;

  explicit PsiMemoryPressureSource(std::filesystem::path path = "/proc/pressure/memory",
                                   double quietSeconds = kQuietSeconds);
  // Stops the watcher and waits for it, unless called on the watcher's own thread (from inside
  // the handler), where the watcher is left to end by itself (WatcherThread).
  ~PsiMemoryPressureSource() override = default;
  PsiMemoryPressureSource(const PsiMemoryPressureSource&) = delete;
  PsiMemoryPressureSource& operator=(const PsiMemoryPressureSource&) = delete;

  void start(Handler handler) override;

  // True once start() has set a trigger and a watcher runs.
  bool watching() const { return watcher_.running(); }

 private:
  struct Watch;

  // Constant after construction.
  const std::filesystem::path path_;
  const double quietSeconds_;

  WatcherThread watcher_;
};

}  // namespace kessa
