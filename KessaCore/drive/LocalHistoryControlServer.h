// The journal host's end of the local-history control socket (see LocalHistoryControl): it
// listens on the drive's socket, checks each peer's user, reads one restore request, hands it
// to the handler and writes one reply, for up to 4 clients at once; a fifth is closed at once.
// Every failure met while serving a client goes to that client in the reply and never stops
// the server.
//
// Thread-safety: constructed and closed by one owner; the handler runs on the client threads,
// up to 4 at once. `mutex_` guards the client list and `stopped_`; it is never held while
// waiting for a peer or the handler.
//
//   state      | event                         | next
//   serving    | close() or destruction        | stopped (no more accepts; clients cut off)
//   stopped    | every client thread joined    | closed (socket file gone if still ours)
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>

#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/LocalHistoryRestore.h"
#include "platform/Mutex.h"
#include "platform/UniqueFd.h"

namespace kessa {

class LocalHistoryControlServer {
 public:
  // Restores the request's version, or throws (a KessaFailure reaches the client with its
  // status and message). `stop` asks to stop when the server closes.
  using Handler = std::function<FileEntry(const LocalHistoryRestore&, std::stop_token stop)>;
  static constexpr int kMaximumClients = 4;

  // Serves the drive whose private folder is `resource`. A stale socket of this user at the
  // path is replaced. Throws KessaFailure, leaving nothing open: 403 "Cannot replace an
  // unowned drive control address." (anything else at the path: it is left as it is); 503
  // "Cannot inspect drive control.", "Cannot reconnect drive control.", "Cannot create drive
  // control.", "Cannot bind drive control." or "Cannot protect drive control."; 400 "Invalid
  // drive control address." for a path that does not fit.
  LocalHistoryControlServer(const std::filesystem::path& resource, Handler handler);
  // close().
  ~LocalHistoryControlServer();
  LocalHistoryControlServer(const LocalHistoryControlServer&) = delete;
  LocalHistoryControlServer& operator=(const LocalHistoryControlServer&) = delete;

  // Stops accepting, cuts off the clients being served, asks their handlers to stop and waits
  // for them, then removes the socket file if it is still the one this server made (a newer
  // server's stays). Idempotent.
  void close();

 private:
  struct Client {
    int descriptor;  // closed by the client's own thread, under mutex_
    std::jthread thread;
    bool done = false;
  };

  void acceptLoop(std::stop_token stop);
  void accept();
  void serve(Client& client, std::stop_token stop);
  // Joins the threads of clients that finished. REQUIRES: mutex_ not held.
  void reapFinished();

  // Constant after construction.
  const Handler handler_;
  std::filesystem::path path_;
  ino_t inode_ = 0;
  UniqueFd listening_;
  UniqueFd wake_;  // an eventfd the accept loop also waits on, written by close()

  Mutex mutex_;
  std::list<Client> clients_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;

  std::jthread accepting_;  // last: started once everything above is ready
};

}  // namespace kessa
