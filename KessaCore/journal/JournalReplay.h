// The outcome of one replay step of the write journal (MutationJournal::replayOne). Immutable
// value; equal when the case and its payload are equal.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Uuid.h"

namespace kessa {

struct JournalReplay {
  enum class Kind {
    committed,  // `id` was sent and its receipt kept; the next change may follow at once
    waiting,    // the head is not sent before `retryAt` (seconds since 1970)
    blocked,    // `id` waits for the user; `status` is the refusal's
    idle,       // nothing left to send
    busy,       // another step of the journal is in flight; this one did nothing
  };

  Kind kind = Kind::idle;
  std::optional<Uuid> id;   // committed and blocked only
  double retryAt = 0;       // waiting only
  std::int64_t status = 0;  // blocked only

  static JournalReplay committed(const Uuid& id) { return {Kind::committed, id, 0, 0}; }
  static JournalReplay waiting(double retryAt) { return {Kind::waiting, std::nullopt, retryAt, 0}; }
  static JournalReplay blocked(const Uuid& id, std::int64_t status) {
    return {Kind::blocked, id, 0, status};
  }
  static JournalReplay idle() { return {}; }
  static JournalReplay busy() { return {Kind::busy, std::nullopt, 0, 0}; }

  friend bool operator==(const JournalReplay&, const JournalReplay&) = default;
};

}  // namespace kessa
