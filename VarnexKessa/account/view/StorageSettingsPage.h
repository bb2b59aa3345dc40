// The Storage page of the settings window: "Cloud storage", one row per drive of the account in
// the model's order ("<count> files · <size>") with "Mount" or, once it is mounted, "Open in File
// Manager" (both ask the model to mount the drive and open its folder), and the note on
// previews. Rebuilt when the drives or their mount states change. Main thread only; the model
// must outlive the page.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class StorageSettingsPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kNote =
      "Previews load only the file data they need. Recent previews are kept on this device.";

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
