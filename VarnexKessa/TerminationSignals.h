// SIGTERM, SIGINT and SIGHUP as a call on the main thread: the handler writes one byte to a pipe
// (the only thing it does, being async-signal-safe), and a socket notifier on the Qt loop reads
// it and calls `handler`, so a signal takes the same road as Ctrl+Q. Make one, on the main thread,
// after the QApplication; the handlers stay installed until it goes.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/UniqueFd.h"

namespace varnex {

class TerminationSignals {
 public:
  // Throws std::system_error when the pipe cannot be made or a handler installed.
  explicit TerminationSignals(std::function<void()> handler);
  // Gives the signals their default action back.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  kessa::UniqueFd read_, write_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace varnex
