// The counts of the write journal's queue (MutationJournal::snapshot). Immutable value.
#pragma once

#include <cstdint>

namespace kessa {

struct MutationSnapshot {
  std::int64_t pending = 0;    // rows not committed, blocked ones included
  std::int64_t completed = 0;  // committed rows still stored
  std::int64_t blocked = 0;
  std::int64_t payloadBytes = 0;  // over every row

  friend bool operator==(const MutationSnapshot&, const MutationSnapshot&) = default;
};

}  // namespace kessa
