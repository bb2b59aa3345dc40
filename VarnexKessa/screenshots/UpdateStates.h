// The screenshot states of the update views, over one update controller whose settings are never
// written: the reminder card, and the updates settings section with and without an offer. Call
// after the QApplication exists. Main thread only.
#pragma once

#include <QWidget>
#include <memory>

namespace varnex {

std::unique_ptr<QWidget> updateReminderState();
std::unique_ptr<QWidget> updateSettingsState();
std::unique_ptr<QWidget> updateSettingsOfferState();

}  // namespace varnex
