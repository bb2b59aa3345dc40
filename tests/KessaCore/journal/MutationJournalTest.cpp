/*
 * Drives a mutation journal through its whole life: changes are enqueued as rows of a database,
 * sent one at a time from the head through a transport, and freed once no waiting change names
 * their receipt. Most checks read the result back through the journal itself, with record() for
 * one row and snapshot() for the totals. Where a state cannot be reached through the journal, a
 * second raw connection edits the same database file, often while the journal is still open. Rows
 * commit in the order they were enqueued, so the order of the enqueue calls decides which change
 * each later replay sends.
 */
#include <gtest/gtest.h>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "platform/Sha256.h"
#include "tests/KessaCore/journal/JournalQueueFixture.h"
#include "tests/support/Failures.h"
#include "tests/support/StatementTrace.h"

namespace kessa {
namespace {

using testing::RawDatabase;
using Quotas = MutationJournal::Quotas;

class MutationJournalTest : public testing::JournalQueueFixture {
 protected:
  // Sends the head and expects it committed.
  void commitHead(MutationJournal& journal) {
    // A fatal assertion in a helper leaves only the helper, so after a failed commit the calling
    // test runs on and its later checks may fail as a consequence.
    ASSERT_EQ(journal.replayOne(transport_, 1e9, nullptr).kind, JournalReplay::Kind::committed);
  }
};

TEST_F(MutationJournalTest, ANewJournalNamesItsAccountAndDriveAndRefusesOthers) {
  open()->close();
  RawDatabase raw(folder() / JournalDatabase::kFileName);
  // The inner query sorts by key, which puts drive before identity before schema in the joined
  // text. The comparison covers the whole table, so an additional key in a new journal would fail
  // it too.
  EXPECT_EQ(raw.text("SELECT group_concat(key||'='||value,',') FROM (SELECT * FROM "
                     "journal_identity ORDER BY key)"),
            "drive=" + drive_ + ",identity=" + identity_ + ",schema=1");
  EXPECT_FALSE(open()->overlayEnabled());

  // Each of these two opens gets one wrong name and one right one, so drive and identity are shown
  // to be checked separately.
  EXPECT_KESSA_FAILURE(MutationJournal::openWriter(folder(), identity_, "other", {1, 1, 1}),
                       KessaFailure::kConflict, MutationJournal::kForeignJournal);
  EXPECT_KESSA_FAILURE(MutationJournal::openWriter(folder(), "other", drive_, {1, 1, 1}),
                       KessaFailure::kConflict, MutationJournal::kForeignJournal);
  // The refused opens gave the lock back.
  EXPECT_NE(open(), nullptr);

  // The fields are maxBytes, maxEntries and maxNamespaceBytes, in that order. The triples try a
  // negative byte limit, then room for no entries, then no namespace bytes; the names are right,
  // so the quota is what gets refused.
  for (const Quotas quotas : {Quotas{-1, 1, 1}, Quotas{0, 0, 1}, Quotas{0, 1, 0}}) {
    EXPECT_KESSA_FAILURE(MutationJournal::openWriter(folder(), identity_, drive_, quotas),
                         KessaFailure::kInvalidInput, MutationJournal::kInvalidQuota);
  }
}

TEST_F(MutationJournalTest, TheSchemaDecidesTheNamespaceAndTheReaderOpen) {
  open()->close();
  // A journal at schema 1 has no file system tables. The reader open reports that as unavailable,
  // which sets it apart from damaged data.
  EXPECT_KESSA_FAILURE(MutationJournal::openReader(folder(), identity_, drive_),
                       KessaFailure::kUnavailable, MutationJournal::kNoFileSystemYet);
  {
    // The raw connection lives in its own block so that it is closed before the journal opens the
    // file again. Schema 2 is claimed here with only two of the three tables in place.
    RawDatabase raw(folder() / JournalDatabase::kFileName);
    ASSERT_EQ(raw.exec("UPDATE journal_identity SET value='2' WHERE key='schema';"
                       "CREATE TABLE fs_nodes(x);CREATE TABLE fs_links(x);"),
              SQLITE_OK);
  }
  // A schema number without all of its tables is refused as invalid data; the open neither falls
  // back to schema 1 nor creates what is absent.
  EXPECT_KESSA_FAILURE(open(), KessaFailure::kInvalidData, JournalInspector::kIncompleteFileSystem);
  {
    RawDatabase raw(folder() / JournalDatabase::kFileName);
    ASSERT_EQ(raw.exec("CREATE TABLE fs_state(x)"), SQLITE_OK);
  }
  EXPECT_TRUE(open()->overlayEnabled());
  auto reader = MutationJournal::openReader(folder(), identity_, drive_);
  EXPECT_TRUE(reader->overlayEnabled());
  // A reader is opened without quotas and reports zero entries. The enqueue below still fails with
  // a conflict and not with a full journal, because with the file system present changes must go
  // through its own operations.
  EXPECT_EQ(reader->quotas().maxEntries, 0);
  EXPECT_KESSA_FAILURE(reader->enqueue(createOf("/a"), {}), KessaFailure::kConflict,
                       MutationJournal::kUseFileSystemOperations);
  EXPECT_KESSA_FAILURE(MutationJournal::openReader(folder(), identity_, "other"),
                       KessaFailure::kConflict, JournalInspector::kForeignJournal);
}

TEST_F(MutationJournalTest, QuotasHoldExactlyAtTheirBounds) {
  auto journal = open({.maxBytes = 100, .maxEntries = 3, .maxNamespaceBytes = 1});
  const JournalVersion none = JournalVersion::remote("");
  journal->enqueue(writeTo("/a", none), Bytes(60, 'a'));
  // The limit is inclusive: 60 + 41 = 101 is over 100 and refused, while 60 + 40 = 100 below is
  // accepted. The refused change must leave nothing behind, or the 40 bytes would no longer fit.
  EXPECT_KESSA_FAILURE(journal->enqueue(writeTo("/a", none), Bytes(41, 'b')),
                       KessaFailure::kNoSpace, MutationJournal::kJournalFull);
  journal->enqueue(writeTo("/a", none), Bytes(40, 'c'));
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{2, 0, 0, 100}));
  journal->enqueue(createOf("/b"), {});
  // Three rows: full by count, even for a change without bytes.
  EXPECT_KESSA_FAILURE(journal->enqueue(createOf("/c"), {}), KessaFailure::kNoSpace,
                       MutationJournal::kJournalFull);
}

