// The "new version" card for the status panel's reminder slot: the title, "Varnex Kessa
// <version>", "Update…" and "Remind me later" in a bordered rounded card, hidden while
// UpdateReminderPresenter says so. Main thread only; the controller, the executor and the clock
// must outlive the view.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include "VarnexKessa/updates/UpdateReminderPresenter.h"

namespace varnex {

class FlatButton;
class QuietButton;

class UpdateReminderView : public QWidget {
  Q_OBJECT

 public:
  UpdateReminderView(AppUpdates& updates, MainExecutor& executor, const kessa::Clock& clock,
                     QWidget* parent = nullptr);
  ~UpdateReminderView() override;

  FlatButton& updateButton() const { return *update_; }
  QuietButton& remindLaterButton() const { return *remindLater_; }
  QLabel& detailLabel() const { return *detail_; }

 private:
  void apply();

  QWidget* card_;
  QLabel* detail_;
  FlatButton* update_;
  QuietButton* remindLater_;
  std::unique_ptr<UpdateReminderPresenter> presenter_;
};

}  // namespace varnex
