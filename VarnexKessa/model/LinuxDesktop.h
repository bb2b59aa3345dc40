// The desktop of a Linux session: xdg-open opens an item with the user's application; the file
// manager shows an item selected through org.freedesktop.FileManager1.ShowItems on the session
// bus (dbus-send), or, when no file manager answers, xdg-open opens the item's folder; and
// x-terminal-emulator starts in a folder. Every program gets its arguments as argv (never a shell
// command line), the null device as its streams, and a session of its own, and is reaped in the
// background. Calls return at once: the bus call and the wait for xdg-open run on the workers.
// Only an opening is reported: xdg-open that cannot start or ends in failure opened nothing;
// the other programs that cannot start are left at that. Safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "VarnexKessa/model/Desktop.h"
#include "VarnexKessa/mount/ProgramRunner.h"
#include "platform/TaskGroup.h"

namespace varnex {

// The programs the desktop runs.
struct DesktopPrograms {
  std::string open = "/usr/bin/xdg-open";
  std::string bus = "/usr/bin/dbus-send";
  std::string terminal = "/usr/bin/x-terminal-emulator";
  // How long xdg-open may run before its application is taken to have the item: a desktop's own
  // opener hands the item over and exits, the generic one runs the application in the
  // foreground and exits only after it.
  double openVerdictSeconds = 10;
};

class LinuxDesktop final : public Desktop {
 public:
  using Programs = DesktopPrograms;

  // `runner` (which waits for the bus call) and `workers` must outlive the object and its calls.
  LinuxDesktop(const ProgramRunner& runner, kessa::TaskGroup& workers, Programs programs = {})
      : runner_(runner), workers_(workers), programs_(std::move(programs)) {}

  void open(const std::filesystem::path& item, Opened reported) override;
  void reveal(const std::filesystem::path& item) override;
  void terminal(const std::filesystem::path& folder) override;

  // The bus call's arguments after the program: ShowItems of the item's file URI, whose commas
  // are escaped as dbus-send would split the array there.
  static std::vector<std::string> showItemsArguments(const std::filesystem::path& item);
  // Starts `program` (an absolute path) with `arguments` as the desktop's programs start: the
  // null device as its streams, a session of its own, reaped in the background; a failure to
  // start is dropped.
  static void startDetached(const std::string& program, const std::vector<std::string>& arguments);

 private:
  const ProgramRunner& runner_;
  kessa::TaskGroup& workers_;
  const Programs programs_;
};

}  // namespace varnex