TEST_F(MutationJournalTest, AnEnqueueDoesNoMoreWorkWithALongQueueThanWithAnEmptyOne) {
  testing::StatementTrace trace;
  auto journal = open();
  const JournalVersion none = JournalVersion::remote("");
  // The statement of one enqueue that took the most steps, with its text.
  const auto heaviest = [&] {
    // Throws away what the open and earlier enqueues left in the trace, so that only the
    // statements of the next enqueue are compared.
    trace.take();
    journal->enqueue(writeTo("/a", none), Bytes(10, 'a'));
    testing::StatementTrace::Run most;
    for (auto& run : trace.take()) {
      // The step count is compared before the run is moved from, and the strict comparison keeps
      // the first of several equal runs.
      if (run.steps > most.steps) most = std::move(run);
    }
    return most;
  };
  const auto empty = heaviest();
  ASSERT_GT(empty.steps, 0) << "the trace saw no statement";
  for (int i = 0; i < 1000; ++i) journal->enqueue(writeTo("/a", none), Bytes(10, 'a'));
  // By now 1001 rows are queued: the one measured first and the thousand from the loop. The slack
  // of 50 steps allows for small differences and stays far below one step per row.
  const auto queued = heaviest();
  // A statement that visits every row would take thousands of steps here.
  EXPECT_LT(queued.steps, empty.steps + 50) << queued.sql;
}

