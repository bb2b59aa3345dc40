// One share of a server: a name, the file system it serves, and who may connect and write.
// Constant after Server::share stores it, except `mu`, which orders the share's changes
// (exclusive: CREATE, CLOSE, WRITE, FLUSH, SET_INFO, copies) against its reads (shared: READ,
// directory and information queries) across every connection, and the byte-range locks and
// change watchers, which are safe for concurrent use. Lock order: `mu`, then `locks`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/smb/LockTable.h"
#include "native-smb/smb/ShareHandles.h"
#include "native-smb/smb/Watchers.h"
#include "platform/SharedMutex.h"

namespace smb {

struct Share {
  struct Access {
    bool mayConnect = false;
    bool mayWrite = false;
  };
  struct Capacity {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
  };

  std::string name;                                // as given; looked up without regard to case
  std::shared_ptr<served::ServedFileSystem> fsys;  // absent for IPC$
  bool readOnly = false;
  std::vector<std::string> allow;    // users who may connect; empty: every user
  std::vector<std::string> writers;  // users who may write; empty: every user who may connect
  std::function<Access(const std::string& user)> decide;  // when set, decides alone
  std::function<Capacity()> capacity;                     // when absent, the server reports its own
  bool ipc = false;

  kessa::SharedMutex mu;
  LockTable locks;
  Watchers watchers;
  ShareHandles handles;  // every open handle of the share, for renames

  // Whether `user` may connect: `decide` when set, else every user when `allow` is empty, else
  // the users of `allow` (exact case).
  bool mayConnect(const std::string& user) const;
  // Whether `user`'s trees are read-only: always for a read-only share, else the negation of
  // `decide`'s write answer when set, else nobody when `writers` is empty, else everyone but the
  // users of `writers` (exact case).
  bool readOnlyFor(const std::string& user) const;
};

// A change applied to a new share before Server::share stores it.
using ShareOption = std::function<void(Share&)>;

}  // namespace smb
