// The global hot key Super+Shift+Space on X11: a key grab on the root window (with the NumLock
// and CapsLock variants, so the locks do not disable it), its presses read through a native
// event filter and handed to `pressed` as a job of the main executor, so the filter answers at
// once. A grab another client holds already (BadAccess), no X11 connection, or a Wayland
// session (where an X grab under XWayland sees only X clients' keys, so it is not global) give
// no hot key: the app then sets shortcutUnavailable and the menu and tray remain. Main thread
// only; the QApplication must outlive it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VarnexKessa/app/MainExecutor.h"

namespace varnex {

class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  enum class Outcome { registered, taken, unavailable };
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  // `environment` answers the session's variables (the process's by default); `executor` must
  // outlive the hot key.
  GlobalHotKey(MainExecutor& executor, std::function<void()> pressed, Environment environment = {});
  ~GlobalHotKey() override;
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  // Grabs the key; at most once. Anything but `registered` means there is no hot key.
  Outcome registerShortcut();

  // True when the session is Wayland's, Qt running on XWayland included.
  static bool waylandSession(const Environment& environment);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void release();

  MainExecutor& executor_;
  std::function<void()> pressed_;
  Environment environment_;
  std::uint8_t keycode_ = 0;
  std::uint32_t root_ = 0;
  bool grabbed_ = false;
};

}  // namespace varnex
