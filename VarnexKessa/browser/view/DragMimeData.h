// The data of a drag out of the browser: it offers "text/uri-list" alone and works out the
// items' file URLs only when a receiver asks, again at every ask, in display order. The ask
// comes synchronously on the GUI thread, so each item's resolve runs through `wait`, which must
// run the task to its end: at once when the drive is mounted, else (in the app) in a nested
// event loop that takes no user input, bounded by the model's own 100 waits of 0.2 s. A failed
// item fails the ask (no data); its text is in the model's error already. Receivers get URLs
// only: there is no file handed over to be opened in place. Main thread only.
#pragma once

#include <QMimeData>
#include <functional>
#include <vector>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/browser/BrowserDragItem.h"

namespace varnex {

class DragMimeData : public QMimeData {
 public:
  static constexpr const char* kUriList = "text/uri-list";
  // Starts `task` and returns once it has ended.
  using Wait = std::function<void(MainTask& task)>;

  DragMimeData(std::vector<BrowserDragItem> items, Wait wait);

  QStringList formats() const override;
  bool hasFormat(const QString& type) const override;
  const std::vector<BrowserDragItem>& items() const { return items_; }
  int asks() const { return asks_; }

  // The nested, input-blocking wait of the app, on `executor` and `workers`.
  static Wait nestedLoop(MainExecutor& executor, kessa::TaskGroup& workers);

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override;

 private:
  const std::vector<BrowserDragItem> items_;
  const Wait wait_;
  mutable int asks_ = 0;
};

}  // namespace varnex
