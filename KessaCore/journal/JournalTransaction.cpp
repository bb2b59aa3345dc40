#include "KessaCore/journal/JournalTransaction.h"

namespace kessa {

JournalTransaction::JournalTransaction(JournalDatabase& database, Mode mode) : database_(database) {
  database_.query(mode == Mode::immediate ? JournalSql("BEGIN IMMEDIATE") : JournalSql("BEGIN"));
}

JournalTransaction::~JournalTransaction() {
  if (committed_) return;
  try {
    database_.query("ROLLBACK");
  } catch (...) {
    // The failure that ended the group is the one its caller sees.
  }
  database_.transactionEnded(false);
}

void JournalTransaction::commit() {
  database_.query("COMMIT");
  committed_ = true;
  database_.transactionEnded(true);
}

}  // namespace kessa
