/*
 * Assembles an X desktop out of separate programs and lets a test look at it and act on it through
 * command-line tools. The constructor starts the programs one after another, polling after each
 * until a query from outside gets the answer that shows it is ready; the destructor ends them in
 * reverse. Long-running programs go through start(), which execs them in a child process, while
 * short queries and input go through runWith(), which returns a finished result. Both receive an
 * exact environment, the session's entries followed by environment().
 */
#include "tests/VarnexKessa/installed/DesktopSession.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "platform/Json.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"

namespace kessa::testing {
namespace {

namespace fs = std::filesystem;

// Starts `arguments` (searched in PATH) with exactly `environment`, its output into `log`.
std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                    std::vector<std::string> environment, const fs::path& log) {
  return std::make_unique<ChildProcess>([arguments, environment, log]() mutable {
    // Close-on-exec covers only these two descriptors; the copies dup2 makes on 0, 1 and 2 stay
    // open in the program.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || none < 0) return 126;
    ::dup2(none, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // The pointers lead into the lambda's own copies of the strings, hence `mutable`: data() must
    // give writable characters. execvpe needs both arrays to end in a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& part : arguments) argv.push_back(part.data());
    for (std::string& entry : environment) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the exec failed, as a successful one does not return; 126 above marks a
    // log or /dev/null that did not open.
    return 127;
  });
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// `arguments` run through env -i with exactly `environment`.
ProgramResult runWith(const std::vector<std::string>& environment,
                      const std::vector<std::string>& arguments, double seconds = 60) {
  // env reads leading NAME=value words as the environment and takes the first word without "=" as
  // the program, so the entries must come before the arguments.
  std::vector<std::string> line = {"env", "-i"};
  line.insert(line.end(), environment.begin(), environment.end());
  line.insert(line.end(), arguments.begin(), arguments.end());
  return runProgram(line, seconds);
}

}  // namespace

DesktopSession::DesktopSession(std::vector<std::string> session, const fs::path& logs,
                               bool trayHost, const std::string& screen)
    : session_(std::move(session)), logs_(logs), xvfb_(screen) {
  if (display().empty()) throw std::runtime_error("Xvfb did not start.");
  const std::vector<std::string> everything = joined(session_, environment());

  // The accessibility bus, claimed on the session bus at once rather than on a first request.
  accessibility_ = start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, everything,
                         logs_ / "at-spi-bus-launcher.log");
  // A dbus-send that fails prints no "boolean true" either, so it counts as not ready yet and is
  // tried again.
  const bool claimed = eventually(
      [&] {
        return runWith(everything, {"dbus-send", "--session", "--print-reply",
                                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"})
                   .output.find("boolean true") != std::string::npos;
      },
      120);
  if (!claimed) throw std::runtime_error("The accessibility bus did not start.");

  windowManager_ = start({"openbox", "--sm-disable"}, everything, logs_ / "openbox.log");
  // xdotool can read the current desktop only once a window manager says it keeps one.
  if (!eventually([&] { return runWith(everything, {"xdotool", "get_desktop"}).status == 0; }, 120))
    throw std::runtime_error("openbox did not manage the screen.");
  // trayHost_ stays null here, which the destructor allows for.
  if (!trayHost) return;

  trayHost_ = start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", "160", "--height", "28", "--SetDockType", "true"},
                    everything, logs_ / "trayer.log");
  if (!eventually(
          [&] {
            return runWith(everything, {"xdotool", "search", "--classname", "trayer"}).status == 0;
          },
          120))
    throw std::runtime_error("trayer did not start.");
}

DesktopSession::~DesktopSession() {
  // Each program is waited for before the next is told to end. The X server, held by the member
  // xvfb_, outlives this body, so they still have their display while they exit.
  for (std::unique_ptr<ChildProcess>* program : {&trayHost_, &windowManager_, &accessibility_}) {
    if (!*program) continue;
    (*program)->kill(SIGTERM);
    (*program)->wait(60);
  }
}

std::vector<std::string> DesktopSession::environment() const {
  return {"DISPLAY=" + display(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "NO_AT_BRIDGE=0"};
}

std::vector<ScreenWidget> DesktopSession::widgets(const std::string& program) const {
  const ProgramResult listed =
      runWith(joined(session_, environment()), {"python3", KESSA_ACCESSIBLE_WIDGETS, program}, 120);
  std::vector<ScreenWidget> found;
  std::size_t start = 0;
  while (start < listed.output.size()) {
    // The last line may lack its newline: for "a\nb" the first pass takes 0 to 1, the second finds
    // none, takes 2 to 3 and sets start to 4, which ends the loop.
    std::size_t end = listed.output.find('\n', start);
    if (end == std::string::npos) end = listed.output.size();
    const std::string line = listed.output.substr(start, end - start);
    start = end + 1;
    // Python's own warnings may share the output.
    if (!line.starts_with('{')) continue;
    Json widget;
    try {
      widget = json::parse(line);
    } catch (const DecodingError&) {
      continue;
    }
    // A key left out of the object falls back to an empty text, 0 or false.
    found.push_back({widget.value("window", ""), widget.value("role", ""), widget.value("name", ""),
                     QRect(widget.value("x", 0), widget.value("y", 0), widget.value("width", 0),
                           widget.value("height", 0)),
                     widget.value("enabled", false)});
  }
  return found;
}

std::optional<ScreenWidget> DesktopSession::waitForWidget(
    const std::string& program, const std::function<bool(const ScreenWidget&)>& holds,
    double seconds) const {
  // Filled from inside the polling and copied, since the list it comes from lasts one round; it
  // stays empty when time runs out.
  std::optional<ScreenWidget> match;
  eventually(
      [&] {
        for (const ScreenWidget& widget : widgets(program)) {
          if (holds(widget)) {
            match = widget;
            return true;
          }
        }
        return false;
      },
      seconds);
  return match;
}

bool DesktopSession::xdotool(const std::vector<std::string>& arguments) const {
  return runWith(joined(session_, environment()), joined({"xdotool"}, arguments)).status == 0;
}

bool DesktopSession::click(const QRect& box, int button) const {
  // Whole pixels: a box at x 100, 80 wide, spans 100 to 179 and gives 139.
  const QPoint middle = box.center();
  return xdotool({"mousemove", "--sync", std::to_string(middle.x()), std::to_string(middle.y()),
                  "click", std::to_string(button)});
}

bool DesktopSession::type(const std::string& text) const {
  return xdotool({"type", "--delay", "20", text});
}

bool DesktopSession::key(const std::string& keys) const { return xdotool({"key", keys}); }

QImage DesktopSession::screenshot() const {
  const fs::path picture = logs_ / "screen.png";
  std::error_code none;
  // Without this an earlier picture could be taken for the new one.
  fs::remove(picture, none);
  const ProgramResult grabbed = runProgram({"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-i",
                                            display(), "-frames:v", "1", "-y", picture.string()},
                                           120);
  if (grabbed.status != 0) return {};
  return QImage(QString::fromStdString(picture.string()));
}

}  // namespace kessa::testing
