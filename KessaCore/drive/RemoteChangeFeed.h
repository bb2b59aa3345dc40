// Follows the service's change events for one drive, so a mounted drive notices changes that
// reach it through the service rather than through this mount. It long-polls "watch_events",
// checks every batch, calls the owner's action when the drive changed, and keeps its position in
// "change-cursor.json" so a restarted host resumes where the last one stopped.
//
// One value per drive, run on one thread; run() is the only entry point that does input or
// output, and advance() is pure. Holds no lock: the action does its own serialisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/ChangeFeedBatch.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"

namespace kessa {

class RemoteChangeFeed {
 public:
  using Batch = ChangeFeedBatch;
  using Event = ChangeFeedBatch::Event;

  // The checkpoint file's content: {"identity","cursor"}, compact. Stored: never change.
  struct Checkpoint {
    std::string identity;  // the client's journal identity for the drive
    std::int64_t cursor = 0;
  };

  // Stored and sent cursors lie in 0 to 2^53-1, so they survive any JSON reader.
  static constexpr std::int64_t kMaximumCursor = (std::int64_t{1} << 53) - 1;
  static constexpr std::size_t kMaximumEvents = 128;
  // A checkpoint file is read only when it holds 1 to this many bytes.
  static constexpr std::int64_t kMaximumCheckpointBytes = 16383;
  static constexpr double kFirstDelaySeconds = 1;
  static constexpr double kLongestDelaySeconds = 60;
  // While this drive's own uploads are under way, a moved batch waits for its check until they
  // pause, this long at the most; what comes meanwhile joins it.
  static constexpr double kLongestDeferralSeconds = 5;
  // How often a deferred check looks whether the uploads paused.
  static constexpr double kDeferralStepSeconds = 0.1;

  // Does no input or output. `client` and `clock` must outlive the feed; `checkpoint` is the
  // path of "change-cursor.json" in the drive's private folder.
  RemoteChangeFeed(KessaClient& client, std::string drive, std::filesystem::path checkpoint,
                   const Clock& clock = Clock::system(), PrivateFiles files = PrivateFiles());

  // Says whether a batch that moved the cursor from `since` holds only the echo of this
  // drive's own committed changes (RemoteEchoCheck::onlyEchoes). May throw only Cancelled.
  using EchoTest = std::function<bool(std::int64_t since, const Batch&, std::stop_token)>;

  // Says whether this drive's own uploads are under way now. Cheap: asked every
  // kDeferralStepSeconds while a check waits. Must not throw.
  using Uploading = std::function<bool()>;

  // Polls until `stop` is requested, then returns; never throws. `onChange` (which may throw
  // anything but Cancelled) runs at most once per batch, before that batch's cursor is saved:
  // for every batch that moved the cursor, unless `onlyEchoes` (when given) says it is only
  // the echo of this drive's own changes, for the first batch after start and for the first
  // after any failure, whatever they hold. With `uploading`, a batch that moved the cursor
  // while it says true is checked once it says false, kLongestDeferralSeconds after the batch
  // came at the latest, together with the batches that came meanwhile (one check, one
  // `onChange` at most, one save): every upload comes back as an event, and checking each as
  // it came would cost the service a request or two beside every upload. Every failure is
  // treated alike: the batch (with what joined it) is dropped, nothing is saved, and the next
  // poll waits 1, 2, 4 ... up to 60 seconds; one good batch resets the wait.
  void run(const std::function<void()>& onChange, std::stop_token stop,
           const EchoTest& onlyEchoes = {}, const Uploading& uploading = {}) const;

  // Checks `batch`, answered to a poll sent with `since`, and says whether the drive changed:
  // always with no `since`, else when the cursor moved. Throws KessaFailure 422 "Invalid change
  // cursor." (a cursor out of range, over 128 events, a cursor behind `since`), "Invalid change
  // sequence." (an event of another drive, or a sequence below 1, above the cursor, or below
  // its predecessor's) or "Incomplete change batch." (a moved cursor the last event does not
  // reach).
  static bool advance(std::optional<std::int64_t> since, const Batch& batch,
                      const std::string& drive);

 private:
  // The stored cursor; none when the file is missing, not the user's private regular file of
  // 1 to 16383 bytes, undecodable, of another account or drive, or out of range.
  std::optional<std::int64_t> load() const;
  // Replaces the checkpoint with `cursor`, mode 0600. Throws what the encoder or the private
  // files throw.
  void save(std::int64_t cursor) const;

  KessaClient& client_;
  const std::string drive_;
  const std::filesystem::path checkpoint_;
  const Clock& clock_;
  const PrivateFiles files_;
};

}  // namespace kessa
