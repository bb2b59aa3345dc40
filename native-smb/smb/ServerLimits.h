// The bounds that keep one local user from exhausting the server: the port is reachable by
// anyone on the machine before sign-in. A plain value.
#pragma once

#include <chrono>
#include <cstddef>

namespace smb {

struct ServerLimits {
  // Connections served at once; one more is accepted and closed at once.
  std::size_t maxConnections = 64;
  // A connection with no signed-in session this long after it was accepted is closed.
  std::chrono::milliseconds signInTimeout{30000};
  // Asynchronous requests waiting at once on one connection; more are refused with
  // STATUS_INSUFFICIENT_RESOURCES.
  std::size_t maxPendingPerConnection = 64;
  // Handles (files, folders and pipes) one session may hold open at once; a CREATE past them is
  // refused with STATUS_INSUFFICIENT_RESOURCES before anything is looked up or made.
  std::size_t maxOpenPerSession = 4096;
};

}  // namespace smb
