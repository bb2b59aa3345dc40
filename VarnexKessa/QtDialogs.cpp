#include "VarnexKessa/QtDialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace varnex {

bool QtConfirm::confirm(const Alert& alert) {
  QMessageBox box;
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.information));
  box.addButton(QString::fromStdString(alert.firstButton), QMessageBox::RejectRole);
  QPushButton* second =
      box.addButton(QString::fromStdString(alert.secondButton), QMessageBox::AcceptRole);
  box.setDefaultButton(second);
  box.exec();
  return box.clickedButton() == second;
}

bool QtAppActivity::isActive() const {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace varnex
