// The browser's shortcuts as an event filter on the application: a key press sent to a widget of
// the browser's window while that window is active, no dialog is up, no text field or editor has
// the focus and a connection is open is turned into a command by KeyboardCommands; a key that
// gives one is swallowed, any other goes on to its widget, as do keys sent to other windows (a
// popup open over the browser). Main thread only; `window` must outlive the filter.
#pragma once

#include <QObject>
#include <functional>

#include "VarnexKessa/browser/KeyboardCommands.h"

class QWidget;

namespace varnex {

class KeyboardCommandFilter : public QObject {
  Q_OBJECT

 public:
  // Installs itself on the application. `canBrowseFiles` is asked at each key; `run` runs the
  // command (the caller confirms a delete first).
  KeyboardCommandFilter(QWidget& window, std::function<bool()> canBrowseFiles,
                        std::function<void(BrowserCommand)> run, QObject* parent = nullptr);
  ~KeyboardCommandFilter() override;

  // The state of the window now.
  KeyWindowState state() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  const std::function<bool()> canBrowseFiles_;
  const std::function<void(BrowserCommand)> run_;
};

}  // namespace varnex
