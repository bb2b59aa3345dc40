#include "VarnexKessa/model/LinuxDesktop.h"

#include <fcntl.h>
#include <unistd.h>

#include "VarnexKessa/mount/ChildProcess.h"
#include "platform/FileUrl.h"

namespace varnex {

namespace {

// Starts `program` detached, in `folder` when given; a failure to start is dropped.
void launch(const std::string& program, const std::vector<std::string>& arguments,
            const std::optional<std::string>& folder = std::nullopt) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  try {
    ChildProcess::reapInBackground(
        ChildProcess::spawn(program, arguments, {null, null, null}, true, folder));
  } catch (const std::exception&) {
  }
  ::close(null);
}

}  // namespace

void LinuxDesktop::startDetached(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  launch(program, arguments);
}

std::vector<std::string> LinuxDesktop::showItemsArguments(const std::filesystem::path& item) {
  std::string uri;
  for (const char c : kessa::FileUrl::ofItem(item.string())) {
    if (c == ',') {
      uri += "%2C";
    } else {
      uri += c;
    }
  }
  return {"--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + uri,
          "string:"};
}

void LinuxDesktop::open(const std::filesystem::path& item) {
  launch(programs_.open, {item.string()});
}

void LinuxDesktop::reveal(const std::filesystem::path& item) {
  // Copies: the call may end after the object.
  workers_.start([&runner = runner_, programs = programs_, item](std::stop_token) {
    if (runner.run(programs.bus, showItemsArguments(item)).status != 0) {
      launch(programs.open, {item.parent_path().string()});
    }
  });
}

void LinuxDesktop::terminal(const std::filesystem::path& folder) {
  launch(programs_.terminal, {}, folder.string());
}

}  // namespace varnex
