// The desktop's light or dark preference, as the XDG desktop portal publishes it: the setting
// "color-scheme" of the namespace "org.freedesktop.appearance" (1: prefer dark, 2: prefer light,
// 0: no preference). Asks the bus once per call. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QVariant>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

class SystemAppearance {
 public:
  // How long the portal may take to answer.
  static constexpr int kLongestWaitMilliseconds = 1000;

  // Dark when the portal on `bus` says "prefer dark"; light for any other answer, and when
  // there is no bus, no portal, or no answer in time.
  static Appearance read(const QDBusConnection& bus = QDBusConnection::sessionBus());
  // The appearance of a color-scheme reply (the portal's value, possibly wrapped in D-Bus
  // variants once or twice): dark only for the unsigned number 1.
  static Appearance ofColorScheme(const QVariant& reply);
};

}  // namespace varnex
