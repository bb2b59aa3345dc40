// A Server serving 127.0.0.1 at a port the system picks, on a thread of its own, for tests that
// talk to it over real sockets. The destructor closes the server and joins the thread.
#pragma once

#include <thread>

#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"

namespace smb::testing {

inline constexpr const char* kUser = "kessa";
inline constexpr const char* kPassword = "c0ffee-credential";

class RunningServer {
 public:
  explicit RunningServer(ServerLimits limits = {}) : server_("LUMA", dispatchChain, limits) {
    server_.addUser(kUser, kPassword);
    kessa::UniqueFd listener = Server::listenOnLoopback();
    port_ = Server::portOf(listener.get());
    thread_ = std::thread(
        [this, listener = std::move(listener)]() mutable { server_.serve(std::move(listener)); });
  }
  ~RunningServer() {
    server_.close();
    thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  Server& server() { return server_; }
  std::uint16_t port() const { return port_; }

 private:
  Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace smb::testing
