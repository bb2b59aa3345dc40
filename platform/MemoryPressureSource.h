// Where the system's memory-pressure notices come from: the kernel's stall information on Linux,
// a hand-driven source in tests. A source is started once and delivers notices until it is
// destroyed; destruction waits for a notice being delivered, unless it happens on the delivering
// thread itself.
#pragma once

#include <functional>
#include <memory>

namespace kessa {

class MemoryPressureSource {
 public:
  enum class Level { normal, warning, critical };
  using Handler = std::function<void(Level)>;

  virtual ~MemoryPressureSource() = default;

  // Starts delivering notices to `handler`, on a thread of the source's own. REQUIRES: called
  // at most once. Never throws; a source that cannot watch anything delivers nothing.
  virtual void start(Handler handler) = 0;

  // The source of this machine: a watcher of /proc/pressure/memory, silent where that is missing.
  static std::unique_ptr<MemoryPressureSource> system();
};

}  // namespace kessa
