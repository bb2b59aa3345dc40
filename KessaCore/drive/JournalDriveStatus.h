// The upload state a journal drive reports: its phase, the journal's counts and what blocks or
// delays the queue. Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kessa {

struct JournalDriveStatus {
  // The upload phase; the raw texts are shown to the app and stored: never change.
  enum class Phase {
    stopped,    // not started, or stopped
    offline,    // started, the network is not usable (or not yet known)
    ready,      // started, nothing left to upload at the end of the last worker round
    uploading,  // a replay step is in progress
    waiting,    // the head change waits for its retry time (`nextAttempt`)
    blocked,    // uploading stopped on a failure (`errorCode`)
  };

  Phase phase = Phase::stopped;
  std::int64_t pending = 0;               // saved changes the service has not committed
  std::int64_t blocked = 0;               // saved changes the service refused
  std::int64_t payloadBytes = 0;          // payload bytes stored in the journal
  std::optional<double> nextAttempt;      // seconds since 1970 of the next try while waiting
  std::optional<std::int64_t> errorCode;  // the status that blocks uploading

  // Nothing left to upload and nothing in the way.
  bool remotelyCommitted() const { return pending == 0 && !errorCode && phase == Phase::ready; }

  static std::string_view rawValue(Phase phase);
  // Exactly the six raw texts, case-sensitive; none for any other text.
  static std::optional<Phase> phaseNamed(std::string_view raw);

  friend bool operator==(const JournalDriveStatus&, const JournalDriveStatus&) = default;
};

}  // namespace kessa
