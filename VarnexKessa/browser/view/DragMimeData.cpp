/*
 * Turns dragged browser items into file URLs at the moment a drop target reads the data.
 * retrieveData resolves the items one after another and hands each task to the wait function;
 * nestedLoop supplies one that spins an event loop until a watcher coroutine sees the task end.
 */
#include "VarnexKessa/browser/view/DragMimeData.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

namespace {

// Ends `loop` once `task` has ended.
MainTask quitting(const MainTask& task, QEventLoop& loop) {
  auto ended = awaitEnd(task);
  co_await ended;
  loop.quit();
}

}  // namespace

DragMimeData::DragMimeData(std::vector<BrowserDragItem> items, Wait wait)
    : items_(std::move(items)), wait_(std::move(wait)) {}

QStringList DragMimeData::formats() const { return {kUriList}; }

bool DragMimeData::hasFormat(const QString& type) const { return type == kUriList; }

QVariant DragMimeData::retrieveData(const QString& type, QMetaType) const {
  if (type != kUriList || items_.empty()) return {};
  ++asks_;
  QVariantList urls;
  for (const BrowserDragItem& item : items_) {
    std::filesystem::path local;
    MainTask resolving = item.resolveURL(local);
    wait_(resolving);
    // One unresolved item empties the whole answer, so a receiver gets a URL for every item or
    // none.
    if (!resolving.done() || resolving.failure()) return {};
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(local.string())));
  }
  return urls;
}

DragMimeData::Wait DragMimeData::nestedLoop(MainExecutor& executor, kessa::TaskGroup& workers) {
  return [&executor, &workers](MainTask& task) {
    task.start(executor, workers);
    if (task.done()) return;
    QEventLoop loop;
    MainTask watcher = quitting(task, loop);
    watcher.start(executor, workers);
    // The model gives up after its 100 waits; this only keeps a lost wake-up from hanging.
    QTimer::singleShot(
        static_cast<int>((KessaModel::kDragSleeps * KessaModel::kDragSleepSeconds + 5) * 1000),
        &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The timer alone can end the loop, so a task still running here is cancelled rather than left
    // behind.
    if (!task.done()) task.cancel();
  };
}

}  // namespace varnex
