#include "native-smb/mount/JournalHostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/MountChannel.h"

extern char** environ;

namespace nativemount {
namespace {

struct Pipe {
  kessa::UniqueFd read;
  kessa::UniqueFd write;
};

Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return {kessa::UniqueFd(ends[0]), kessa::UniqueFd(ends[1])};
}

// A pipe of the bridge, enlarged to hold a whole frame where the system allows it.
Pipe makeFramePipe() {
  Pipe pipe = makePipe();
  kessa::MountChannel::enlargePipe(pipe.write.get());
  return pipe;
}

// The helper's environment with VARNEX_CHANGE_FD=3 and the content region's variable appended
// last in place of inherited ones.
std::vector<std::string> childEnvironment() {
  const std::string change = "VARNEX_CHANGE_FD=";
  const std::string content = std::string(kessa::MountChannel::kContentVariable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with(change) || variable.starts_with(content)) continue;
    variables.emplace_back(*entry);
  }
  variables.emplace_back(change + "3");
  variables.emplace_back(content + std::to_string(kessa::MountChannel::kContentDescriptor));
  return variables;
}

void check(int error) {
  if (error != 0) throw std::system_error(error, std::generic_category());
}

// Owns spawn file actions and attributes for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    check(::posix_spawn_file_actions_init(&actions_));
    check(::posix_spawnattr_init(&attributes_));
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

JournalHostProcess::JournalHostProcess(const std::string& program, const std::string& privateFolder,
                                       const std::string& drive) {
  Pipe requests = makeFramePipe();
  Pipe replies = makeFramePipe();
  Pipe changes = makePipe();
  Pipe errors = makePipe();
  kessa::ContentRegion region =
      kessa::ContentRegion::create(kessa::MountChannel::kContentSlots,
                                   static_cast<std::size_t>(kessa::MountChannel::kMaximumIO));

  SpawnSetup setup;
  // dup2 in the child clears close-on-exec on the copies; the originals close at exec.
  check(::posix_spawn_file_actions_adddup2(&setup.actions_, requests.read.get(), 0));
  check(::posix_spawn_file_actions_adddup2(&setup.actions_, replies.write.get(), 1));
  check(::posix_spawn_file_actions_adddup2(&setup.actions_, errors.write.get(), 2));
  check(::posix_spawn_file_actions_adddup2(&setup.actions_, changes.write.get(), 3));
  check(::posix_spawn_file_actions_adddup2(&setup.actions_, region.fd(),
                                           kessa::MountChannel::kContentDescriptor));
  // The helper blocks its stop signals and ignores SIGPIPE; the host starts from the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  check(::posix_spawnattr_setsigmask(&setup.attributes_, &none));
  check(::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults));
  check(::posix_spawnattr_setflags(&setup.attributes_,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  std::vector<std::string> arguments{program, privateFolder, drive};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = childEnvironment();
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const int error = ::posix_spawn(&pid_, program.c_str(), &setup.actions_, &setup.attributes_,
                                  argv.data(), envp.data());
  if (error != 0) throw std::system_error(error, std::generic_category(), program);
  input_ = std::move(requests.write);
  output_ = std::move(replies.read);
  changes_ = std::move(changes.read);
  errors_ = std::move(errors.read);
  region_ = std::move(region);
  // The child's copies are its own now; the helper's copy of the change pipe's write end closes
  // here, so the reader sees the end once the host is gone.
}

JournalHostProcess::~JournalHostProcess() {
  if (pid_ > 0 && !reaped_) {
    kill();
    waitForExit();
  }
}

int JournalHostProcess::waitForExit() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

void JournalHostProcess::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace nativemount
