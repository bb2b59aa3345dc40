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
  // True for the codes of a failed disk write or sync (SQLITE_IOERR and SQLITE_FULL, with their
  // extended codes): afterwards the pages SQLite believes on disk may not be there.
  static bool isStorageFailure(int code);
  // Returns when `code` is SQLITE_OK; throws failure(code) otherwise.
  static void check(int code);
};

}  // namespace kessa
