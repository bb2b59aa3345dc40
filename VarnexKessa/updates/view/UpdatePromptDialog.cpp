/*
 * Shows the updater's questions and news as alert sheets, one at a time, and passes the user's
 * choice back through the callback. A guarded pointer tracks the open sheet, so one that has
 * already been destroyed is never touched.
 */
#include "VarnexKessa/updates/view/UpdatePromptDialog.h"

#include <memory>
#include <utility>

namespace varnex {

UpdatePromptDialog::UpdatePromptDialog(std::string installedVersion, QWidget* parent)
    : installedVersion_(std::move(installedVersion)), parent_(parent) {}

UpdatePromptDialog::~UpdatePromptDialog() {
  // Deletion waits for the event loop, so a sheet still running its own code is not destroyed
  // under itself.
  if (shown_) shown_->deleteLater();
}

QWidget* UpdatePromptDialog::over() const { return parent_ ? parent_ : SheetDialog::windowInUse(); }

void UpdatePromptDialog::show(AlertSheet* box) {
  // One at a time: a new answer replaces the question still open.
  if (shown_) shown_->close();
  box->setWindowTitle("Software Update");
  shown_ = box;
  box->open();
}

void UpdatePromptDialog::offer(const UpdateItem& item, std::function<void(bool install)> answer) {
  auto* box = new AlertSheet(
      over(), "A new version is available",
      QString::fromStdString("Varnex Kessa " + item.version + " is ready to install. You have " +
                             installedVersion_ +
                             ". Varnex Kessa restarts into the new version; your drives stay "
                             "connected."),
      {kNotNow, kInstall}, 1);
  // Answered once, whichever way the alert ends.
  auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
  // The callback is emptied before it is called, so a second finish finds nothing to call. Choice
  // 1 is kInstall in the list above; choice 0, or none at all, answers false.
  QObject::connect(box, &QDialog::finished, box, [box, pending] {
    if (auto call = std::exchange(*pending, {}))
      call(box->chosen() == std::optional<std::size_t>(1));
  });
  show(box);
}

void UpdatePromptDialog::upToDate() {
  show(new AlertSheet(over(), "You\u2019re up to date",
                      QString::fromStdString("Varnex Kessa " + installedVersion_ +
                                             " is the newest version available."),
                      {"OK"}, 0));
}

}  // namespace varnex
