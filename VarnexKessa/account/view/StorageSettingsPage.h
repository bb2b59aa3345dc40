// The Storage page of the settings window: StorageSettingsPresenter's heading, rows and note over
// the model's drives, each row's button asking the model to mount the drive and open its folder.
// Rebuilt when the drives or their mount states change. Main thread only; the model must outlive
// the page.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ModelCatalog.h"

namespace varnex {

class StorageSettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit StorageSettingsPage(KessaModel& model, QWidget* parent = nullptr);

  // The rows' buttons, in drive order.
  const std::vector<QAbstractButton*>& driveButtons() const { return buttons_; }
  // The rows' details, in drive order.
  std::vector<QString> driveDetails() const;

 private:
  void build();

  KessaModel& model_;
  std::vector<QAbstractButton*> buttons_;
  std::vector<QWidget*> rows_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
