#include "KessaCore/journal/JournalResultCode.h"

#include <sqlite3.h>

#include <string>

namespace kessa {

KessaFailure JournalResultCode::failure(int code) {
  if ((code & 0xFF) == SQLITE_FULL) {
    return KessaFailure(KessaFailure::kNoSpace,
                        "The disk is full. This write was not acknowledged.");
  }
  return KessaFailure(KessaFailure::kInternal,
                      "The local journal could not complete a durable transaction (SQLite " +
                          std::to_string(code) + "). Pending data has been preserved.");
}

bool JournalResultCode::isStorageFailure(int code) {
  return (code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_FULL;
}

void JournalResultCode::check(int code) {
  if (code != SQLITE_OK) throw failure(code);
}

}  // namespace kessa