TEST_F(MutationJournalTest, AJournalMadeBeforeTheKeptCountsGetsThemRightAtItsNextOpen) {
  const JournalVersion none = JournalVersion::remote("");
  {
    auto journal = open();
    journal->enqueue(writeTo("/a", none), Bytes(60, 'a'));
    journal->enqueue(createOf("/b"), {});
    journal->close();
  }
  // Leaves the two rows in place but takes away the table of totals and the triggers named after
  // it, so the next open has to work the totals out from the rows.
  ASSERT_EQ(raw().exec("DROP TRIGGER mutation_counts_insert; DROP TRIGGER mutation_counts_delete;"
                       "DROP TRIGGER mutation_counts_payload; DROP TABLE mutation_counts"),
            SQLITE_OK);
  auto journal = open({.maxBytes = 100, .maxEntries = 3, .maxNamespaceBytes = 1});
  // Shows that the totals were recounted as 60 bytes and two rows: 60 + 41 is over the limit, 60 +
  // 40 just fits as the third row, and a fourth row is refused by count although it carries no
  // bytes.
  EXPECT_KESSA_FAILURE(journal->enqueue(writeTo("/a", none), Bytes(41, 'b')),
                       KessaFailure::kNoSpace, MutationJournal::kJournalFull);
  journal->enqueue(writeTo("/a", none), Bytes(40, 'c'));
  EXPECT_KESSA_FAILURE(journal->enqueue(createOf("/c"), {}), KessaFailure::kNoSpace,
                       MutationJournal::kJournalFull);
  // A damaged count table is refused, never rebuilt behind the journal's back.
  ASSERT_EQ(raw().exec("INSERT INTO mutation_counts VALUES(0,0)"), SQLITE_OK);
  // The journal was already open when the row was added, so the totals are checked at the enqueue
  // and not just at the open. The queue is also full here, yet the damage is what gets reported.
  EXPECT_KESSA_FAILURE(journal->enqueue(createOf("/c"), {}), KessaFailure::kInvalidData,
                       MutationJournal::kIntegrityFailure);
}

TEST_F(MutationJournalTest, ACommitFreesTheRowsNothingWaitingNamesAndTheQuotaCountsTheRest) {
  // Four creates pass through a journal with room for three rows. If committed rows stayed, the
  // fourth enqueue would be refused.
  auto journal = open({.maxBytes = 100, .maxEntries = 3, .maxNamespaceBytes = 1});
  // Nothing names these: each leaves the queue with its commit, so the rows never fill it.
  for (const char* path : {"/a", "/b", "/c", "/d"}) {
    journal->enqueue(createOf(path), {});
    commitHead(*journal);
    EXPECT_EQ(journal->snapshot(), MutationSnapshot{}) << path;
  }
  const Uuid created = journal->enqueue(createOf("/e"), {});
  const Uuid written =
      journal->enqueue(writeTo("/e", JournalVersion::result(created)), bytesOf("x"));
  commitHead(*journal);
  // The write still needs the receipt of the create: the committed row stays and counts.
  EXPECT_EQ(journal->record(created).state, "committed");
  // One change is pending, one is completed, and the single payload byte is that of the waiting
  // write. With the create of /f there are three rows, so /g is refused although only two of them
  // still wait.
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{1, 1, 0, 1}));
  journal->enqueue(createOf("/f"), {});
  EXPECT_KESSA_FAILURE(journal->enqueue(createOf("/g"), {}), KessaFailure::kNoSpace,
                       MutationJournal::kJournalFull);
  // The write's commit frees it and the receipt it named, in the same transaction.
  commitHead(*journal);
  EXPECT_KESSA_FAILURE(journal->record(created), KessaFailure::kNotFound,
                       MutationJournal::kNotFound);
  EXPECT_KESSA_FAILURE(journal->record(written), KessaFailure::kNotFound,
                       MutationJournal::kNotFound);
  // Only the create of /f is left, and it has no payload.
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{1, 0, 0, 0}));
  journal->enqueue(createOf("/g"), {});
  // Each commit has already freed what it could, so the full pruning finds nothing more.
  EXPECT_EQ(journal->pruneCompleted(), 0);
}

