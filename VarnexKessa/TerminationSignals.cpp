/*
 * Carries a signal from its handler to the Qt loop through a pipe whose write end sits in a
 * file-wide atomic, as a plain handler is given no object. The constructor publishes that end
 * before it installs the handlers; the destructor restores the default actions before it withdraws
 * it.
 */
#include "VarnexKessa/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace varnex {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The pipe's write end, for the handler; -1 while none is installed.
std::atomic<int> signalPipe{-1};

void onSignal(int) {
  // write may change errno under the code that was interrupted, so the value is put back
  // afterwards.
  const int saved = errno;
  const int fd = signalPipe.load();
  const char byte = 1;
  // A full pipe already holds a quit request.
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> handler) {
  int ends[2];
  // Non-blocking at both ends: the handler cannot stall on a full pipe, and the reading loop below
  // ends once the pipe is empty.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "signal pipe");
  read_ = kessa::UniqueFd(ends[0]);
  write_ = kessa::UniqueFd(ends[1]);
  signalPipe.store(write_.get());
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals)
    if (::sigaction(signal, &action, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "sigaction");
  notifier_ = std::make_unique<QSocketNotifier>(read_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [fd = read_.get(), handler = std::move(handler)] {
                     char bytes[64];
                     // Emptied before the call, so signals that arrived together give one call.
                     while (::read(fd, bytes, sizeof bytes) > 0) {
                     }
                     handler();
                   });
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  signalPipe.store(-1);
}

}  // namespace varnex
