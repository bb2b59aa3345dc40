// A private D-Bus session bus for one test, and on it (for Kind::unlocked) a gnome-keyring daemon
// serving the Secret Service with its login keyring unlocked by a test password. The bus has no
// service folders, so nothing is ever started by activation (no prompt can appear, nothing of
// the machine's is reached); Kind::noSecretService is such a bus with no keyring at all. The
// keyring keeps its files under `home` (XDG_DATA_HOME/keyrings); the bus's socket lives apart.
// The destructor ends the bus, and the daemon ends with it. One owner; the processes are
// started with fork and exec, so make it before the test starts threads.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace kessa::testing {

class PrivateKeyring {
 public:
  enum class Kind { unlocked, noSecretService };

  // Makes home's XDG folders (0700) and starts the bus and, for unlocked, the keyring daemon,
  // waiting until the daemon owns the Secret Service's name. Throws std::runtime_error when
  // either does not start.
  PrivateKeyring(const std::filesystem::path& home, Kind kind);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  const std::string& busAddress() const { return address_; }
  // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
  // DBUS_SESSION_BUS_ADDRESS as NAME=value, plus PATH; for programs run against this keyring.
  std::vector<std::string> environment() const;
  // Sets the same variables in this process (for a forked child that then uses libsecret).
  void useInThisProcess() const;
  // Runs `arguments` (searched in PATH) with environment() and `input` on its standard input;
  // its exit status and standard output.
  std::pair<int, std::string> run(const std::vector<std::string>& arguments,
                                  const std::string& input = {}) const;

 private:
  std::filesystem::path home_;
  TemporaryDirectory busFolder_;
  std::string address_;
  pid_t bus_ = -1;
};

}  // namespace kessa::testing