TEST_F(MutationJournalTest, AReopenedJournalKnowsWhichReceiptsItsWaitingChangesName) {
  Uuid created = Uuid::random();
  Uuid shared = Uuid::random();
  {
    auto journal = open();
    created = journal->enqueue(createOf("/a"), {});
    shared = journal->enqueue(createOf("/b"), {});
    journal->enqueue(writeTo("/a", JournalVersion::result(created)), bytesOf("1"));
    // Two changes name the second create; one names it twice.
    journal->enqueue(
        C::Rename{"/b", JournalVersion::result(shared), "/c", JournalVersion::result(shared)}, {});
    journal->enqueue(writeTo("/b", JournalVersion::result(shared)), bytesOf("2"));
  }
  // The first journal went out of scope without a commit, so which receipts are still needed must
  // be learned again from the waiting rows.
  auto journal = open();
  commitHead(*journal);
  commitHead(*journal);
  // Both creates are committed and kept, while the write of /a, the rename and the write of /b
  // wait. The two bytes are the payloads "1" and "2".
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{3, 2, 0, 2}));
  commitHead(*journal);  // the write of /a frees the first create
  EXPECT_KESSA_FAILURE(journal->record(created), KessaFailure::kNotFound,
                       MutationJournal::kNotFound);
  // The rename and the write of /b have not been sent and both still name this create.
  EXPECT_EQ(journal->record(shared).state, "committed");
}

TEST_F(MutationJournalTest, AReceiptNamedByARolledBackChangeWaitsForTheFullPruning) {
  auto journal = open();
  const Uuid created = journal->enqueue(createOf("/a"), {});
  // A caller that inserts a change naming the create and then rolls its transaction back.
  journal->exclusive([&](HeldJournal& held) {
    // Nothing commits this transaction, so leaving the block rolls it back and the inserted row
    // disappears.
    JournalTransaction transaction(held.database(), JournalTransaction::Mode::immediate);
    held.insert(writeTo("/a", JournalVersion::result(created)), bytesOf("gone"));
  });
  commitHead(*journal);
  // The commit cannot tell the insert did not stand, so the receipt stays; pruning reads the
  // queue itself and frees it.
  EXPECT_EQ(journal->record(created).state, "committed");
  EXPECT_EQ(journal->pruneCompleted(), 1);
  // The totals are back to zero as well: the rolled back insert left neither a row nor its payload
  // bytes in the counts.
  EXPECT_EQ(journal->snapshot(), MutationSnapshot{});
}

TEST_F(MutationJournalTest, AnUnreadableWaitingChangeKeepsEveryReceipt) {
  Uuid created = Uuid::random();
  Uuid damaged = Uuid::random();
  {
    auto journal = open();
    created = journal->enqueue(createOf("/a"), {});
    damaged = journal->enqueue(createOf("/b"), {});
  }
  // Only the command changes and the stored digest stays, so the row no longer passes its check.
  // The create of /a ahead of it is untouched and can still be sent.
  ASSERT_EQ(raw().exec("UPDATE mutations SET command=X'7B7D' WHERE id='" + damaged.text() + "'"),
            SQLITE_OK);
  auto journal = open();
  commitHead(*journal);
  // What the damaged row needs is unknown: nothing is freed, and pruning refuses as before.
  EXPECT_EQ(journal->record(created).state, "committed");
  EXPECT_KESSA_FAILURE(journal->pruneCompleted(), KessaFailure::kInvalidData,
                       MutationJournal::kIntegrityFailure);
  EXPECT_EQ(journal->snapshot().completed, 1);
}

