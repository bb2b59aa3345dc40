// The echo rule of the change feed against the service double over HTTP: changes this journal
// sent through the recording transport, changes another client made, and what a batch of
// them tells the feed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/client/procedures/Done.h"
#include "KessaCore/drive/CommittedEchoes.h"
#include "KessaCore/drive/EchoRecordingTransport.h"
#include "KessaCore/drive/RemoteChangeFeed.h"
#include "KessaCore/drive/RemoteEchoCheck.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::ServiceHarness;
using Batch = RemoteChangeFeed::Batch;

// Two clients share one service. own() sends through transport_, which notes what it sent in
// echoes_; the foreign helpers call other_ directly, so nothing reaches echoes_. check_ is given
// the same echoes_ and has to tell the two kinds of change apart.
class RemoteEchoCheckTest : public ::testing::Test {
 public:  // the table's cases call the helpers
  // A change sent as this journal sends its saved changes; returns the reply.
  Json own(Json body) {
    // The drive is filled in here, so the cases leave it out of their bodies.
    body["drive"] = drive_;
    JournalRequest request{
        .id = Uuid::random(), .content = false, .query = {}, .body = bytesOf(body.dump())};
    const Bytes reply = transport_.execute(request, {});
    // The reply's "head" is what a later delete or rename of the same path passes as "expected".
    return json::parse(reply);
  }
  // The same changes made by another client: nothing is noted.
  void foreignDelete(const std::string& path, const Json& created) {
    other_->rpc<Done>(
        "delete",
        {{"drive", drive_}, {"path", path}, {"expected", created["head"].get<std::string>()}});
  }
  Json ownCreate(const std::string& path) {
    return own({{"action", "create"}, {"path", path}, {"kind", "file"}});
  }
  FileEntry foreignCreate(const std::string& path) {
    return other_->rpc<FileEntry>(
        "create", {{"drive", drive_}, {"path", path}, {"kind", std::string("file")}});
  }
  std::optional<std::string> headOf(const std::string& path) {
    return other_->rpc<FileEntry>("stat", {{"drive", drive_}, {"path", path}}).head;
  }
  // The drive's cursor now: a poll without a cursor answers at once.
  std::int64_t cursor() {
    return other_
        ->rpc<ChangeFeedBatch>("watch_events", {{"drive", drive_}, {"wait_ms", std::int64_t{0}}})
        .cursor;
  }
  // The cursor in the feed's checkpoint; -1 before the first is saved.
  std::int64_t savedCursor() {
    // Until the feed has saved its checkpoint there is no file to read. The exception becomes -1,
    // so a polling test simply tries again.
    try {
      return json::parse(testing::readFile(checkpoint()))["cursor"].get<std::int64_t>();
    } catch (const std::exception&) {
      return -1;
    }
  }
  std::filesystem::path checkpoint() const { return harness_.folder() / "change-cursor.json"; }
  // The batch the long poll gives for everything after `since`.
  Batch batchSince(std::int64_t since) {
    // The cursor is read first and the events are numbered up to it: since 4 with a cursor of 7
    // gives events 5, 6 and 7. They carry only a number and the drive, no path.
    Batch batch{.events = {}, .cursor = cursor()};
    for (std::int64_t seq = since + 1; seq <= batch.cursor; ++seq) {
      batch.events.push_back({.seq = seq, .drive = drive_});
    }
    return batch;
  }

  // The order of these members matters. client_, other_ and drive_ are made from harness_, and
  // transport_ and check_ are given client_ and echoes_, so each must come after what it uses;
  // destruction then runs the other way round.
  ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  std::unique_ptr<KessaClient> other_ = harness_.client();
  const std::string drive_ = harness_.service().model().addDrive("Work");
  CommittedEchoes echoes_;
  EchoRecordingTransport transport_{std::make_unique<CloudJournalTransport>(*client_), echoes_};
  RemoteEchoCheck check_{*client_, drive_, echoes_};
};

