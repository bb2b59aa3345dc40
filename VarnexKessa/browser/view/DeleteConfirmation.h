// The one question every delete of the browser asks first (the keys, the trash button, the
// menu's "Delete"): window-modal on the browser's window, "Delete “name”?" or "Delete n items?",
// with "Cancel" as the default and "Delete" in the danger colour. Deleting cannot be undone and
// the drive's journal uploads the removal, so nothing is removed without it. Main thread only.
#pragma once

#include <QMessageBox>
#include <functional>
#include <string>
#include <vector>

namespace varnex {

class DeleteConfirmation {
 public:
  // Shows the question for `names` (at least one) over `window` and returns at once; `confirmed`
  // runs only when "Delete" is chosen. The box deletes itself when closed.
  static QMessageBox* ask(QWidget& window, const std::vector<std::string>& names,
                          std::function<void()> confirmed);
};

}  // namespace varnex
