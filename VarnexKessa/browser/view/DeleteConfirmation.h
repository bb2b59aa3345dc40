// The one question every delete of the browser asks first (the keys, the trash button, the
// menu's "Delete"): the app's alert (AlertSheet) over the browser's window, "Delete “name”?" or
// "Delete n items?" with what it removes (the folder sentence only when a folder is among the
// items), "Cancel" (the default, also Escape) and "Delete". Deleting cannot be undone and the
// drive's journal uploads the removal, so nothing is removed without it. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/shell/AlertSheet.h"

namespace varnex {

class DeleteConfirmation : public AlertSheet {
  Q_OBJECT

 public:
  // Opens the question for `entries` (at least one) over `window` and returns it at once;
  // `confirmed` runs only when "Delete" is chosen. The sheet deletes itself once closed.
  static DeleteConfirmation* ask(QWidget& window, const std::vector<kessa::FileEntry>& entries,
                                 std::function<void()> confirmed);
  // The sheet for `entries` over `window`, not yet open.
  DeleteConfirmation(QWidget& window, const std::vector<kessa::FileEntry>& entries);

  QString question() const { return message(); }
  QString detail() const { return information(); }
  FlatButton& cancelButton() const { return *buttons()[0]; }
  FlatButton& deleteButton() const { return *buttons()[1]; }
};

}  // namespace varnex
