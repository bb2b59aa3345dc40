// The one question every delete of the browser asks first (the keys, the trash button, the
// menu's "Delete"): a window-modal sheet of the app's own look over the browser's window, 420
// wide on the panel colour, "Delete “name”?" or "Delete n items?" with what it removes (the
// folder sentence only when a folder is among the items), "Cancel" (the default, also Escape)
// and "Delete". Deleting cannot be undone and the drive's journal uploads the removal, so nothing
// is removed without it. Main thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "KessaCore/records/FileEntry.h"

class QLabel;

namespace varnex {

class FlatButton;

class DeleteConfirmation : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;

  // Opens the question for `entries` (at least one) over `window` and returns it at once;
  // `confirmed` runs only when "Delete" is chosen. The sheet deletes itself once closed.
  static DeleteConfirmation* ask(QWidget& window, const std::vector<kessa::FileEntry>& entries,
                                 std::function<void()> confirmed);
  // The sheet for `entries` over `window`, not yet open.
  DeleteConfirmation(QWidget& window, const std::vector<kessa::FileEntry>& entries);

  QString question() const;
  QString detail() const;
  FlatButton& cancelButton() const { return *cancel_; }
  FlatButton& deleteButton() const { return *delete_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* question_;
  QLabel* detail_;
  FlatButton* cancel_;
  FlatButton* delete_;
};

}  // namespace varnex
