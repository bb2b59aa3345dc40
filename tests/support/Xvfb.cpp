/*
 * Launches the server with a pipe's write end and blocks construction until a newline, end of file
 * or a timeout.
 */
#include "tests/support/Xvfb.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace kessa::testing {

Xvfb::Xvfb(const std::string& screen) {
  int pipeEnds[2];
  // Made without close-on-exec, since the write end must survive execlp.
  if (::pipe(pipeEnds) != 0) return;
  server_ = std::make_unique<ChildProcess>([&] {
    ::close(pipeEnds[0]);
    const std::string fd = std::to_string(pipeEnds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    return 127;
  });
  ::close(pipeEnds[1]);
  std::string number;
  pollfd ready{pipeEnds[0], POLLIN, 0};
  char byte = 0;
  // The parent's write end is closed by now, so a server that exits early ends the wait through
  // read returning 0.
  while (::poll(&ready, 1, 30000) == 1 && ::read(pipeEnds[0], &byte, 1) == 1 && byte != '\n')
    number += byte;
  ::close(pipeEnds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // Null when pipe() failed.
  if (server_) server_->kill(SIGTERM);
}

}  // namespace kessa::testing
