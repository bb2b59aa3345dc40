// Carries the progress reports of a transfer from the threads that make them to the main thread:
// each report is kept atomically (the keep of a file only ever raises its count; a refresh takes
// each report as it comes), and at most one update per main-loop turn is posted, which reads the
// latest values. Safe for concurrent use; apply runs on the main executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "KessaCore/transfers/FileExportProgress.h"
#include "VarnexKessa/app/MainExecutor.h"

namespace varnex {

class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
 public:
  using Apply = std::function<void(const kessa::FileExportProgress&)>;

  // `apply` runs on `executor` with the latest values; `monotonic` keeps the largest completed
  // count reported. The executor must outlive the relay's posted jobs.
  static std::shared_ptr<ProgressRelay> make(MainExecutor& executor, bool monotonic, Apply apply) {
    return std::shared_ptr<ProgressRelay>(new ProgressRelay(executor, monotonic, std::move(apply)));
  }

  // The observer to hand the transfer.
  kessa::FileExportObserver observer() {
    return [relay = shared_from_this()](const kessa::FileExportProgress& progress) {
      relay->report(progress);
    };
  }

 private:
  ProgressRelay(MainExecutor& executor, bool monotonic, Apply apply)
      : executor_(executor), monotonic_(monotonic), apply_(std::move(apply)) {}

  void report(const kessa::FileExportProgress& progress) {
    if (monotonic_) {
      std::int64_t seen = completed_.load();
      while (progress.completed > seen &&
             !completed_.compare_exchange_weak(seen, progress.completed)) {
      }
    } else {
      completed_.store(progress.completed);
    }
    total_.store(progress.total);
    if (posted_.exchange(true)) return;
    executor_.post([relay = shared_from_this()] {
      relay->posted_.store(false);
      relay->apply_({relay->completed_.load(), relay->total_.load()});
    });
  }

  MainExecutor& executor_;
  const bool monotonic_;
  const Apply apply_;
  std::atomic<std::int64_t> completed_ = 0;
  std::atomic<std::int64_t> total_ = 0;
  std::atomic<bool> posted_ = false;
};

}  // namespace varnex
