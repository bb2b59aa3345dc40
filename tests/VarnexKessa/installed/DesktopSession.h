// A user's X desktop for a test, from Debian's own programs: an Xvfb of its own, openbox as its
// window manager, trayer as its tray host (or none, as on a desktop without a tray), and the
// accessibility bus (AT-SPI, with its registry)
// on the session bus given, through which the test finds where the real windows draw their
// widgets. Input is xdotool's, pictures are the screen's own pixels (ffmpeg's x11grab). The
// programs it starts end with it. One thread uses it; make it before the test starts threads.
#pragma once

#include <QImage>
#include <QRect>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Xvfb.h"

namespace kessa::testing {

// A widget as the accessibility bus gives it: its window's title, role ("push button",
// "text", "frame", ...), accessible name and rectangle on the screen.
struct ScreenWidget {
  std::string window;
  std::string role;
  std::string name;
  QRect box;
  bool enabled = false;
};

class DesktopSession {
 public:
  // `session` holds NAME=value entries naming the session bus, home and XDG folders (a
  // PrivateKeyring's environment()); `logs` is a folder for the desktop programs' output.
  // Throws std::runtime_error when the server, the window manager, the tray host (when
  // `trayHost`) or the accessibility bus does not come up.
  DesktopSession(std::vector<std::string> session, const std::filesystem::path& logs,
                 bool trayHost = true, const std::string& screen = "1600x1000x24");
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return xvfb_.display(); }
  // What a program started on this desktop adds to the session's environment: the display and
  // the toolkits' accessibility switched on, as a screen reader's session has it.
  std::vector<std::string> environment() const;

  // The widgets showing now in the windows of the program named `program` (its accessible
  // application name), in the tree's order; empty when it has none or is not there yet.
  std::vector<ScreenWidget> widgets(const std::string& program) const;
  // Polls widgets() until `holds` is true of one; that widget, or none after `seconds`.
  std::optional<ScreenWidget> waitForWidget(const std::string& program,
                                            const std::function<bool(const ScreenWidget&)>& holds,
                                            double seconds = 120) const;

  // Runs xdotool with `arguments` on this display; false when it fails.
  bool xdotool(const std::vector<std::string>& arguments) const;
  // Moves the pointer to the middle of `box` and clicks `button` (1 left, 3 right) there.
  bool click(const QRect& box, int button = 1) const;
  // Types `text` into the window with the keyboard focus.
  bool type(const std::string& text) const;
  // Presses the key combination `keys` as xdotool names it ("Return", "ctrl+q").
  bool key(const std::string& keys) const;

  // The whole screen as it is now; a null image when the grab failed.
  QImage screenshot() const;

 private:
  std::vector<std::string> session_;
  std::filesystem::path logs_;
  Xvfb xvfb_;
  std::unique_ptr<ChildProcess> accessibility_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::unique_ptr<ChildProcess> trayHost_;
};

}  // namespace kessa::testing
