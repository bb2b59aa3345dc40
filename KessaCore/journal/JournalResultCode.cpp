/*
 * Maps SQLite result codes to KessaFailure and later recognises a full disk by kind, local origin
 * and exact message text together.
 */
#include "KessaCore/journal/JournalResultCode.h"

#include <sqlite3.h>

#include <string>

namespace kessa {

namespace {

constexpr const char* kDiskFull = "The disk is full. This write was not acknowledged.";

}  // namespace

KessaFailure JournalResultCode::failure(int code) {
  if ((code & 0xFF) == SQLITE_FULL) return KessaFailure(KessaFailure::kNoSpace, kDiskFull);
  return KessaFailure(KessaFailure::kInternal,
                      "The local journal could not complete a durable transaction (SQLite " +
                          std::to_string(code) + "). Pending data has been preserved.");
}

// The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 & 0xFF
// gives 10, SQLITE_IOERR.
bool JournalResultCode::isStorageFailure(int code) { return (code & 0xFF) == SQLITE_IOERR; }

bool JournalResultCode::isDiskFull(const KessaFailure& failure) {
  return failure.is(KessaFailure::kNoSpace) && !failure.remote() && failure.message() == kDiskFull;
}

void JournalResultCode::check(int code) {
  if (code != SQLITE_OK) throw failure(code);
}

}  // namespace kessa
