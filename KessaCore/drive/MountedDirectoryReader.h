// Reads one folder of a mounted drive again through the mounted volume, without letting a mount
// that stopped answering hang the caller: each caller waits at most the time-out (10 s), at most
// 4 folder reads are outstanding, a caller asking for a folder whose read still runs joins that
// read, and a read that outlives its callers finishes on its own thread, keeping its place until
// it returns. Safe for concurrent use.
//
// Per folder: idle --refresh, fewer than 4 reads--> reading --read returns--> idle (every waiter
// gets the read's outcome); idle --refresh, 4 reads--> idle (503 at once); reading --refresh-->
// reading (one more waiter); reading --time-out or stop of one waiter--> reading.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace kessa {

class MountedDirectoryReader {
 public:
  // The read itself: lists the folder and discards the list; throws the file system's error.
  // Called on a thread of its own, never while the reader's lock is held.
  using Enumerate = std::function<void(const std::filesystem::path&)>;

  static constexpr double kTimeoutSeconds = 10;
  static constexpr std::size_t kMaximumReads = 4;

  // A reader over `enumerate` (by default, listing the folder's entries) with the fixed
  // time-out; tests may give a shorter `timeoutSeconds` to keep the same proportions.
  explicit MountedDirectoryReader(Enumerate enumerate = listFolder,
                                  double timeoutSeconds = kTimeoutSeconds);
  // Reads still running keep what they need alive; their waiters have all returned.
  ~MountedDirectoryReader();
  MountedDirectoryReader(const MountedDirectoryReader&) = delete;
  MountedDirectoryReader& operator=(const MountedDirectoryReader&) = delete;

  // Returns once a read of `folder` (started or joined by this call) succeeded. Throws the read's
  // own error unchanged; KessaFailure 503 "Folders are still responding. Check your connection
  // and try again." at once when 4 reads of other folders are under way; KessaFailure 504 "This
  // folder is taking too long to respond. Check your connection and try again." when no read of
  // the folder completed within the time-out of this call; Cancelled when `token` asks to stop
  // (before anything is registered when it already has). Locations compare as whole paths.
  void refresh(const std::filesystem::path& folder, std::stop_token token);

  // The callers waiting now on the read of `folder` under way; 0 when none runs.
  std::size_t waiting(const std::filesystem::path& folder) const;

  // Lists `folder` with the file system and discards the entries (std::filesystem errors).
  static void listFolder(const std::filesystem::path& folder);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kessa
