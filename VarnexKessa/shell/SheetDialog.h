// A sheet over a window: a window-modal dialog holding `content` edge to edge, deleted once it is
// closed, after `finished` ran. Main thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace varnex {

struct SheetDialog {
  // Opens the sheet over `window` and returns it (owned by `window`).
  static QDialog* open(QWidget* window, std::unique_ptr<QWidget> content,
                       std::function<void()> finished);
};

}  // namespace varnex
