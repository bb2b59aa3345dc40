// The app's main executor on the Qt event loop: jobs run on the thread of the QApplication, in
// the order posted; delayed ones on Qt timers, which count on the monotonic clock. post() and
// postAfter() are safe to call from any thread. Jobs still queued when the executor goes are
// dropped without running.
#pragma once

#include <QObject>
#include <memory>

#include "VarnexKessa/app/MainExecutor.h"

namespace varnex {

class QtMainExecutor final : public MainExecutor {
 public:
  // Make it on the main thread, after the QApplication.
  QtMainExecutor();
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(Job job) override;
  void postAfter(double seconds, Job job) override;
  const kessa::Clock& clock() const override { return kessa::Clock::system(); }

 private:
  // Jobs are queued to this object: they go with it.
  std::unique_ptr<QObject> context_;
};

}  // namespace varnex
