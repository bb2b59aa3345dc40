// The name sheet: a window-modal dialog 420 wide over the browser's window, with the title (Inter
// 23 medium), one field (FlatField, the title as its placeholder and accessible name), the
// failure's text in the danger colour and "Cancel" / "Save" ("Saving…" while the action runs).
// Return saves only while "Save" is enabled; Escape and "Cancel" close it, even while saving.
// Applies the presenter, which must outlive it. Main thread only.
#pragma once

#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/NameSheetPresenter.h"
#include "VarnexKessa/shell/SheetDialog.h"

class QLabel;

namespace varnex {

class FlatButton;
class FlatField;

class NameSheetView : public SheetDialog {
 public:
  static constexpr int kWidth = 420;

  NameSheetView(NameSheetPresenter& sheet, QWidget* parent = nullptr);

  FlatField& field() const { return *field_; }
  QLabel& errorText() const { return *error_; }
  FlatButton& saveButton() const { return *save_; }
  FlatButton& cancelButton() const { return *cancel_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void apply();

  NameSheetPresenter& sheet_;
  FlatField* field_;
  QLabel* error_;
  FlatButton* cancel_;
  FlatButton* save_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
