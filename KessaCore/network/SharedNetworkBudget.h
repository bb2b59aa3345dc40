// One set of network limits for every process that shares a support folder: at most 4 requests
// in flight, at most 1 of them an upload, and under the low-impact policy one pacing of content
// bytes for all of them. Processes meet only through lock files in "NetworkControl" (format in
// docs/network-control.md), which are never waited on: a taken lock means sleep briefly and try
// again, and a process that ends, however it ends, frees its slots at once.
//
// A value: holds no files or state of its own, copies are interchangeable and safe to use from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KessaCore/network/NetworkPolicy.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Mutex.h"

namespace kessa {

class SharedNetworkBudget {
 public:
  static constexpr int kRequestSlots = 4;
  // The only slot an upload may take, beside "upload.lock".
  static constexpr int kUploadSlot = 3;
  static constexpr double kSlotPollSeconds = 0.025;
  static constexpr double kBusyRecordPollSeconds = 0.010;
  static constexpr double kLongestPacingSleep = 0.1;
  // A pacing moment further ahead than this is left over from before a restart: ignored.
  static constexpr double kLongestCredibleWait = 60;
  // Size of the pacing record file: shared by every process, never change.
  static constexpr std::size_t kRatesFileBytes = 256;

  // A held request slot (and, for an upload, the upload slot). Safe for concurrent use.
  class Permit {
   public:
    explicit Permit(std::vector<FileLock> locks) : locks_(std::move(locks)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

    // Gives the slots back; later calls do nothing. Destruction does it too.
    void release() EXCLUDES(mutex_);

   private:
    Mutex mutex_;
    // The upload lock first when there is one, then the slot.
    std::vector<FileLock> locks_ GUARDED_BY(mutex_);
  };

  // `clock` and `files` must outlive every copy; the clock's uptime reads the shared pacing
  // moments, its sleeps wait between attempts; every file call goes through `files`. Touches no
  // file.
  explicit SharedNetworkBudget(std::filesystem::path support, const Clock& clock = Clock::system(),
                               FileSystem& files = FileSystem::real());

  const std::filesystem::path& support() const { return support_; }

  // A permit once this process holds a free slot: any of 0...3 for a non-upload, tried in order;
  // "upload.lock" and slot 3 for an upload. Throws what the private-folder check of
  // "NetworkControl" throws, std::system_error from opening, checking (EACCES) or locking a
  // lock file, or Cancelled when `token` asks to stop.
  std::unique_ptr<Permit> acquire(bool upload, std::stop_token token) const;

  // Returns when the caller may start moving `bytes` bytes in its direction under the policy in
  // force: "network-policy.json" of the support folder when it exists, else `fallbackPolicy`,
  // read again on every pass. Fewer than 1 byte returns at once and touches no file. Throws the
  // private-folder failure, std::system_error for the pacing record (the file system's error for a
  // failed read or write, EOVERFLOW for a record that does not fit), or Cancelled.
  void wait(std::int64_t bytes, bool upload,
            const std::optional<std::filesystem::path>& fallbackPolicy,
            std::stop_token token) const;

 private:
  std::filesystem::path control() const { return support_ / "NetworkControl"; }
  std::optional<FileLock> lock(const std::string& name) const;
  // One try at a slot: a permit, or none when every candidate is held elsewhere.
  std::unique_ptr<Permit> takeSlot(bool upload) const;
  // One try at the pacing record: none while another process holds it, else the seconds still
  // to wait (0: go, the window is taken).
  std::optional<double> reserve(std::int64_t bytes, bool upload, NetworkPolicy policy) const;
  NetworkPolicy policyInForce(const std::optional<std::filesystem::path>& fallbackPolicy) const;

  // Never change after construction (not const, so that copies can be assigned).
  std::filesystem::path support_;
  const Clock* clock_;
  FileSystem* files_;
};

}  // namespace kessa
