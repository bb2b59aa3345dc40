// The real app's surroundings for a test or a benchmark, as a user's session gives them: a
// temporary home with the XDG folders, a private bus with an unlocked keyring, the service double
// in this process, and the app's environment (offscreen, no display, no endpoint or token file
// from outside). It starts the app's test build (whose driver answers commands on its standard
// input, one line each), asks it for its state, and in the end takes off the mounts the app made
// under the home and waits for their helpers, which outlive the app by design, to end.
// Framework-free: failures are thrown as std::runtime_error. Make it before any thread starts
// (the bus and the daemon start with fork and exec); one thread uses it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "tests/service/TestService.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa::testing {

class AppRig {
 public:
  struct Options {
    std::string token = "demo-key";
    // Drives of the account, named "Drive 1" … "Drive n", each with a welcome file.
    int drives = 1;
    // The connection stored as the app stores it (the token's secret in the keyring, the
    // endpoint in the settings) and setup completed: the app signs in by itself and goes
    // straight to its workspace. Otherwise only the endpoint is in the settings.
    bool signedIn = true;
  };

  AppRig(std::filesystem::path program, Options options);
  // Kills an app still running, takes off the mounts under the home and waits for their
  // helpers to end; then stops the service, the bus and the daemon.
  ~AppRig();
  AppRig(const AppRig&) = delete;
  AppRig& operator=(const AppRig&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  PrivateKeyring& keyring() { return keyring_; }
  TestService& service() { return service_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::vector<std::string>& drives() const { return drives_; }
  // The app's environment; a test may add to it before start().
  std::map<std::string, std::optional<std::string>>& environment() { return environment_; }

  // Adds `values` to the app's settings (its settings.json), as the app would store them.
  void storeSettings(const Json& values);

  // Makes the shell script `body` the desktop's browser, as a user's default browser is: the
  // handler of http and https URLs in the home's XDG folders (and BROWSER), which the real
  // xdg-open runs in its generic mode; the app then opens its pages there. The script gets the
  // URL as $1.
  void useBrowser(const std::string& body);

  // Starts the app (replacing one that ran before, which must have ended).
  void start(const std::vector<std::string>& arguments = {});
  PipedProgram& app() { return *app_; }
  bool running() const { return app_.has_value(); }
  // Kills the app with `signal` and waits for its end; its exit status.
  int stop(int signal);

  // One command's answer line; none when the app ended or did not answer within `seconds`.
  std::optional<std::string> command(const std::string& name, double seconds = 60);
  // The driver's state object; none when the app ended.
  std::optional<Json> state();
  // Asks for the state until `holds` is true of it or `seconds` pass; the last state seen
  // (none when the app ended).
  std::optional<Json> waitFor(const std::function<bool(const Json&)>& holds, double seconds = 120);
  // Every listed drive "Mounted".
  static bool allMounted(const Json& state);

  // The drive's private folder and its mount point, as the app names them.
  std::filesystem::path driveFolder(const std::string& drive) const;
  std::filesystem::path mountPoint(const std::string& drive) const;
  // The mount helpers' process ids, from the drives' session records.
  std::vector<pid_t> helperPids() const;
  // Takes off every mount under the home and waits until the helpers have ended.
  void takeOffMounts();

 private:
  std::filesystem::path program_;
  TemporaryDirectory home_;
  PrivateKeyring keyring_;
  TestService service_;
  std::string endpoint_;
  std::vector<std::string> drives_;
  std::map<std::string, std::optional<std::string>> environment_;
  std::optional<PipedProgram> app_;
};

}  // namespace kessa::testing
