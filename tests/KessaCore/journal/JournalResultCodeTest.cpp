/*
 * Checks how an SQLite result code becomes a KessaFailure: the low byte decides the status, and
 * the message for codes other than a full disk names the whole number.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "KessaCore/journal/JournalResultCode.h"

namespace kessa {
namespace {

TEST(JournalResultCodeTest, OnlyAFullDiskHasItsOwnStatus) {
  struct Case {
    int code;
    KessaFailure::Status status;
    const char* message;
  };
  // SQLITE_FULL is 13, and with 1 << 8 added it is the extended code 269, which still counts as a
  // full disk. SQLITE_IOERR_FSYNC is 10 + (4 << 8) = 1034 and is reported unshortened.
  const Case cases[] = {
      {SQLITE_FULL, KessaFailure::kNoSpace, "The disk is full. This write was not acknowledged."},
      {SQLITE_FULL | (1 << 8), KessaFailure::kNoSpace,
       "The disk is full. This write was not acknowledged."},
      {SQLITE_BUSY, KessaFailure::kInternal,
       "The local journal could not complete a durable transaction (SQLite 5). Pending data has "
       "been preserved."},
      {SQLITE_IOERR_FSYNC, KessaFailure::kInternal,
       "The local journal could not complete a durable transaction (SQLite 1034). Pending data "
       "has been preserved."},
      {SQLITE_CONSTRAINT, KessaFailure::kInternal,
       "The local journal could not complete a durable transaction (SQLite 19). Pending data has "
       "been preserved."},
  };
  for (const Case& c : cases) {
    const KessaFailure failure = JournalResultCode::failure(c.code);
    EXPECT_EQ(failure.status(), c.status) << c.code;
    EXPECT_EQ(failure.message(), c.message) << c.code;
    // The failure arose locally, so it is not marked remote and suggests no time to retry.
    EXPECT_FALSE(failure.remote());
    EXPECT_FALSE(failure.retryAfter());
    EXPECT_THROW(JournalResultCode::check(c.code), KessaFailure);
  }
  EXPECT_NO_THROW(JournalResultCode::check(SQLITE_OK));
}

}  // namespace
}  // namespace kessa