TEST_F(RemoteEchoCheckTest, OnlyStatesThisJournalLeftAreEchoes) {
  struct Case {
    const char* name;
    std::function<void(RemoteEchoCheckTest&)> changes;
    bool echo;
  };
  // The cases run one after another on one fixture, so echoes_ still holds what earlier cases
  // noted. Each case uses paths of its own to stay independent of them.
  const Case cases[] = {
      {"an own create", [](auto& t) { t.ownCreate("/a.txt"); }, true},
      {"an own folder",
       [](auto& t) {
         t.own({{"action", "create"}, {"path", "/F"}, {"kind", "directory"}});
       },
       true},
      {"own creates of many files",
       [](auto& t) {
         for (int i = 0; i < 20; ++i) t.ownCreate("/many-" + std::to_string(i));
       },
       true},
      {"an own create then an own delete",
       [](auto& t) {
         // After the delete there is no file left at the path, and that absence must count as a
         // state this journal left.
         const Json created = t.ownCreate("/gone.txt");
         t.own({{"action", "delete"}, {"path", "/gone.txt"}, {"expected", created["head"]}});
       },
       true},
      {"an own rename",
       [](auto& t) {
         // A rename changes two paths, the old one that vanishes and the new one that appears;
         // both have to be known as echoes.
         const Json created = t.ownCreate("/from.txt");
         t.own({{"action", "rename"},
                {"path", "/from.txt"},
                {"expected", created["head"]},
                {"destination", "/to.txt"}});
       },
       true},
      {"a create from elsewhere", [](auto& t) { t.foreignCreate("/b.txt"); }, false},
      {"an own create overwritten from elsewhere",
       [](auto& t) {
         // The path exists at the end, as it did after the own create, but with a head this
         // journal never received. Existence alone must not be enough.
         const Json created = t.ownCreate("/c.txt");
         t.foreignDelete("/c.txt", created);
         t.foreignCreate("/c.txt");
       },
       false},
      {"an own delete the other client undid",
       [](auto& t) {
         const Json created = t.ownCreate("/d.txt");
         t.own({{"action", "delete"}, {"path", "/d.txt"}, {"expected", created["head"]}});
         t.foreignCreate("/d.txt");
       },
       false},
      {"an own create deleted from elsewhere",
       [](auto& t) {
         const Json created = t.ownCreate("/e.txt");
         t.foreignDelete("/e.txt", created);
       },
       false},
      {"own creates beside one from elsewhere",
       [](auto& t) {
         // One change from elsewhere makes the whole batch a change, even with own changes before
         // and after it.
         t.ownCreate("/f1.txt");
         t.foreignCreate("/f2.txt");
         t.ownCreate("/f3.txt");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken just before the changes, so the batch holds the events of this case alone.
    const std::int64_t since = cursor();
    c.changes(*this);
    EXPECT_EQ(check_.onlyEchoes(since, batchSince(since), {}), c.echo);
  }
}

TEST_F(RemoteEchoCheckTest, WhatCannotBeToldApartIsAChange) {
  const std::int64_t since = cursor();
  ownCreate("/a.txt");
  Batch batch = batchSince(since);
  // The untouched batch passes first, so each refusal below comes from the one thing altered
  // there.
  ASSERT_TRUE(check_.onlyEchoes(since, batch, {}));

  Batch unknown = batch;
  // The number lies one past the service's cursor, so the service has no change to show for it.
  unknown.events.push_back({.seq = batch.cursor + 1, .drive = drive_});
  unknown.cursor = batch.cursor + 1;
  EXPECT_FALSE(check_.onlyEchoes(since, unknown, {})) << "an event the list does not name";
  // A batch without events proves nothing about who caused it and is not taken for an echo.
  EXPECT_FALSE(check_.onlyEchoes(since, Batch{.events = {}, .cursor = since}, {}));

  // With room for one path, noting "/y.txt" pushes out "/x.txt". The batch still covers both
  // creates, so one of its paths can no longer be vouched for.
  CommittedEchoes small(1);
  RemoteEchoCheck forgetful(*client_, drive_, small);
  EchoRecordingTransport noting(std::make_unique<CloudJournalTransport>(*client_), small);
  const std::int64_t before = cursor();
  for (const char* path : {"/x.txt", "/y.txt"}) {
    const Json body{{"action", "create"}, {"drive", drive_}, {"path", path}, {"kind", "file"}};
    noting.execute(
        JournalRequest{
            .id = Uuid::random(), .content = false, .query = {}, .body = bytesOf(body.dump())},
        {});
  }
  EXPECT_FALSE(forgetful.onlyEchoes(before, batchSince(before), {})) << "a forgotten path";
  EXPECT_EQ(small.mark("/x.txt"), std::nullopt);
  EXPECT_EQ(small.mark("/y.txt")->head, headOf("/y.txt"));

  // The same batch passed above. With the service answering 503 the check returns false instead of
  // throwing, so the doubt ends in a signal and not in a lost change.
  harness_.service().inject(testing::FaultPlan::procedure("stat"),
                            testing::Fault::error(503, "Unavailable."));
  EXPECT_FALSE(check_.onlyEchoes(since, batch, {})) << "a failed stat";
}

// The feed with the check, against the real long poll: the first batch signals whatever it
// holds, an echo after it does not, a change from elsewhere does.
TEST_F(RemoteEchoCheckTest, TheFeedSignalsNoEchoAfterItsFirstBatch) {
  // Atomic because the feed's thread counts while the test's thread reads.
  std::atomic<int> changes = 0;
  RemoteChangeFeed feed(*client_, drive_, checkpoint());
  // Declared after the feed and the counter it uses, so that its destructor asks for the stop and
  // joins before they go, also when an ASSERT returns early.
  std::jthread running([&](std::stop_token stop) {
    feed.run([&] { ++changes; }, stop,
             [&](std::int64_t since, const Batch& batch, std::stop_token token) {
               return check_.onlyEchoes(since, batch, token);
             });
  });
  // The first batch must be over before the own creates start. Otherwise they could fall into it,
  // and it signals whatever it holds.
  ASSERT_TRUE(testing::eventually([&] { return changes == 1; }));
  for (int i = 0; i < 10; ++i) ownCreate("/own-" + std::to_string(i));
  const std::int64_t echoed = cursor();
  // The cursor is saved only after the batch's notice was decided.
  ASSERT_TRUE(testing::eventually([&] { return savedCursor() == echoed; }));
  EXPECT_EQ(changes, 1) << "an echo batch signalled";
  foreignCreate("/theirs.txt");
  ASSERT_TRUE(testing::eventually([&] { return changes == 2; }));
  // However the long poll splits these eleven changes, only the batch with the last one may
  // signal. Own creates 1 to 4 in one batch and the rest with "/last.txt" in another still raise
  // the count by one, to 3.
  for (int i = 0; i < 10; ++i) ownCreate("/more-" + std::to_string(i));
  foreignCreate("/last.txt");
  ASSERT_TRUE(testing::eventually([&] { return changes == 3; }));
  const std::int64_t last = cursor();
  // Waiting for the last cursor lets a late, wrong signal show up in the count below.
  ASSERT_TRUE(testing::eventually([&] { return savedCursor() == last; }));
  EXPECT_EQ(changes, 3) << "an echo batch signalled";
}

}  // namespace
}  // namespace kessa
