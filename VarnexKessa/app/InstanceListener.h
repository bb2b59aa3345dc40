// The running app's end of the instance hand-off (docs/instance-hand-off.md): holds the lock
// that makes it the first instance and serves the socket on its own thread, posting each message
// of a same-user peer to the main executor. The claim and the destructor belong to one thread;
// the handler runs on the main executor.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "VarnexKessa/app/InstanceMessage.h"
#include "VarnexKessa/app/MainExecutor.h"
#include "platform/UniqueFd.h"

namespace varnex {

class InstanceListener {
 public:
  using Handler = std::function<void(InstanceMessage)>;

  // $XDG_RUNTIME_DIR/varnex-kessa under `runtimeFolder`, made 0700 when missing. Throws
  // KessaFailure(kRefused) when it is not a real folder of this user with mode 0700, and
  // std::system_error when it cannot be made.
  static std::filesystem::path folder(const std::filesystem::path& runtimeFolder);

  // Makes this process the first instance: locks the folder's instance.lock, replaces a stale
  // socket and listens. Nullptr when another process holds the lock (forward to it instead).
  // Throws std::system_error when the socket cannot be made. `executor` must outlive the
  // listener; `handler` runs on it once per accepted message.
  static std::unique_ptr<InstanceListener> claim(const std::filesystem::path& folder,
                                                 MainExecutor& executor, Handler handler);

  // Stops serving (a connection being read is dropped), removes the socket, releases the lock.
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // The socket's file name inside the folder.
  static constexpr const char* kSocketName = "instance.socket";

 private:
  InstanceListener(std::filesystem::path socket, kessa::UniqueFd lock, kessa::UniqueFd listening,
                   MainExecutor& executor, Handler handler);
  void serve(std::stop_token stop);
  void serveOne(int connection);

  // Constant after construction.
  const std::filesystem::path socket_;
  kessa::UniqueFd lock_;
  kessa::UniqueFd listening_;
  kessa::UniqueFd wakeRead_, wakeWrite_;  // a byte written ends the serving thread's poll
  MainExecutor& executor_;
  const Handler handler_;
  std::jthread serving_;  // last: it starts once everything above is set
};

}  // namespace varnex
