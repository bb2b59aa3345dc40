#include "VarnexKessa/shell/QtMainExecutor.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace varnex {

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Job job) {
  QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(double seconds, Job job) {
  const int milliseconds = static_cast<int>(std::clamp(std::ceil(seconds * 1000), 0.0, 2e9));
  QObject* context = context_.get();
  // The timer must start on the main thread; the job then runs in order with the others due.
  post([context, milliseconds, job = std::move(job)]() mutable {
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(job));
  });
}

}  // namespace varnex
