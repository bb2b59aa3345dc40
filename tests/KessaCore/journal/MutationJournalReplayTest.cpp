/*
 * Exercises replayOne, which takes the change at the head of a mutation journal, sends it through
 * a transport to a test service and records the result. A test usually enqueues changes, injects a
 * fault for the call it cares about, replays at a given time, then compares the returned outcome
 * with the stored row and with what the service logged or applied. Outcomes are committed, waiting
 * with a retry time, blocked with a status, busy or idle. The fixture supplies the service,
 * transport, drive and identity, and TestOverlay stands in for the namespace where a journal has
 * one. Since time is an argument, retries are tested without sleeping; only the test of a step in
 * flight uses a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "KessaCore/journal/JournalTransaction.h"
#include "tests/KessaCore/journal/JournalQueueFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::Fault;
using testing::FaultPlan;
using Kind = JournalReplay::Kind;

// The time passed to replayOne, in seconds. Expected retry times are written as offsets from it,
// so they compare exactly.
constexpr double kNow = 1000;

// The namespace's part as a test plays it: every change belongs to one file, which has all the
// queue's waiting bytes to send, and the commit can be refused.
class TestOverlay final : public JournalOverlay {
 public:
  explicit TestOverlay(std::string drive) : drive_(std::move(drive)) {}

  // Adds 100 to the attempts as a visible mark: a change committed at its first attempt then reads
  // 101, while one whose commit is refused reads 1. The update has to come before the throw, or
  // there would be nothing for the rollback to undo.
  void commitOverlay(HeldJournal& journal, const Uuid& id, ByteView) override {
    // Inside the replay's transaction: a write of the namespace rolls back with it.
    journal.database().query("UPDATE mutations SET attempts=attempts+100 WHERE id=?",
                             {JournalValue::text(id.text())});
    if (refusal) throw *refusal;
    // Reached only when the commit is not refused. This list lives in memory, so a rollback would
    // not take the id out again.
    committed.push_back(id);
  }
  // Gives the same entry for any change, so the activity record's id ends in inode-7 and its name
  // is report.txt whatever path the command has.
  std::optional<FileEntry> activityEntry(HeldJournal&, const Uuid&) override {
    FileEntry entry;
    entry.drive = drive_;
    entry.path = "/docs/report.txt";
    entry.inode = "inode-7";
    entry.kind = "file";
    return entry;
  }
  // Counts blocked rows as well as pending ones, and ignores the inode. SUM over no rows is NULL,
  // which COALESCE turns into 0 so that the integer read still finds a value.
  std::optional<std::int64_t> pendingBytes(HeldJournal& journal, const std::string&) override {
    return *journal.database()
                .query(
                    "SELECT COALESCE(SUM(length(payload)),0) n FROM mutations WHERE "
                    "state!='committed'")
                .front()
                .at("n")
                .ifInteger();
  }

  // When set, commitOverlay throws it after its update, as a namespace that rejects the receipt
  // would.
  std::optional<KessaFailure> refusal;
  std::vector<Uuid> committed;

 private:
  std::string drive_;
};

class MutationJournalReplayTest : public testing::JournalQueueFixture {
 protected:
  // The number of changes the service applied to the drive.
  std::size_t appliedChanges() {
    // Asking since 0 returns the drive's events from the start, so a test that has seeded files
    // takes a count first and compares against it.
    return service()
        .model()
        .call("events", {{"drive", drive_}, {"since", 0}}, service().token(), {})
        .size();
  }
  // Inserts `command` the way the namespace does: inside its own transaction on the journal.
  Uuid insertAsNamespace(MutationJournal& journal, const JournalCommand& command,
                         ByteView payload) {
    // Enabling the overlay marks the journal as belonging to a namespace. After that a plain
    // enqueue is refused, and replayOne fails until setOverlay has been called.
    return journal.exclusive([&](HeldJournal& held) {
      held.setOverlayEnabled(true);
      return JournalTransaction::run(held.database(), JournalTransaction::Mode::immediate,
                                     [&] { return held.insert(command, payload); });
    });
  }
};

TEST_F(MutationJournalReplayTest, EachOutcomeIsRecordedWithItsStateAndDelay) {
  // A complete receipt except that it names another drive, so the mismatch alone has to cause the
  // 422. The escaped slash is ordinary JSON for "/".
  const std::string entryOfOtherDrive =
      R"({"drive":"other","path":"\/f","inode":"i","kind":"file","head":"h","size":0,"modified":0})";
  // Names the right drive and lacks only the head, without which a later change could not refer to
  // this one's result.
  const std::string entryWithoutHead = json::write(Json{{"drive", drive_},
                                                        {"path", "/f"},
                                                        {"inode", "i"},
                                                        {"kind", "file"},
                                                        {"size", 0},
                                                        {"modified", 0}});
  // The error column has three forms: none after a commit, 0 for a failure that has no HTTP
  // status, and otherwise the status itself.
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    JournalReplay expected;  // the id filled in below for committed and blocked
    std::optional<std::int64_t> error;
  };
  // A 200 reply is not enough for a commit. An entry with a wrong or missing field blocks with
  // 422, whereas a reply that is no entry at all waits with error 0, like a lost connection. For
  // Retry-After the longer wait wins: against the first back-off of 2 seconds, 120 gives 120 and 1
  // gives 2.
  std::vector<Case> cases = {
      {"accepted", std::nullopt, JournalReplay::committed(Uuid::random()), std::nullopt},
      {"a keyed reply without the idempotency header", Fault::withoutIdempotencyHeader(),
       JournalReplay::blocked(Uuid::random(), 501), 501},
      {"a receipt of another drive", Fault::reply(200, entryOfOtherDrive),
       JournalReplay::blocked(Uuid::random(), 422), 422},
      {"a receipt without a head", Fault::reply(200, entryWithoutHead),
       JournalReplay::blocked(Uuid::random(), 422), 422},
      {"a reply that is no entry", Fault::reply(200, "[1]"), JournalReplay::waiting(kNow + 2), 0},
      {"a lost connection", Fault::drop(), JournalReplay::waiting(kNow + 2), 0},
      {"Retry-After above the back-off", Fault::error(503, "Busy.").withRetryAfter("120"),
       JournalReplay::waiting(kNow + 120), 503},
      {"Retry-After below the back-off", Fault::error(503, "Busy.").withRetryAfter("1"),
       JournalReplay::waiting(kNow + 2), 503},
  };
  // These statuses leave the change pending with the first back-off of 2 seconds, and the status
  // is kept as the row's error.
  for (const int status : {408, 425, 429, 500, 502, 503, 504}) {
    cases.push_back(
        {"transient", Fault::error(status, "Later."), JournalReplay::waiting(kNow + 2), status});
  }
  // These statuses block the change at its first attempt. 501 belongs here although its neighbours
  // 500, 502, 503 and 504 are retried.
  for (const int status : {400, 401, 403, 404, 409, 412, 413, 422, 501}) {
    cases.push_back({"refused", Fault::error(status, "No."),
                     JournalReplay::blocked(Uuid::random(), status), status});
  }
  // The journal is new for each case but the service is shared, so the number keeps a path from
  // meeting a file that an earlier case created.
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.name) + " " + std::to_string(c.error.value_or(200));
    testing::TemporaryDirectory root;
    auto journal =
        MutationJournal::openWriter(root / "j", identity_, drive_, MutationJournal::kDriveQuotas);
    const std::string path = "/f" + std::to_string(n++);
    const Uuid id = journal->enqueue(createOf(path), {});
    // A change behind that names it keeps its row, committed, to be looked at.
    journal->enqueue(writeTo(path, JournalVersion::result(id)), bytesOf("x"));
    if (c.fault) service().inject(FaultPlan::procedure("create"), *c.fault);
    JournalReplay expected = c.expected;
    // The ids in the table are random placeholders, since the real one exists only after enqueue.
    // Waiting outcomes carry no id and stay as they are.
    if (expected.id) expected.id = id;
    EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), expected) << label;
    const MutationRecord row = journal->record(id);
    EXPECT_EQ(row.attempts, 1) << label;
    EXPECT_EQ(row.error, c.error) << label;
    // A waiting outcome is stored as "pending"; what sets it apart from an untried row is its
    // retry time, error and attempt count.
    EXPECT_EQ(row.state, expected.kind == Kind::committed ? "committed"
                         : expected.kind == Kind::blocked ? "blocked"
                                                          : "pending")
        << label;
    EXPECT_EQ(row.retryAt, expected.kind == Kind::waiting ? expected.retryAt : 0) << label;
  }
}

// The wait is 2 seconds doubled for each earlier attempt and capped at 60. With 0 to 4 attempts
// behind it that gives 2, 4, 8, 16 and 32; with 5 and 6 it would be 64 and 128, so both become 60.
TEST_F(MutationJournalReplayTest, TransientFailuresBackOffFromTheAttemptsBeforeThem) {
  auto journal = open();
  const Uuid id = journal->enqueue(createOf("/f"), {});
  // Names the first change's result, which keeps that row readable after its commit for the checks
  // at the end.
  journal->enqueue(writeTo("/f", JournalVersion::result(id)), bytesOf("x"));
  service().inject(FaultPlan::procedure("create"), Fault::error(503, "Later.").repeated(7));
  double now = kNow;
  std::vector<double> delays;
  for (int attempt = 0; attempt < 7; ++attempt) {
    const JournalReplay outcome = journal->replayOne(transport_, now, nullptr);
    ASSERT_EQ(outcome.kind, Kind::waiting);
    delays.push_back(outcome.retryAt - now);
    // Just before the retry time nothing is sent; at it the change goes.
    EXPECT_EQ(journal->replayOne(transport_, outcome.retryAt - 0.5, nullptr), outcome);
    // Moves the time exactly to the retry time, so the next round sends again. The early calls in
    // between must not count as attempts, or the total of 7 below would be higher.
    now = outcome.retryAt;
  }
  EXPECT_EQ(delays, (std::vector<double>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(journal->record(id).attempts, 7);
  // The fault was set for seven calls, so the eighth attempt gets through. Success clears both the
  // error and the retry time.
  EXPECT_EQ(journal->replayOne(transport_, now, nullptr), JournalReplay::committed(id));
  EXPECT_EQ(journal->record(id).error, std::nullopt);
  EXPECT_EQ(journal->record(id).retryAt, 0);
}

TEST_F(MutationJournalReplayTest, ARetryTimeFromAClockSetBackIsCutToTheLongestWait) {
  auto journal = open();
  const Uuid id = journal->enqueue(createOf("/f"), {});
  // Puts the retry time ten hours ahead, at 37000, as if it had been stored before the clock was
  // set back. Replaying at 1000 must cut it to 1060, store that and send nothing, hence the 0
  // attempts.
  ASSERT_EQ(raw().exec("UPDATE mutations SET retry_at=" + std::to_string(kNow + 36000)), SQLITE_OK);
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::waiting(kNow + 60));
  EXPECT_EQ(journal->record(id).retryAt, kNow + 60);
  EXPECT_EQ(journal->record(id).attempts, 0);
  // A wait the service asked for is kept whole.
  service().inject(FaultPlan::procedure("create"),
                   Fault::error(503, "Later.").withRetryAfter("600"));
  // At 1060 the change is sent and the service asks for 600 seconds, giving 1660. One second later
  // 599 seconds remain, far above the 60-second cap, yet the time stays: the length of a wait
  // alone does not decide whether it is cut.
  EXPECT_EQ(journal->replayOne(transport_, kNow + 60, nullptr), JournalReplay::waiting(kNow + 660));
  EXPECT_EQ(journal->replayOne(transport_, kNow + 61, nullptr), JournalReplay::waiting(kNow + 660));
}

TEST_F(MutationJournalReplayTest, DeletionReceiptsMustConfirmWithBooleans) {
  struct Case {
    std::optional<std::string> reply;  // none: the service's own
    JournalReplay::Kind kind;
    std::optional<std::int64_t> error;
  };
  // A receipt confirms a deletion only if it is an object whose "ok" is the boolean true and whose
  // other members are booleans too, so a numeric count blocks even beside "ok":true. Any other
  // valid JSON here blocks with 422, including an array, which for a create would wait. Only text
  // that does not parse is retried.
  const Case cases[] = {
      {std::nullopt, Kind::committed, std::nullopt},
      {R"({"ok":true,"trashed":false})", Kind::committed, std::nullopt},
      {R"({"ok":false})", Kind::blocked, 422},
      {R"({"ok":"yes"})", Kind::blocked, 422},
      {R"({"ok":true,"count":1})", Kind::blocked, 422},
      {R"({})", Kind::blocked, 422},
      {"[true]", Kind::blocked, 422},
      {"not json", Kind::waiting, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/d" + std::to_string(n++);
    service().model().addFile(drive_, path, bytesOf("x"));
    testing::TemporaryDirectory root;
    auto journal =
        MutationJournal::openWriter(root / "j", identity_, drive_, MutationJournal::kDriveQuotas);
    // Expects the head the service holds now, so that a blocked outcome comes from the receipt and
    // not from a stale version.
    const Uuid id = journal->enqueue(C::Delete{path, JournalVersion::remote(headOf(path))}, {});
    if (c.reply) service().inject(FaultPlan::procedure("delete"), Fault::reply(200, *c.reply));
    const JournalReplay outcome = journal->replayOne(transport_, kNow, nullptr);
    EXPECT_EQ(outcome.kind, c.kind) << c.reply.value_or("service");
    if (c.kind == Kind::committed) {
      // No change can name a delete: its row goes with its commit.
      EXPECT_KESSA_FAILURE(journal->record(id), KessaFailure::kNotFound,
                           MutationJournal::kNotFound);
      continue;
    }
    EXPECT_EQ(journal->record(id).error, c.error) << c.reply.value_or("service");
    if (c.kind == Kind::blocked) {
      EXPECT_EQ(journal->record(id).state, "blocked");
    }
  }
}

TEST_F(MutationJournalReplayTest, ACommittedRowKeepsItsReceiptAndFreesItsBytes) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/a b&c=d.txt", bytesOf("old")));
  auto journal = open();
  // The two writes form a chain: the first replaces "old" from offset 0 with "new", the second
  // adds "er" at offset 3 and expects the version the first will produce. That version is unknown
  // at enqueue time and is read from the first receipt during replay.
  const Uuid first = journal->enqueue(
      C::Write{file.path, JournalVersion::remote(*file.head), 0, 1700000000.0}, bytesOf("new"));
  const Uuid second = journal->enqueue(
      C::Write{file.path, JournalVersion::result(first), 3, std::nullopt}, bytesOf("er"));
  // Two changes wait with 3 + 2 = 5 bytes. After the first commit one waits, one is committed and
  // 2 bytes remain, because a committed row drops its payload at once.
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{2, 0, 0, 5}));
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::committed(first));
  const MutationRecord row = journal->record(first);
  EXPECT_EQ(row.state, "committed");
  EXPECT_TRUE(row.payload.empty());
  EXPECT_EQ(FileEntry::fromJson(json::parse(*row.response)).head, headOf(file.path));
  EXPECT_EQ(journal->snapshot(), (MutationSnapshot{1, 1, 0, 2}));

  // The second write expects what the first produced, as its receipt says. Its commit frees
  // both rows: nothing waiting names either.
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::committed(second));
  EXPECT_EQ(journal->snapshot(), MutationSnapshot{});
  EXPECT_EQ(textOf(service().model().readContent(
                {{"drive", drive_}, {"inode", file.inode}, {"offset", "0"}, {"length", "10"}})),
            "newer");
  // The name with query characters travelled whole in the write query, twice.
  const auto writes = [&] {
    std::vector<std::map<std::string, std::string>> queries;
    for (const auto& request : service().log().all()) {
      if (request.method == "PUT") queries.push_back(request.query());
    }
    return queries;
  }();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].at("path"), "/a b&c=d.txt");
  EXPECT_EQ(writes[0].at("modified"), "1700000000.0");
  // The exact count guards the escaping: sent raw, the name would end at "/a b" and add a sixth
  // parameter c with the value "d.txt".
  EXPECT_EQ(writes[0].size(), 5u);
  EXPECT_EQ(writes[1].at("offset"), "3");
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::idle());
}

TEST_F(MutationJournalReplayTest, AChangeMadeAgainstAnOlderVersionIsRefusedByTheService) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/f", bytesOf("first")));
  // Changes the file behind the journal's back, so the head held in `file` is out of date when the
  // write is enqueued.
  service().model().call(
      "truncate", {{"drive", drive_}, {"path", "/f"}, {"expected", *file.head}, {"length", 2}},
      service().token(), {});
  auto journal = open();
  const Uuid write =
      journal->enqueue(writeTo("/f", JournalVersion::remote(*file.head)), bytesOf("stale"));
  // The 412 blocks the change instead of scheduling a retry, since sending the same expected head
  // again could not succeed. The service keeps the truncated "fi", and the row keeps its payload
  // so the bytes are not lost.
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::blocked(write, 412));
  EXPECT_EQ(textOf(service().model().readContent(
                {{"drive", drive_}, {"inode", file.inode}, {"offset", "0"}, {"length", "9"}})),
            "fi");
  EXPECT_EQ(journal->record(write).payload, bytesOf("stale"));
}

TEST_F(MutationJournalReplayTest, ABlockedHeadStopsTheQueueWithoutSending) {
  auto journal = open();
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::idle());
  const Uuid id = journal->enqueue(createOf("/f"), {});
  journal->enqueue(createOf("/g"), {});
  // Sets the state directly, with no error and a retry time long past. The outcome must still
  // carry a status, so 500 stands in for the missing one, and a passed retry time does not release
  // a blocked row. The untouched "/g" behind it must not overtake it.
  ASSERT_EQ(raw().exec("UPDATE mutations SET state='blocked',error=NULL,retry_at=1 WHERE id='" +
                       id.text() + "'"),
            SQLITE_OK);
  service().clearLog();
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::blocked(id, 500));
  EXPECT_TRUE(service().log().all().empty());
  EXPECT_EQ(journal->record(id).attempts, 0);
}

TEST_F(MutationJournalReplayTest, CapabilitiesAreCheckedBeforeAnythingIsSent) {
  // Announces replay support and nothing more. The reply is injected once, yet later cases still
  // expect 501, so the transport has to keep the first answer it got; that is why a separate one
  // is made here and transport_ is left alone.
  service().inject(FaultPlan::procedure("capabilities"),
                   Fault::reply(200, R"({"mutationReplay":1})"));
  CloudJournalTransport basic(*client_);
  const FileEntry file = FileEntry::fromJson(service().model().addFile(drive_, "/f", bytesOf("x")));
  struct Case {
    JournalCommand command;
    std::optional<std::int64_t> error;  // none: committed
  };
  // The two creates differ only in the modification time: the dated one needs more than basic
  // replay and is blocked, the plain one goes through.
  const Case cases[] = {
      {C::SetModified{"/f", JournalVersion::remote(*file.head), 5}, 501},
      {C::Create{"/dated", false, 5.0}, 501},
      {C::Clone{"/copy", file.inode, *file.head}, 501},
      {C::Create{"/plain", false, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::TemporaryDirectory root;
    auto journal =
        MutationJournal::openWriter(root / "j", identity_, drive_, MutationJournal::kDriveQuotas);
    const Uuid id = journal->enqueue(c.command, {});
    service().clearLog();
    const JournalReplay outcome = journal->replayOne(basic, kNow, nullptr);
    if (c.error) {
      EXPECT_EQ(outcome, JournalReplay::blocked(id, *c.error));
      // At most the question about capabilities went out, never the change.
      for (const auto& request : service().log().all()) {
        EXPECT_EQ(request.action(), "capabilities");
      }
    } else {
      EXPECT_EQ(outcome, JournalReplay::committed(id));
    }
  }
  // The base check of a journal with a namespace is the file-system one.
  testing::TemporaryDirectory root;
  auto journal =
      MutationJournal::openWriter(root / "j", identity_, drive_, MutationJournal::kDriveQuotas);
  TestOverlay overlay(drive_);
  journal->setOverlay(&overlay);
  // A create without a date, like "/plain" above, but now blocked with 501 because the journal has
  // a namespace.
  const Uuid id = insertAsNamespace(*journal, createOf("/ns"), {});
  EXPECT_EQ(journal->replayOne(basic, kNow, nullptr), JournalReplay::blocked(id, 501));
}

TEST_F(MutationJournalReplayTest, AStepInFlightKeepsOtherStepsPruningAndCloseOut) {
  auto journal = open();
  const Uuid id = journal->enqueue(createOf("/f"), {});
  auto gate = std::make_shared<testing::FaultGate>();
  service().inject(FaultPlan::procedure("create"), Fault::heldAt(gate));
  std::optional<JournalReplay> outcome;
  // Declared after the journal and the outcome, so its destructor, which joins, runs while both
  // still exist.
  std::jthread replay([&] { outcome = journal->replayOne(transport_, kNow, nullptr); });
  // Waits until the request is held at the service. Without this the call below could start first
  // and become the step in flight itself, and then nothing would be busy.
  ASSERT_TRUE(testing::eventually([&] { return gate->waiting() == 1; }))
      << "the create never reached the service";
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::busy());
  EXPECT_KESSA_FAILURE(journal->pruneCompleted(), KessaFailure::kConflict,
                       MutationJournal::kInFlight);
  EXPECT_KESSA_FAILURE(journal->retryBlocked(id), KessaFailure::kConflict,
                       MutationJournal::kInFlight);
  EXPECT_KESSA_FAILURE(journal->close(), KessaFailure::kConflict, MutationJournal::kInFlight);
  // Inserts go on behind the head being sent.
  const Uuid behind = journal->enqueue(createOf("/g"), {});
  gate->open();
  // The outcome is written by the other thread without a lock, so it may be read only after the
  // join.
  replay.join();
  EXPECT_EQ(outcome, JournalReplay::committed(id));
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::committed(behind));
  journal->close();
}

TEST_F(MutationJournalReplayTest, ACancelledStepWaitsInsteadOfBlocking) {
  auto journal = open();
  const Uuid id = journal->enqueue(createOf("/f"), {});
  std::stop_source stop;
  // The stop is requested before the call, so the step is cancelled from the start. It counts as a
  // failure without a status: error 0 and the usual first wait of 2 seconds, leaving the change to
  // be sent later.
  stop.request_stop();
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr, stop.get_token()),
            JournalReplay::waiting(kNow + 2));
  EXPECT_EQ(journal->record(id).error, 0);
  EXPECT_EQ(appliedChanges(), 0u);
}

TEST_F(MutationJournalReplayTest, ALostReplyIsResentWithTheSameKeyAndAppliedOnce) {
  const FileEntry file =
      FileEntry::fromJson(service().model().addFile(drive_, "/f", bytesOf("0123456789")));
  // Counted after the file is seeded, so only the write can raise it.
  const std::size_t before = appliedChanges();
  auto journal = open();
  const Uuid id =
      journal->enqueue(writeTo("/f", JournalVersion::remote(*file.head), 10), bytesOf("more"));
  // The service applies the write, but the reply is lost. The journal cannot tell this from a
  // write that never arrived, so it must keep the change pending and send it again.
  service().inject(FaultPlan::kContentWrite, Fault::dropHalfway());
  EXPECT_EQ(journal->replayOne(transport_, kNow, nullptr), JournalReplay::waiting(kNow + 2));
  EXPECT_EQ(journal->record(id).state, "pending");
  EXPECT_EQ(appliedChanges(), before + 1);
  // The resend still expects the old head, which the first delivery has already replaced. It
  // commits because the service recognises the key, which is the change's own id, and the count of
  // applied changes stays the same.
  EXPECT_EQ(journal->replayOne(transport_, kNow + 2, nullptr), JournalReplay::committed(id));
  EXPECT_EQ(appliedChanges(), before + 1);
  std::vector<std::string> keys;
  for (const auto& request : service().log().all()) {
    if (request.method == "PUT") keys.push_back(request.header("Idempotency-Key").value_or(""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{id.text(), id.text()}));
}

TEST_F(MutationJournalReplayTest, TheActivityLogFollowsEachUploadInOrder) {
  testing::ManualClock clock;
  const std::string key = drive_ + ":inode-7";
  struct Case {
    const char* name;
    std::string path;
    std::optional<Fault> fault;
    std::optional<KessaFailure> refusal;
    std::optional<FileSyncActivity::Item> item;  // none: no record at all
  };
  // The file's two changes are its bytes to send; after the first the upload goes on.
  const FileSyncActivity::Item sent{.id = key,
                                    .name = "report.txt",
                                    .updated = clock.wallSeconds(),
                                    .total = 6,
                                    .acknowledged = 5,
                                    .active = true,
                                    .failed = false,
                                    .durable = true,
                                    .awaitingJournal = true};
  // The body went out before the failure.
  FileSyncActivity::Item failed = sent;
  failed.active = false;
  failed.failed = true;
  // The last two cases expect no record. The housekeeping file is known by the command's path,
  // since the overlay reports report.txt for it as well, and without file-system support the
  // change is turned down before an upload begins.
  const Case cases[] = {
      {"committed", "/f", std::nullopt, std::nullopt, sent},
      {"transient", "/f", Fault::error(503, "Later."), std::nullopt, failed},
      {"refused", "/f", Fault::error(412, "Changed."), std::nullopt, failed},
      {"commit refused", "/f", std::nullopt, KessaFailure(KessaFailure::kConflict, "Another file."),
       failed},
      {"housekeeping file", "/.DS_Store", std::nullopt, std::nullopt, std::nullopt},
      {"no file-system support", "/f", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    service().model().addFile(drive_, c.path, bytesOf("x"));
    const std::string head = headOf(c.path);
    testing::TemporaryDirectory root;
    auto journal =
        MutationJournal::openWriter(root / "j", identity_, drive_, MutationJournal::kDriveQuotas);
    TestOverlay overlay(drive_);
    overlay.refusal = c.refusal;
    journal->setOverlay(&overlay);
    const Uuid id = insertAsNamespace(*journal, writeTo(c.path, JournalVersion::remote(head)),
                                      bytesOf("hello"));
    // Keeps the row once committed.
    insertAsNamespace(*journal, writeTo(c.path, JournalVersion::result(id)), bytesOf("!"));
    // Lives in the case's own directory, so the snapshot below holds nothing from earlier cases.
    FileSyncActivity activity(root / FileSyncActivity::kFileName, clock);
    const bool unsupported = std::string(c.name) == "no file-system support";
    // A transport that has not asked for capabilities yet, so the reply injected below is the one
    // it sees, and a limited answer does not carry over to another case.
    CloudJournalTransport fresh(*client_);
    if (unsupported) {
      service().inject(FaultPlan::procedure("capabilities"),
                       Fault::reply(200, R"({"mutationReplay":1})"));
    }
    if (c.fault) service().inject(FaultPlan::kContentWrite, *c.fault);
    const JournalReplay outcome = journal->replayOne(fresh, kNow, &activity);
    const std::vector<FileSyncActivity::Item> items = activity.snapshot();
    if (c.item) {
      EXPECT_EQ(items, std::vector<FileSyncActivity::Item>{*c.item}) << c.name;
    } else {
      EXPECT_TRUE(items.empty()) << c.name;
    }
    if (c.refusal) {
      // Refused for good by the namespace: blocked, its write of the attempts rolled back.
      EXPECT_EQ(outcome, JournalReplay::blocked(id, 409));
      EXPECT_EQ(journal->record(id).attempts, 1);
      EXPECT_EQ(journal->record(id).payload, bytesOf("hello"));
    }
    if (std::string(c.name) == "committed") {
      EXPECT_EQ(overlay.committed, std::vector<Uuid>{id});
      EXPECT_EQ(journal->record(id).attempts, 101);
    }
    // Clears the path for the next case, as most share "/f". The head is read again because the
    // write may have changed it, even where the journal ended up blocked: a refused commit comes
    // after the service has applied the change.
    service().model().call("delete",
                           {{"drive", drive_}, {"path", c.path}, {"expected", headOf(c.path)}},
                           service().token(), {});
  }
}

TEST_F(MutationJournalReplayTest, ANamespaceWithoutItsOverlayIsNotReplayed) {
  auto journal = open();
  const Uuid id = insertAsNamespace(*journal, createOf("/f"), {});
  // The missing overlay is thrown as a failure and not returned as an outcome, and the change is
  // left as it was, with 0 attempts.
  EXPECT_KESSA_FAILURE(journal->replayOne(transport_, kNow, nullptr), KessaFailure::kUnavailable,
                       MutationJournal::kOverlayMissing);
  EXPECT_EQ(journal->record(id).attempts, 0);
  EXPECT_KESSA_FAILURE(journal->enqueue(createOf("/g"), {}), KessaFailure::kConflict,
                       MutationJournal::kUseFileSystemOperations);
}

}  // namespace
}  // namespace kessa
