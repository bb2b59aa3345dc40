// The move sheet: a window-modal dialog 440 wide over the browser's window: the title (Inter 18
// semibold), the location row (the parent button, the location kept to its end when too long, a
// spinner while listing), the folder list (a QListView 250 high over the sheet's folders, each
// row a folder symbol, the name and a chevron, or "No subfolders"), the error row with "Retry",
// and "Cancel" / "Move here" ("Moving…" while the move runs). Return moves only while "Move here"
// is enabled; Escape closes only while "Cancel" is. Applies the presenter, which must outlive
// it. Main thread only.
#pragma once

#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/MoveSheetPresenter.h"
#include "VarnexKessa/shell/SheetDialog.h"

class QLabel;
class QListView;
class QStandardItemModel;

namespace varnex {

class BusySpinner;
class FlatButton;
class IconButton;

class MoveSheetView : public SheetDialog {
 public:
  static constexpr int kWidth = 440;
  static constexpr int kListHeight = 250;

  MoveSheetView(MoveSheetPresenter& sheet, QWidget* parent = nullptr);

  IconButton& parentButton() const { return *parent_; }
  QLabel& locationText() const { return *location_; }
  QListView& folderList() const { return *list_; }
  QLabel& emptyText() const { return *empty_; }
  QWidget& errorRow() const { return *errorRow_; }
  QLabel& errorText() const { return *error_; }
  FlatButton& retryButton() const { return *retry_; }
  FlatButton& cancelButton() const { return *cancel_; }
  FlatButton& moveButton() const { return *move_; }
  bool spinnerShown() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void apply();

  MoveSheetPresenter& sheet_;
  IconButton* parent_;
  QLabel* location_;
  BusySpinner* spinner_;
  QListView* list_;
  QStandardItemModel* folders_;
  QLabel* empty_;
  QWidget* errorRow_;
  QLabel* error_;
  FlatButton* retry_;
  FlatButton* cancel_;
  FlatButton* move_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
