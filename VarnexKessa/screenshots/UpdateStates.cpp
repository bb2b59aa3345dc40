/*
 * Poses the update views by putting one shared controller into a known state and laying a new view
 * over it on a panel-coloured page. Each call poses that same controller again, with or without an
 * offer. A view kept from an earlier call would therefore sit over changed state, so draw and drop
 * one before making the next.
 */
#include "VarnexKessa/screenshots/UpdateStates.h"

#include <QVBoxLayout>
#include <filesystem>

#include "VarnexKessa/shell/QtMainExecutor.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/updates/view/UpdateReminderView.h"
#include "VarnexKessa/updates/view/UpdateSettingsView.h"
#include "platform/Clock.h"

namespace varnex {
namespace {

// 17 December 2026, 18:33 UTC.
constexpr double kLastCheck = 1'797'532'380;

struct Controller {
  Controller() {
    AppInfo info;
    info.version = "2.1";
    updates = std::make_unique<AppUpdates>(settings, info);
  }
  // Nothing is stored: no state here writes a setting.
  SettingsStore settings{std::filesystem::temp_directory_path() / "kessa-screenshots-unused"};
  QtMainExecutor executor;
  std::unique_ptr<AppUpdates> updates;
};

Controller& controller(bool offered) {
  static Controller made;
  AppUpdates& updates = *made.updates;
  updates.canCheck.set(true);
  updates.automaticallyChecks.set(true);
  updates.lastChecked.set(kLastCheck);
  if (offered) {
    updates.received("2040", "2.2");
  } else {
    // An offer posed by an earlier call would otherwise carry over: render() makes
    // update-reminder, with 2.2 offered, just before update-settings.
    updates.didFinishUpdateSession();
  }
  return made;
}

// The layout makes `content` a child of the page, which then deletes it. The panel colour is read
// once here, so the appearance must be set beforehand.
std::unique_ptr<QWidget> page(QWidget* content, int width) {
  auto made = std::make_unique<QWidget>();
  made->setAutoFillBackground(true);
  QPalette colours = made->palette();
  colours.setColor(QPalette::Window, Theme::current().panel);
  made->setPalette(colours);
  auto* layout = new QVBoxLayout(made.get());
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(content);
  made->setFixedWidth(width);
  return made;
}

}  // namespace

std::unique_ptr<QWidget> updateReminderState() {
  Controller& made = controller(true);
  return page(new UpdateReminderView(*made.updates, made.executor, kessa::Clock::system()), 320);
}

std::unique_ptr<QWidget> updateSettingsState() {
  return page(new UpdateSettingsView(*controller(false).updates, {}), 560);
}

std::unique_ptr<QWidget> updateSettingsOfferState() {
  return page(new UpdateSettingsView(*controller(true).updates, {}), 560);
}

}  // namespace varnex
