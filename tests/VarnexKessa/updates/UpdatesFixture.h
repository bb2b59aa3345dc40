// What the updates presenters' and views' tests share: the real update controller over a
// settings store in a folder of its own and a scripted updater it makes at its start, on a test
// clock and executor. The app's version is "2.1" unless a test names another (none: a
// development build). Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/model/AppUpdates.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/VarnexKessa/support/ScriptedUpdater.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {

class UpdatesFixture : public ::testing::Test {
 protected:
  explicit UpdatesFixture(std::optional<std::string> version = "2.1") {
    AppInfo info;
    info.version = std::move(version);
    updates = std::make_unique<AppUpdates>(settings, info, [this](UpdaterDelegate&) {
      auto made = std::make_unique<ScriptedUpdater>();
      made->last.set(std::nullopt);
      updater = made.get();
      return made;
    });
  }

  kessa::testing::TemporaryDirectory home;
  kessa::testing::ManualClock clock;
  ManualExecutor executor{clock};
  SettingsStore settings{home / "config"};
  ScriptedUpdater* updater = nullptr;
  std::unique_ptr<AppUpdates> updates;
};

}  // namespace varnex::testing
