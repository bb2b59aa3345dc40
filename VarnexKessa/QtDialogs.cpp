/*
 * Turns the model's alert into a two-button sheet that is waited for, and its question about
 * activity into a look at Qt's application state.
 */
#include "VarnexKessa/QtDialogs.h"

#include <QGuiApplication>

#include "VarnexKessa/shell/AlertSheet.h"

namespace varnex {

bool QtConfirm::confirm(const Alert& alert) {
  AlertSheet sheet(
      SheetDialog::windowInUse(), QString::fromStdString(alert.message),
      QString::fromStdString(alert.information),
      {QString::fromStdString(alert.firstButton), QString::fromStdString(alert.secondButton)}, 1);
  // On the stack: read once it has answered.
  sheet.setAttribute(Qt::WA_DeleteOnClose, false);
  // Buttons count from 0, so only index 1, the second, confirms; an empty answer compares unequal
  // and gives false.
  return sheet.ask() == std::optional<std::size_t>(1);
}

bool QtAppActivity::isActive() const {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace varnex
