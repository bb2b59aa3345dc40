// One row of the write journal's queue after its integrity check (MutationJournal::record).
// Immutable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KessaCore/journal/JournalCommand.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

struct MutationRecord {
  Uuid id;
  JournalCommand command;
  // The command's bytes exactly as stored, which the row digest covers.
  Bytes storedCommand;
  Bytes payload;                      // a write's bytes; empty for other kinds and once committed
  std::optional<Bytes> response;      // the commit receipt; absent unless the cell is a blob
  std::string state;                  // "pending", "blocked" or "committed"
  std::int64_t attempts = 0;          // never negative
  double retryAt = 0;                 // seconds since 1970; 0: at once
  std::optional<std::int64_t> error;  // absent unless the cell is an integer
};

}  // namespace kessa
