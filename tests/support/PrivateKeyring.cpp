/*
 * Runs a D-Bus daemon of its own and, unless told otherwise, a keyring daemon on that bus, with
 * home and XDG folders under one given directory. The constructor must learn the bus address
 * before it starts anything else, because environment() passes that address to every program run()
 * starts. The destructor stops the bus. Tests reach the keyring either through run() or by taking
 * the same environment into their own process.
 */
#include "tests/support/PrivateKeyring.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/Eventually.h"

namespace kessa::testing {
namespace {

// Stored nowhere but the test keyring.
constexpr const char* kKeyringPassword = "test-keyring-password";

// The bus of dbus-run-session's default, without <standard_session_servicedirs/>.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The pointers lead into `texts`, so the strings must stay alive and unchanged while the list is
// in use. The closing null is what exec needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Forks and execs `arguments` with `environment`, its stdin from `input` and stdout into
// `output` (either may be -1: inherited). The child's pid.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int input,
            int output) {
  // Both lists are made before the fork so that the child need not allocate memory.
  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (input >= 0) dup2(input, STDIN_FILENO);
    if (output >= 0) dup2(output, STDOUT_FILENO);
    // The other pipe ends stay with the parent, or the child's input would never end.
    close_range(3, ~0U, 0);
    // The program is looked up on the PATH of this process, not the one in `environment`.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A program ended by SIGTERM (15) gives 143, apart from ordinary small exit statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns once every holder of the write end has closed it, so the caller must close its own copy
// first.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  return text;
}

}  // namespace

PrivateKeyring::PrivateKeyring(const std::filesystem::path& home, Kind kind) : home_(home) {
  // The empty name stands for the home folder itself. Owner-only access is what the XDG rules ask
  // of the runtime folder.
  for (const char* folder : {"", "data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(home_ / folder);
    std::filesystem::permissions(home_ / folder, std::filesystem::perms::owner_all);
  }
  std::string config = kBusConfig;
  // 8 is the length of "@FOLDER@".
  config.replace(config.find("@FOLDER@"), 8, busFolder_.path().string());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(busFolder_ / "bus.conf") << config;

  int pipe_[2];
  if (pipe(pipe_) != 0) throw std::runtime_error("pipe failed");
  bus_ = spawn({"dbus-daemon", "--config-file=" + (busFolder_ / "bus.conf").string(), "--nofork",
                "--print-address=1"},
               {"PATH=/usr/bin:/bin"}, -1, pipe_[1]);
  // With this copy closed, a daemon that exits early ends the read loop below and leaves the
  // address empty, instead of blocking it.
  close(pipe_[1]);
  // The address is the first line the daemon prints, once it listens.
  char c = 0;
  while (read(pipe_[0], &c, 1) == 1 && c != '\n') address_ += c;
  close(pipe_[0]);
  if (address_.empty()) throw std::runtime_error("The private bus did not start.");
  if (kind == Kind::noSecretService) return;

  // With --unlock the daemon takes the password from its standard input, up to the end of that
  // input.
  auto [status, output] =
      run({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, kKeyringPassword);
  if (status != 0) throw std::runtime_error("The keyring daemon did not start: " + output);
  // A zero exit status does not show that the service name is on the bus yet, so the bus is asked
  // until it reports an owner.
  const bool owned = eventually([this] {
    return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                "string:org.freedesktop.secrets"})
               .second.find("boolean true") != std::string::npos;
  });
  if (!owned) throw std::runtime_error("The keyring daemon did not serve the Secret Service.");
}

PrivateKeyring::~PrivateKeyring() {
  // The test matters because kill() with 0 or -1 would signal a whole group of processes.
  if (bus_ > 0) {
    kill(bus_, SIGTERM);
    waitFor(bus_);
  }
}

std::vector<std::string> PrivateKeyring::environment() const {
  // This is the child's complete environment, so the user's own bus address and XDG folders are
  // not inherited.
  return {"PATH=/usr/bin:/bin",
          "HOME=" + home_.string(),
          "XDG_DATA_HOME=" + (home_ / "data").string(),
          "XDG_CONFIG_HOME=" + (home_ / "config").string(),
          "XDG_CACHE_HOME=" + (home_ / "cache").string(),
          "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
          "DBUS_SESSION_BUS_ADDRESS=" + address_};
}

void PrivateKeyring::useInThisProcess() const {
  for (const std::string& entry : environment()) {
    // Only the first equals sign splits the entry, since a bus address such as "unix:path=/x" has
    // one in its value.
    const std::size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

std::pair<int, std::string> PrivateKeyring::run(const std::vector<std::string>& arguments,
                                                const std::string& input) const {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawn(arguments, environment(), in[0], out[1]);
  // The child has its own copies of these ends. Keeping out[1] open here would stop readAll from
  // ever seeing the end of the output.
  close(in[0]);
  close(out[1]);
  // Small inputs only: the pipe holds them whole.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  // Closed before reading, or a program that reads its input to the end would wait for more while
  // this side waits for its output.
  close(in[1]);
  // Output is drained before waiting for the exit, because a program that fills the pipe blocks
  // until someone reads it.
  std::string output = readAll(out[0]);
  close(out[0]);
  return {waitFor(pid), output};
}

}  // namespace kessa::testing