TEST_F(MutationJournalTest, DependenciesMustNameAnEarlierChangeThatIsNoDelete) {
  auto journal = open();
  // A delete leaves no version behind that a later change could build on, so naming its result is
  // refused as invalid input, unlike an unknown id, which is not found.
  const Uuid deleted = journal->enqueue(C::Delete{"/x", JournalVersion::remote("v")}, {});
  EXPECT_KESSA_FAILURE(
      journal->enqueue(writeTo("/x", JournalVersion::result(deleted)), bytesOf("a")),
      KessaFailure::kInvalidInput, MutationJournal::kDeletedDependency);
  EXPECT_KESSA_FAILURE(
      journal->enqueue(writeTo("/x", JournalVersion::result(Uuid::random())), bytesOf("a")),
      KessaFailure::kNotFound, MutationJournal::kNotFound);
  // Any state of the earlier change will do.
  const Uuid created = journal->enqueue(createOf("/y"), {});
  journal->enqueue(writeTo("/y", JournalVersion::result(created)), bytesOf("a"));
  // The delete, the create and the last write. The two refused writes added no row.
  EXPECT_EQ(journal->snapshot().pending, 3);
}

TEST_F(MutationJournalTest, ARowThatFailsItsCheckKeepsFailingAndIsNeverRepaired) {
  const JournalVersion none = JournalVersion::remote("");
  struct Case {
    const char* change;
    std::string message;
  };
  // The digest covers command, payload and response, so the first three edits make it stale, and
  // the fourth shows that its letter case counts. Attempts, state and retry time lie outside the
  // digest and need checks of their own. The last edit keeps the same three bytes but stores them
  // as text, which in this column stands for a reference to a staged file.
  const Case cases[] = {
      {"UPDATE mutations SET payload=X'41424344'", MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET command=CAST(replace(CAST(command AS TEXT),'\\/a','\\/b') AS BLOB)",
       MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET response=X'00'", MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET digest=upper(digest)", MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET attempts=-1", MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET state='sent'", MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET retry_at='soon'", MutationJournal::kIntegrityFailure},
      {"UPDATE mutations SET payload=CAST('abc' AS TEXT)", MutationJournal::kIntegrityFailure},
  };
  for (const Case& c : cases) {
    // Each case gets its own journal, because a damaged row stays at the head and would block the
    // cases after it.
    testing::TemporaryDirectory root;
    auto journal =
        MutationJournal::openWriter(root / "j", identity_, drive_, MutationJournal::kDriveQuotas);
    const Uuid id = journal->enqueue(writeTo("/a", none), bytesOf("abc"));
    {
      RawDatabase raw(root / "j" / JournalDatabase::kFileName);
      ASSERT_EQ(raw.exec(c.change), SQLITE_OK) << c.change;
    }
    EXPECT_KESSA_FAILURE(journal->record(id), KessaFailure::kInvalidData, c.message);
    // Asked twice on purpose: the first failure must not have changed the row so that the second
    // read succeeds.
    EXPECT_KESSA_FAILURE(journal->record(id), KessaFailure::kInvalidData, c.message);
    EXPECT_KESSA_FAILURE(journal->replayOne(transport_, 1e9, nullptr), KessaFailure::kInvalidData,
                         c.message);
    // This holds for the unknown state 'sent' too: the row still counts as pending and does not
    // drop out of the totals.
    EXPECT_EQ(journal->snapshot().pending, 1) << c.change;
  }
}

TEST_F(MutationJournalTest, AWellHashedCommandOfNoKnownCaseIsUnreadable) {
  auto journal = open();
  const Uuid id = journal->enqueue(createOf("/a"), {});
  const std::string unknown = R"({"teleport":{"path":"\/a"}})";
  // The digest is computed for the altered command, so the integrity check passes and the failure
  // must come from decoding the command itself.
  const std::string digest = MutationJournal::rowDigest(bytesOf(unknown), {}, {});
  ASSERT_EQ(raw().exec("UPDATE mutations SET command=CAST('" + unknown + "' AS BLOB),digest='" +
                       digest + "'"),
            SQLITE_OK);
  EXPECT_KESSA_FAILURE(journal->record(id), KessaFailure::kInvalidData,
                       MutationJournal::kUnreadableOperation);
}

TEST_F(MutationJournalTest, TheRowDigestFramesEachPartWithItsLength) {
  const std::string command = R"({"create":{"directory":false,"path":"\/a"}})";
  // Each part is its length in decimal, a zero byte, then its bytes. The command has 43 bytes, so
  // the text is "43", zero, the command, then "0" and zero twice for the empty payload and
  // response. The explicit length of 1 is needed because a plain literal would end at the zero
  // byte.
  const std::string framed = std::to_string(command.size()) + std::string("\0", 1) + command + "0" +
                             std::string("\0", 1) + "0" + std::string("\0", 1);
  EXPECT_EQ(MutationJournal::rowDigest(bytesOf(command), {}, {}), Sha256::hex(framed));
  // Without the lengths both calls would hash the same "abc", and bytes could move from one part
  // to the next unnoticed.
  EXPECT_NE(MutationJournal::rowDigest(bytesOf("ab"), bytesOf("c"), {}),
            MutationJournal::rowDigest(bytesOf("a"), bytesOf("bc"), {}));

  auto journal = open();
  const Uuid id = journal->enqueue(createOf("/a"), {});
  // This also pins how enqueue writes a command: field order, spacing and the escaped slash must
  // give exactly the bytes above.
  EXPECT_EQ(raw().text("SELECT digest FROM mutations"), Sha256::hex(framed));
  EXPECT_EQ(raw().text("SELECT id FROM mutations"), id.text());
  const MutationRecord record = journal->record(id);
  EXPECT_EQ(record.state, "pending");
  EXPECT_EQ(record.attempts, 0);
  EXPECT_EQ(record.retryAt, 0);
  EXPECT_FALSE(record.error);
  EXPECT_FALSE(record.response);
  EXPECT_KESSA_FAILURE(journal->record(Uuid::random()), KessaFailure::kNotFound,
                       MutationJournal::kNotFound);
}

TEST_F(MutationJournalTest, ANewSessionReleasesOnlyTheChangesRefusedAsNotSignedIn) {
  auto journal = open();
  const Uuid first = journal->enqueue(createOf("/a"), {});
  const Uuid second = journal->enqueue(createOf("/b"), {});
  // State, error and retry time are not part of the row digest, so these edits leave both rows
  // readable.
  ASSERT_EQ(
      raw().exec("UPDATE mutations SET state='blocked',error=401,retry_at=5 WHERE id='" +
                 first.text() + "';UPDATE mutations SET state='blocked',error=409 WHERE id='" +
                 second.text() + "'"),
      SQLITE_OK);
  // A session digest that differs from the stored one releases the rows blocked with 401, clearing
  // their error and retry time, and is then stored itself. The 409 is no matter of signing in and
  // stays blocked.
  journal->prepareSession("digest-1");
  EXPECT_EQ(journal->record(first).state, "pending");
  EXPECT_EQ(journal->record(first).retryAt, 0);
  EXPECT_FALSE(journal->record(first).error);
  EXPECT_EQ(journal->record(second).state, "blocked");
  EXPECT_EQ(raw().text("SELECT value FROM journal_identity WHERE key='session'"), "digest-1");

  // The same session again releases nothing: each refusal is released once per new sign-in.
  ASSERT_EQ(
      raw().exec("UPDATE mutations SET state='blocked',error=401 WHERE id='" + first.text() + "'"),
      SQLITE_OK);
  journal->prepareSession("digest-1");
  EXPECT_EQ(journal->record(first).state, "blocked");
  journal->prepareSession("digest-2");
  EXPECT_EQ(journal->record(first).state, "pending");
}

TEST_F(MutationJournalTest, PruningKeepsAReceiptAPendingChangeStillNames) {
  auto journal = open();
  const Uuid created = journal->enqueue(createOf("/a"), {});
  const Uuid written =
      journal->enqueue(writeTo("/a", JournalVersion::result(created)), bytesOf("hello"));
  commitHead(*journal);
  EXPECT_EQ(journal->pruneCompleted(), 0);
  EXPECT_EQ(journal->record(created).state, "committed");
  commitHead(*journal);
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{}));
  EXPECT_KESSA_FAILURE(journal->record(written), KessaFailure::kNotFound,
                       MutationJournal::kNotFound);

  const Uuid other = journal->enqueue(createOf("/b"), {});
  journal->enqueue(writeTo("/b", JournalVersion::result(other)), bytesOf("b"));
  commitHead(*journal);
  // The committed create gets an id that cannot be parsed. Pruning then cannot tell whether a
  // waiting change names it, so it fails and deletes nothing.
  ASSERT_EQ(raw().exec("UPDATE mutations SET id='not-a-uuid' WHERE state='committed'"), SQLITE_OK);
  EXPECT_KESSA_FAILURE(journal->pruneCompleted(), KessaFailure::kInvalidData,
                       MutationJournal::kInvalidJournalId);
  EXPECT_EQ(journal->snapshot().completed, 1);
}

