#include "VarnexKessa/updates/view/UpdatePromptDialog.h"

#include <QPushButton>
#include <memory>
#include <utility>

namespace varnex {

UpdatePromptDialog::UpdatePromptDialog(std::string installedVersion, QWidget* parent)
    : installedVersion_(std::move(installedVersion)), parent_(parent) {}

UpdatePromptDialog::~UpdatePromptDialog() {
  if (shown_) shown_->deleteLater();
}

void UpdatePromptDialog::show(QMessageBox* box) {
  // One at a time: a new answer replaces the question still open.
  if (shown_) shown_->close();
  box->setAttribute(Qt::WA_DeleteOnClose);
  shown_ = box;
  box->open();
}

void UpdatePromptDialog::offer(const UpdateItem& item, std::function<void(bool install)> answer) {
  auto* box = new QMessageBox(parent_);
  box->setWindowTitle("Software Update");
  box->setText("A new version is available");
  box->setInformativeText(QString::fromStdString(
      "Varnex Kessa " + item.version + " is ready to install. You have " + installedVersion_ +
      ". Varnex Kessa restarts into the new version; your drives stay connected."));
  QPushButton* install = box->addButton(kInstall, QMessageBox::AcceptRole);
  box->addButton(kNotNow, QMessageBox::RejectRole);
  box->setDefaultButton(install);
  // Answered once, whichever way the dialog ends.
  auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
  QObject::connect(box, &QMessageBox::finished, box, [box, install, pending] {
    if (auto call = std::exchange(*pending, {})) call(box->clickedButton() == install);
  });
  show(box);
}

void UpdatePromptDialog::upToDate() {
  auto* box = new QMessageBox(parent_);
  box->setWindowTitle("Software Update");
  box->setText("You\u2019re up to date");
  box->setInformativeText(QString::fromStdString("Varnex Kessa " + installedVersion_ +
                                                 " is the newest version available."));
  box->addButton(QMessageBox::Ok);
  show(box);
}

}  // namespace varnex
