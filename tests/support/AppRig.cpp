/*
 * Sets up a home, keyring and service double around the app, then talks to the app's process over
 * its pipes. The constructor writes the settings and fills environment_, which is read when
 * start() launches the program, so changes to either belong before that call. state() and
 * waitFor() both go through command(), which sends one line and reads one line back. Teardown runs
 * in the opposite direction: the app goes first, then its mounts, then the helpers that served
 * them.
 */
#include "tests/support/AppRig.h"

#include <signal.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

namespace kessa::testing {

namespace fs = std::filesystem;

namespace {

// A mount point as /proc/mounts writes it, with its spaces as \040.
std::string unescaped(std::string point) {
  // Each round shortens the text and puts in a space, which cannot form a new match, so the loop
  // ends: "/a\040b" becomes "/a b".
  for (std::size_t at; (at = point.find("\\040")) != std::string::npos;) point.replace(at, 4, " ");
  return point;
}

std::vector<std::string> mountsUnder(const fs::path& folder) {
  std::vector<std::string> points;
  std::ifstream table("/proc/mounts");
  std::string device, point, rest;
  // getline takes the type and options left on the line, so the next round starts at a device
  // field again.
  while (table >> device >> point && std::getline(table, rest)) {
    point = unescaped(point);
    // The added slash keeps out siblings that share a prefix: for /tmp/a, the mount /tmp/a/x
    // matches and /tmp/ab/x does not.
    if (point.starts_with(folder.string() + "/")) points.push_back(point);
  }
  return points;
}

}  // namespace

// Members are made in the order the class declares them, so keyring_ can use home_, and endpoint_
// can ask service_ for its URL once port 0 has become a real port. Keep that order in the class.
AppRig::AppRig(fs::path program, Options options)
    : program_(std::move(program)),
      keyring_(home_.path(), PrivateKeyring::Kind::unlocked),
      service_(options.token, 0),
      endpoint_(service_.url()) {
  for (int i = 0; i < options.drives; ++i) {
    const std::string id = service_.model().addDrive("Drive " + std::to_string(i + 1));
    service_.model().addFile(id, "/Welcome.txt", bytesOf("Welcome to your drive.\n"));
    drives_.push_back(id);
  }
  // Entries are split at the first equals sign only, so "A=b=c" gives the name A and the value
  // "b=c".
  for (const std::string& entry : keyring_.environment()) {
    const std::size_t equals = entry.find('=');
    environment_[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  environment_["QT_QPA_PLATFORM"] = "offscreen";
  for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "KESSA_ENDPOINT", "KESSA_TOKEN_FILE"})
    environment_[unset] = std::nullopt;

  storeSettings({{"endpoint", endpoint_}});
  if (options.signedIn) {
    storeSettings({{"setupCompleted", true}});
    // The account attribute is the endpoint, so the secret belongs to this service double alone.
    // secret-tool reads the secret from standard input, which keeps the token out of the
    // arguments.
    const auto [status, output] =
        keyring_.run({"secret-tool", "store", "--label", "Varnex Kessa", "service",
                      "com.varnex.kessa", "account", endpoint_},
                     Json{{"token", options.token}}.dump());
    if (status != 0) throw std::runtime_error("secret-tool store: " + output);
  }
}

void AppRig::storeSettings(const Json& values) {
  const fs::path folder = home() / "config" / "varnex-kessa";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  const fs::path file = folder / "settings.json";
  // Merges at the top level: a key in `values` replaces the stored one and the others stay. That
  // is how setupCompleted joins the endpoint written just before it.
  Json stored = fs::exists(file) ? json::parse(readFile(file)) : Json::object();
  stored.update(values);
  writeFile(file, stored.dump(), 0600);
}

AppRig::~AppRig() {
  // With the app gone first, it cannot add a mount while they are being taken off. The exceptions
  // are caught because one leaving a destructor would end the test process.
  app_.reset();
  try {
    takeOffMounts();
  } catch (const std::exception&) {
    // The folders go with the home; a helper still running ends when its mount is gone.
  }
}

void AppRig::useBrowser(const std::string& body) {
  const fs::path script = home() / "browser";
  writeFile(script, "#!/bin/sh\n" + body, 0700);
  const fs::path applications = home() / "data" / "applications";
  fs::create_directories(applications);
  writeFile(applications / "test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  // Both schemes need their own default, since the desktop file only offers to handle them.
  for (const char* scheme : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
    const auto [status, output] =
        keyring_.run({"xdg-mime", "default", "test-browser.desktop", scheme});
    if (status != 0) throw std::runtime_error("xdg-mime default: " + output);
  }
  // The generic desktop: xdg-open consults the scheme handlers only with a display named,
  // which Qt's offscreen platform never opens.
  environment_["DISPLAY"] = ":97";
  environment_["BROWSER"] = script.string();
  for (const char* unset :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    environment_[unset] = std::nullopt;
}

void AppRig::start(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{program_.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  app_.reset();
  app_.emplace(command, PipedProgram::Options{.environment = environment_});
}

// Without a running app the result is 0, the same as for a clean exit; ask running() first where
// that matters.
int AppRig::stop(int signal) {
  if (!app_) return 0;
  app_->kill(signal);
  const int status = app_->wait(120);
  app_.reset();
  return status;
}

// Only the order ties an answer to its command, so each answer has to be read before the next
// command is sent.
std::optional<std::string> AppRig::command(const std::string& name, double seconds) {
  if (!app_ || !app_->write(bytesOf(name + "\n"))) return std::nullopt;
  return app_->readLine(seconds);
}

std::optional<Json> AppRig::state() {
  const std::optional<std::string> line = command("state");
  if (!line) return std::nullopt;
  return json::parse(*line);
}

// A missing state also stops the polling, so an ended app does not use up the whole time. After a
// timeout the last state is returned although `holds` was false for it, so callers must check the
// result again. The deadline is looked at between polls, and one state() call can itself take up
// to 60 seconds.
std::optional<Json> AppRig::waitFor(const std::function<bool(const Json&)>& holds, double seconds) {
  std::optional<Json> last;
  eventually(
      [&] {
        last = state();
        return !last || holds(*last);
      },
      seconds);
  return last;
}

bool AppRig::allMounted(const Json& state) {
  // No drives counts as not mounted; otherwise a wait would succeed before the app has listed any.
  if (state.value("drives", Json::array()).empty()) return false;
  for (const auto& drive : state["drives"])
    if (state["mountStates"].value(drive.get<std::string>(), "") != "Mounted") return false;
  return true;
}

fs::path AppRig::driveFolder(const std::string& drive) const {
  return home() / "data" / "Varnex Kessa" / "Mounts" / drive;
}

// Uses the first eight characters of the id: "0123456789ab" gives "Drive-01234567".
fs::path AppRig::mountPoint(const std::string& drive) const {
  return home() / "Varnex Kessa" / ("Drive-" + drive.substr(0, 8));
}

std::vector<pid_t> AppRig::helperPids() const {
  std::vector<pid_t> pids;
  // With an error code, a Mounts folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code missing;
  for (const fs::directory_entry& drive :
       fs::directory_iterator(home() / "data" / "Varnex Kessa" / "Mounts", missing)) {
    const fs::path record = drive.path() / "native-session.json";
    std::error_code unreadable;
    if (fs::exists(record, unreadable))
      pids.push_back(json::parse(readFile(record))["pid"].get<pid_t>());
  }
  return pids;
}

void AppRig::takeOffMounts() {
  // The ids are collected before any mount goes, so the wait below does not depend on the records
  // outlasting the mounts.
  const std::vector<pid_t> helpers = helperPids();
  for (const std::string& point : mountsUnder(home()))
    keyring_.run({"fusermount3", "-u", "-z", point});
  for (pid_t pid : helpers) {
    // Signal 0 delivers nothing and only tests whether the process exists. Each helper gets its
    // own 60 seconds.
    if (!eventually([&] { return ::kill(pid, 0) != 0; }, 60))
      throw std::runtime_error("a mount helper did not end with its mount");
  }
}

}  // namespace kessa::testing
