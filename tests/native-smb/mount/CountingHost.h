// The journal host's request loop in the test's own process, over a real pipe pair to a
// JournalBridge, counting every request by operation and the bytes of its replies, so a test
// sees what each operation of the helper's file system costs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "KessaCore/drive/JournalMountService.h"
#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountRequest.h"
#include "native-smb/mount/JournalBridge.h"
#include "platform/Mutex.h"
#include "tests/native-smb/mount/BridgePipes.h"

namespace nativemount::testing {

class CountingHost {
 public:
  explicit CountingHost(kessa::MountDrive& drive) : service_(drive) {
    openBridgePipes(bridge_, in_, out_);
    serving_ = std::thread([this] { serve(); });
  }
  ~CountingHost() {
    bridge_.reset();  // ends serve() with the end of its input
    serving_.join();
  }
  CountingHost(const CountingHost&) = delete;
  CountingHost& operator=(const CountingHost&) = delete;

  JournalBridge& bridge() { return *bridge_; }
  // Requests by operation, and reply bytes, since the last call.
  std::map<std::string, int> takeRequests() {
    kessa::MutexLock lock(mutex_);
    replyBytes_ = 0;
    return std::exchange(requests_, {});
  }
  std::size_t replyBytes() {
    kessa::MutexLock lock(mutex_);
    return replyBytes_;
  }

 private:
  void serve() {
    kessa::Bytes buffer;
    while (const auto body = kessa::readMountFrame(in_.get(), buffer)) {
      const kessa::MountRequest request = kessa::MountRequest::decode(*body);
      const kessa::Bytes reply = service_.perform(request).body();
      {
        kessa::MutexLock lock(mutex_);
        ++requests_[request.operation()];
        replyBytes_ += reply.size();
      }
      kessa::writeMountFrame(out_.get(), reply);
    }
  }

  kessa::JournalMountService service_;
  std::optional<JournalBridge> bridge_;
  kessa::UniqueFd in_;
  kessa::UniqueFd out_;
  kessa::Mutex mutex_;
  std::map<std::string, int> requests_ GUARDED_BY(mutex_);
  std::size_t replyBytes_ GUARDED_BY(mutex_) = 0;
  std::thread serving_;
};

}  // namespace nativemount::testing
