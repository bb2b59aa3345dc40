// The software-update controller as the model first builds it: over the app's settings and build
// facts, with its initial values only. It checks nothing until the shell starts it (later work).
// Main thread only.
#pragma once

#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/SettingsStore.h"

namespace varnex {

class AppUpdates {
 public:
  // `settings` must outlive the object. Reads and writes nothing.
  AppUpdates(SettingsStore& settings, AppInfo info) : settings_(settings), info_(std::move(info)) {}

  bool checking() const { return checking_; }
  const AppInfo& info() const { return info_; }
  SettingsStore& settings() const { return settings_; }

 private:
  SettingsStore& settings_;
  const AppInfo info_;
  bool checking_ = false;
};

}  // namespace varnex
