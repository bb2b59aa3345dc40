#include "native-smb/mount/MountHelper.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "native-smb/fuse/FuseFrontEnd.h"
#include "native-smb/mount/CredentialLine.h"
#include "native-smb/mount/HostErrorRelay.h"
#include "native-smb/mount/JournalBridge.h"
#include "native-smb/mount/JournalFilesystem.h"
#include "native-smb/mount/JournalHostProcess.h"
#include "native-smb/mount/NativeSession.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"

namespace nativemount {
namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A one-shot event that poll() can wait on beside other descriptors.
class Event {
 public:
  Event() : fd_(::eventfd(0, EFD_CLOEXEC)) {
    if (!fd_.valid()) throwErrno("eventfd");
  }
  void fire() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(fd_.get(), &one, sizeof one);
  }
  int fd() const { return fd_.get(); }
  // True when fired within `milliseconds` (-1: no limit).
  bool wait(int milliseconds) const {
    pollfd entry{fd_.get(), POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&entry, 1, milliseconds);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
  }

 private:
  kessa::UniqueFd fd_;
};

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) throwErrno("ready line");
    done += static_cast<std::size_t>(wrote);
  }
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

class Run {
 public:
  Run(const std::vector<std::string>& arguments, SystemMount system)
      : arguments_(arguments), system_(std::move(system)) {}
  ~Run() { stop(); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void start();

 private:
  void startHost();
  void probe();
  void serveShare();
  void watchSignals();
  void watchMount();
  void readChanges();
  void endHostInput();
  void mountThroughFuse(const std::string& source);
  bool throughFuse() const {
    return session_ && session_->transport() == MountTransport::Kind::fuse;
  }
  // Why the host ended, for the helper's own last line: the host's last line on its standard
  // error, else its exit status or signal. REQUIRES: the host ended.
  std::string hostFailure();
  void stop();

  const std::vector<std::string>& arguments_;
  const SystemMount system_;
  std::string shareName_ = MountHelper::kShareName;
  std::atomic<bool> closing_{false};
  std::atomic<bool> hostFailed_{false};
  std::atomic<int> hostStatus_{0};  // the wait status, once hostExited_ fired
  Event hostExited_;
  Event done_;

  std::unique_ptr<NativeSession> session_;
  std::unique_ptr<JournalHostProcess> host_;
  std::unique_ptr<HostErrorRelay> hostErrors_;
  kessa::UniqueFd hostInput_;  // until the bridge takes it
  kessa::UniqueFd changes_;
  std::unique_ptr<JournalBridge> bridge_;
  std::shared_ptr<JournalFilesystem> filesystem_;
  std::unique_ptr<smb::Server> server_;
  std::unique_ptr<fusefront::FuseFrontEnd> fuse_;
  // fuse_ once it serves, for the change reader.
  std::atomic<fusefront::FuseFrontEnd*> fuseServing_{nullptr};
  kessa::UniqueFd signals_;
  std::promise<std::exception_ptr> served_;
  std::thread hostWaiter_;
  std::thread changeReader_;
  std::thread signalWatcher_;
  std::thread serveTask_;
  std::thread mountWatcher_;
};

void Run::start() {
  if (arguments_.size() != 3 && arguments_.size() != 4) {
    throw std::runtime_error(MountHelper::kUsage);
  }
  std::string userName = MountHelper::kShareName;
  if (arguments_.size() == 4) {
    session_ = NativeSession::prepare(arguments_[1], arguments_[2], arguments_[3], system_);
    userName = session_->username();
    shareName_ = session_->share();
  }
  const std::string credential = CredentialLine::read(STDIN_FILENO);
  startHost();
  try {
    probe();
  } catch (const std::system_error&) {
    // A host that stops before its first reply has said why on its standard error.
    if (hostExited_.wait(MountHelper::kHostStopSeconds * 1000)) {
      throw std::runtime_error(hostFailure());
    }
    throw;
  }

  server_ = std::make_unique<smb::Server>(MountHelper::kServerName, smb::dispatchChain);
  server_->addUser(userName, credential);
  filesystem_ = std::make_shared<JournalFilesystem>(*bridge_);
  server_->share(shareName_, filesystem_);
  changeReader_ = std::thread([this] { readChanges(); });

  kessa::UniqueFd listener = smb::Server::listenOnLoopback();
  const std::uint16_t port = smb::Server::portOf(listener.get());

  const sigset_t signals = stopSignals();
  signals_.reset(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signals_.valid()) throwErrno("signalfd");
  signalWatcher_ = std::thread([this] { watchSignals(); });

  std::future<std::exception_ptr> served = served_.get_future();
  serveTask_ = std::thread([this, listener = std::move(listener)]() mutable {
    std::exception_ptr failure;
    try {
      server_->serve(std::move(listener));
    } catch (const std::logic_error&) {
      // The server was closed before the loop began: the same as a closed listener.
    } catch (...) {
      failure = std::current_exception();
    }
    served_.set_value(failure);
  });

  if (session_) {
    session_->mount(port, credential,
                    [this](const std::string& source) { mountThroughFuse(source); });
    mountWatcher_ = std::thread([this] { watchMount(); });
  }
  try {
    writeAll(STDOUT_FILENO, "{\"journal_pid\":" + std::to_string(host_->pid()) +
                                ",\"port\":" + std::to_string(port) + "}\n");
  } catch (const std::system_error&) {
    // Once mounted, the mount itself tells the app the drive is ready.
    if (!session_) throw;
  }

  const std::exception_ptr failure = served.get();
  if (hostFailed_) throw std::runtime_error(hostFailure());
  if (failure) std::rethrow_exception(failure);
}

void Run::startHost() {
  host_ = std::make_unique<JournalHostProcess>(arguments_[0], arguments_[1], arguments_[2]);
  hostInput_ = host_->takeInput();
  changes_ = host_->takeChanges();
  hostErrors_ = std::make_unique<HostErrorRelay>(host_->takeErrors(), STDERR_FILENO);
  hostWaiter_ = std::thread([this] {
    hostStatus_ = host_->waitForExit();
    hostExited_.fire();
  });
  bridge_ = std::make_unique<JournalBridge>(std::move(hostInput_), host_->takeOutput(),
                                            IoErrorLog::standardError,
                                            JournalBridge::kHeldWriteIdle, host_->takeRegion());
}

void Run::probe() {
  BridgeRequest request;
  request.operation = "stat";
  request.path = "/";
  BridgeResponse reply;
  // Its failure is the helper's last line, which says more than a logged cause would.
  bridge_->ioErrors().setQuiet(true);
  const std::error_code error = bridge_->call(request, reply);
  bridge_->ioErrors().setQuiet(false);
  if (error) throw std::system_error(error);
}

std::string Run::hostFailure() {
  if (const auto line = hostErrors_->lastLine(MountHelper::kHostStopSeconds * 1000)) return *line;
  const int status = hostStatus_;
  if (WIFSIGNALED(status)) {
    return "journal host ended by signal " + std::to_string(WTERMSIG(status)) +
           "; pending changes are preserved";
  }
  return "journal host exited with status " + std::to_string(WEXITSTATUS(status)) +
         "; pending changes are preserved";
}

void Run::mountThroughFuse(const std::string& source) {
  fuse_ = std::make_unique<fusefront::FuseFrontEnd>(*filesystem_, [](const std::string& line) {
    std::fprintf(stderr, "Native mount transport: %s\n", line.c_str());
  });
  fuse_->mount(session_->target(), source, NativeSession::kFuseSubtype);
  fuseServing_ = fuse_.get();
}

void Run::watchSignals() {
  pollfd entries[3] = {
      {done_.fd(), POLLIN, 0}, {hostExited_.fd(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
  while (::poll(entries, 3, -1) < 0) {
    if (errno != EINTR) return;
  }
  if (entries[0].revents != 0) return;
  if (entries[1].revents != 0) {
    hostFailed_ = !closing_;
    server_->close();
    return;
  }
  closing_ = true;
  server_->close();
  // A FUSE mount is unmounted first, by stop(), while the host still answers.
  if (!throughFuse()) endHostInput();
}

void Run::watchMount() {
  while (!done_.wait(MountHelper::kMountCheckMilliseconds)) {
    bool present = true;
    try {
      present = session_->mounted();
    } catch (const std::exception&) {
      // A table that cannot be read says nothing: the mount counts as still present.
    }
    if (!present) {
      closing_ = true;
      server_->close();
      endHostInput();
      return;
    }
  }
}

void Run::readChanges() {
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(changes_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    try {
      server_->invalidateShare(shareName_);
    } catch (const std::exception&) {
      // Nothing to tell: the share is the server's only one and a failure changes nothing.
    }
    if (fusefront::FuseFrontEnd* fuse = fuseServing_) fuse->invalidateAll();
  }
}

void Run::endHostInput() {
  if (bridge_) {
    bridge_->endInput();
  } else {
    hostInput_.reset();
  }
}

void Run::stop() {
  done_.fire();
  if (signalWatcher_.joinable()) signalWatcher_.join();
  if (mountWatcher_.joinable()) mountWatcher_.join();
  signals_.reset();
  if (fuse_) {
    // Unmounted before the host's input ends, so no program in the folder sees a host gone.
    session_->unmount();
    fuse_->stop();
  }
  if (server_) server_->close();
  if (host_) {
    try {
      endHostInput();
    } catch (const std::exception&) {
      // Without /dev/null the host is killed below instead of ending by itself.
    }
    if (!hostExited_.wait(MountHelper::kHostStopSeconds * 1000)) host_->kill();
    hostWaiter_.join();
  }
  // The host is gone, so its end of the change pipe is closed and the reader ends.
  if (changeReader_.joinable()) changeReader_.join();
  hostErrors_.reset();
  changes_.reset();
  fuseServing_ = nullptr;
  fuse_.reset();
  if (serveTask_.joinable()) serveTask_.join();
  server_.reset();
  bridge_.reset();
  if (session_) session_->close();
}

}  // namespace

void MountHelper::run(const std::vector<std::string>& arguments, SystemMount system) {
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread exists, so every thread inherits the mask and the stop signals
  // arrive only through the signal watcher's descriptor.
  const sigset_t signals = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Run run(arguments, std::move(system));
  run.start();
}

}  // namespace nativemount
