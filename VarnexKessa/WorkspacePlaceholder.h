// The workspace window's content until the drive browser takes its place: the account's drives,
// each with its mount state and Mount and Open buttons (Mount while it is neither mounted nor
// mounting; Open while mounted, in the file manager), a Settings button that requests the
// settings window (the model's showSettings), and the model's error. It follows the model's
// drives, mount states, busy and error. Main thread only; the model must outlive the view.
#pragma once

#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class FlatButton;

class WorkspacePlaceholder : public QWidget {
  Q_OBJECT

 public:
  explicit WorkspacePlaceholder(KessaModel& model, QWidget* parent = nullptr);

  // One row per drive of the model, in catalog order.
  struct Row {
    std::string drive;
    QLabel* text;  // "<name> · <mount status>"
    FlatButton* mount;
    FlatButton* open;
  };
  const std::vector<Row>& rows() const { return rows_; }
  FlatButton& settingsButton() const { return *settings_; }
  QLabel& errorLabel() const { return *error_; }

 private:
  void apply();

  KessaModel& model_;
  QWidget* list_;
  FlatButton* settings_;
  QLabel* error_;
  std::vector<Row> rows_;
  std::vector<QWidget*> shown_;  // the rows' widgets in the list
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