TEST_F(MutationJournalTest, ARetryRequestReleasesOnlyTheRefusalItWasMadeFor) {
  auto journal = open();
  const Uuid id = journal->enqueue(C::Delete{"/missing", JournalVersion::remote("v")}, {});
  // The service answers 404: the change is blocked after its first attempt.
  ASSERT_EQ(journal->replayOne(transport_, 1e9, nullptr), JournalReplay::blocked(id, 404));
  // The attempt number ties the request to one refusal: it must equal the attempts recorded in the
  // row, which is 1 after the first replay.
  const JournalRetryRequest request{
      .identity = identity_, .drive = drive_, .mutation = id, .attempt = 1};

  struct Case {
    const char* name;
    JournalRetryRequest request;
  };
  const Case refused[] = {
      {"stale attempt", {identity_, drive_, id, 0}},
      {"later attempt", {identity_, drive_, id, 2}},
      {"other change", {identity_, drive_, Uuid::random(), 1}},
  };
  for (const Case& c : refused) {
    // A request that does not fit is answered with false and changes nothing. One for another
    // identity, further down, is a failure instead.
    EXPECT_FALSE(journal->acceptRetry(c.request)) << c.name;
    EXPECT_EQ(journal->record(id).state, "blocked") << c.name;
  }
  EXPECT_KESSA_FAILURE(journal->acceptRetry({"other", drive_, id, 1}), KessaFailure::kConflict,
                       JournalInspector::kForeignJournal);
  EXPECT_TRUE(journal->acceptRetry(request));
  EXPECT_EQ(journal->record(id).state, "pending");
  // Release keeps the attempt count. The next refusal is therefore attempt 2, and a request made
  // for attempt 1 can no longer match it.
  EXPECT_EQ(journal->record(id).attempts, 1);
  // Taken once: the change is no longer blocked.
  EXPECT_FALSE(journal->acceptRetry(request));

  ASSERT_EQ(journal->replayOne(transport_, 1e9, nullptr), JournalReplay::blocked(id, 404));
  // An id that is not in the journal is passed over without a failure, and the blocked change is
  // left alone.
  journal->retryBlocked(Uuid::random());
  EXPECT_EQ(journal->record(id).state, "blocked");
  journal->retryBlocked(id);
  EXPECT_EQ(journal->record(id).state, "pending");
  EXPECT_EQ(journal->record(id).attempts, 2);
}

}  // namespace
}  // namespace kessa
