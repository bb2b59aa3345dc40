// The one mapping from SQLite result codes to the journal's failures. Stateless; safe for
// concurrent use.
#pragma once

#include "KessaCore/records/KessaFailure.h"

namespace kessa {

class JournalResultCode {
 public:
  // The failure for a failing result code: 507 "The disk is full. This write was not
  // acknowledged." for SQLITE_FULL and its extended codes, else 500 naming the code in decimal.
  static KessaFailure failure(int code);
  // True for the codes of a failed disk write or sync (SQLITE_IOERR with its extended codes):
  // afterwards the pages SQLite believes on disk may not be there. A full disk (SQLITE_FULL) is
  // not one: SQLite refused the write that needed room and rolled it back, so what was written
  // before stands and a later write succeeds once there is room.
  static bool isStorageFailure(int code);
  // True for failure(SQLITE_FULL): the disk had no room for a write, which was not made.
  static bool isDiskFull(const KessaFailure& failure);
  // Returns when `code` is SQLITE_OK; throws failure(code) otherwise.
  static void check(int code);
};

}  // namespace kessa
