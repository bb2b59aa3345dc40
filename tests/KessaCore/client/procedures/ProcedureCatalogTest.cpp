// The catalogue of remote procedures, sent through KessaClient to the service double.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <stdexcept>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/AccessKeyProcedures.h"
#include "KessaCore/client/procedures/AccountProcedures.h"
#include "KessaCore/client/procedures/DriveProcedures.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "KessaCore/records/KessaIdentity.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::ServiceHarness;

class ProcedureCatalogTest : public ::testing::Test {
 protected:
  // A missing call is reported with a non-fatal check, because the fatal macros cannot be used in
  // a function that returns a value. The null Json returned then keeps back() from running on an
  // empty vector, and the comparison in the test fails as well.
  Json lastBody(const std::string& action) {
    const auto calls = harness_.service().log().calls(action);
    EXPECT_FALSE(calls.empty()) << action;
    return calls.empty() ? Json() : calls.back().json();
  }

  ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
};

TEST_F(ProcedureCatalogTest, DrivesAreCreatedRenamedForkedAndDeleted) {
  const Drive work = client_->call(DriveProcedures::create("Work"));
  EXPECT_TRUE(KessaIdentity::uuid(work.id));
  EXPECT_EQ(client_->call(DriveProcedures::rename(work.id, "Office")).ok, true);

  // The name loses its surrounding white space before it is sent, and the last argument picks the
  // procedure: true forks the given drive, false creates a new one.
  const std::optional<Drive> fork =
      client_->call(DriveProcedures::fromSheet(" \nCopy\t", work.id, true));
  ASSERT_TRUE(fork);
  EXPECT_EQ(lastBody("fork"), (Json{{"action", "fork"}, {"name", "Copy"}, {"drive", work.id}}));
  client_->call(DriveProcedures::fromSheet("Fresh", work.id, false));
  // The given drive's id goes out with create_drive too, not only with fork.
  EXPECT_EQ(lastBody("create_drive")["drive"], work.id);

  std::vector<std::string> names;
  for (const Drive& drive : client_->drives()) names.push_back(drive.name);
  // The order in which the service returns drives is not part of the test, so the names are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Copy", "Fresh", "Office"}));

  client_->call(DriveProcedures::remove(fork->id));
  // A deletion names the drive twice, as the target and as its own confirmation.
  EXPECT_EQ(lastBody("delete_drive"),
            (Json{{"action", "delete_drive"}, {"drive", fork->id}, {"confirm", fork->id}}));
  EXPECT_EQ(client_->drives().size(), 2u);
}

TEST_F(ProcedureCatalogTest, ItemsAreListedStatedSnapshottedRestoredAndTrashed) {
  auto& model = harness_.service().model();
  const std::string drive = model.addDrive("Work");
  model.addFolder(drive, "/docs");
  model.addFile(drive, "/docs/report.txt", bytesOf("first"));
  const FileEntry first = client_->call(FileProcedures::statPath(drive, "/docs/report.txt"));
  model.addFile(drive, "/docs/notes.txt", bytesOf("n"));

  const auto listed = client_->files(drive, "/docs", "", false);
  ASSERT_EQ(listed.size(), 2u);
  // A search from the root finds an item in a subfolder, whereas an empty search text lists a
  // single folder and leaves the query out of the request.
  EXPECT_EQ(client_->files(drive, "/", "report", false).at(0).path, "/docs/report.txt");
  EXPECT_EQ(lastBody("list")["query"], "report");
  client_->files(drive, "/docs", "", false);
  EXPECT_FALSE(lastBody("list").contains("query"));
  // A search text of blanks is sent as it stands.
  client_->files(drive, "/", " ", false);
  EXPECT_EQ(lastBody("list")["query"], " ");

  const FileEntry byInode = client_->call(FileProcedures::statInode(drive, first.inode));
  EXPECT_EQ(byInode, first);
  // The snapshot is addressed by the folder's inode, not its path, so the folder has to be stated
  // first.
  const JournalDirectorySnapshot snapshot = client_->call(FileProcedures::directorySnapshot(
      drive, client_->call(FileProcedures::statPath(drive, "/docs")).inode));
  EXPECT_EQ(snapshot.directory.path, "/docs");
  EXPECT_EQ(snapshot.entries.size(), 2u);

  // The second argument goes out as "expected", the head the item must still have for the restore
  // to be accepted. The restored item gets a new head.
  const FileEntry restored = client_->call(FileProcedures::restore(first, *first.head));
  EXPECT_NE(restored.head, first.head);
  EXPECT_EQ(lastBody("restore")["expected"], *first.head);

  // The deletion goes straight to the model and has to name the restored head, since the restore
  // has replaced first.head.
  harness_.service().model().call(
      "delete", {{"drive", drive}, {"path", "/docs/report.txt"}, {"expected", *restored.head}},
      harness_.service().token(), {});
  // The inode outlives the deletion: a plain stat by inode no longer finds the item, while the
  // variant that includes deleted items and the trash both still do.
  EXPECT_EQ(endingOf([&] { client_->call(FileProcedures::statInode(drive, first.inode)); }),
            "remote 404 The item does not exist.");
  EXPECT_EQ(client_->call(FileProcedures::statIncludingDeleted(drive, first.inode)).path,
            "/docs/report.txt");
  EXPECT_EQ(client_->call(DriveProcedures::trash(drive)).at(0).inode, first.inode);

  const auto events = client_->call(DriveProcedures::events(drive, 0));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().operation, "delete");
  // Events are those after the given number, so passing the last one already seen yields none. A
  // reader can therefore continue from the last number it holds without getting repeats.
  EXPECT_EQ(client_->call(DriveProcedures::events(drive, events.back().seq)).size(), 0u);
}

TEST_F(ProcedureCatalogTest, TheLongPollWaitsForTheNextEvent) {
  const std::string drive = harness_.service().model().addDrive("Work");
  // Without a cursor the request carries no "since", and the reply supplies the cursor from which
  // the second poll waits.
  const ChangeFeedBatch start = client_->call(AccountProcedures::watchEvents(drive, std::nullopt));
  EXPECT_EQ(lastBody("watch_events"),
            (Json{{"action", "watch_events"}, {"drive", drive}, {"wait_ms", 25000}}));

  // The poll blocks, so it needs a thread of its own. If the assertion below ends the test early,
  // the future's destructor still waits for the poll, so the captured references stay valid for
  // it.
  auto waiting = std::async(std::launch::async, [&] {
    return client_->call(AccountProcedures::watchEvents(drive, start.cursor));
  });
  // The count is 2 because the poll for the starting cursor is in the log already. Adding the file
  // only after the second request has arrived keeps the event from being there before the poll is.
  ASSERT_TRUE(testing::eventually([&] {
    return harness_.service().log().calls("watch_events").size() >= 2;
  })) << "the second long poll never reached the service";
  harness_.service().model().addFile(drive, "/new", bytesOf("x"));
  const ChangeFeedBatch batch = waiting.get();
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0].drive, drive);
  EXPECT_EQ(batch.cursor, batch.events[0].seq);
  EXPECT_EQ(lastBody("watch_events")["since"], start.cursor);
}

TEST_F(ProcedureCatalogTest, AccessKeysCapabilitiesAndSignOut) {
  const std::string drive = harness_.service().model().addDrive("Work");
  const std::optional<CreatedKey> key =
      client_->call(AccessKeyProcedures::create("script", "read", drive));
  ASSERT_TRUE(key);
  // The single drive is sent as a list with one element.
  EXPECT_EQ(lastBody("create_key")["drives"], (Json{drive}));
  const auto keys = client_->call(AccessKeyProcedures::keys());
  ASSERT_TRUE(keys && keys->size() == 1);
  EXPECT_EQ(keys->at(0).label, "script");
  EXPECT_TRUE(client_->call(AccessKeyProcedures::revoke(key->id)));

  EXPECT_EQ(client_->call(AccountProcedures::capabilities()).mutationReplay, 1);

  // The key was revoked above, so its token is refused like a missing sign-in.
  auto keyed = harness_.client(std::nullopt, {}, key->token);
  EXPECT_EQ(endingOf([&] { keyed->drives(); }), "remote 401 Sign in to continue.");
  // Whether signing out must tell the service is decided from the token alone: the harness's fixed
  // token needs no call, while one issued by addSession does.
  EXPECT_FALSE(AccountProcedures::endsSessionRemotely(harness_.service().token()));
  EXPECT_TRUE(AccountProcedures::endsSessionRemotely(harness_.service().model().addSession()));
  client_->call(AccountProcedures::signOut());
  // The same client object is used before and after signing out, so its token stops working at the
  // service.
  EXPECT_EQ(endingOf([&] { client_->drives(); }), "remote 401 Sign in to continue.");
}

TEST_F(ProcedureCatalogTest, NullRepliesAreNoResultOnlyWhereTheCallerAcceptsThem) {
  harness_.service().inject(FaultPlan::procedure("create_key"), Fault::reply(200, "null"));
  // The procedure's result is optional here, so a null reply becomes an empty value. The account
  // call below requires a record and treats the same reply as undecodable.
  EXPECT_FALSE(client_->call(AccessKeyProcedures::create("k", "write", "d")));
  harness_.service().inject(FaultPlan::procedure("account"), Fault::reply(200, "null"));
  EXPECT_EQ(endingOf([&] { client_->accountSession(); }), "decoding");
  harness_.service().inject(FaultPlan::procedure("drives"), Fault::reply(200, "not json"));
  EXPECT_EQ(endingOf([&] { client_->drives(); }), "decoding");
}

TEST_F(ProcedureCatalogTest, TheActionArgumentWinsAndUnwritableArgumentsSendNothing) {
  // The caller's own "action" is overwritten by the procedure's name, while other arguments pass
  // through unchanged. Otherwise an argument could turn the call into another procedure.
  client_->rpc<Capabilities>("capabilities", {{"action", "drives"}, {"extra", true}});
  EXPECT_EQ(lastBody("capabilities"), (Json{{"action", "capabilities"}, {"extra", true}}));

  harness_.service().clearLog();
  // JSON has no form for NaN, and the byte FF in the next call is not valid UTF-8. Both must fail
  // while the body is being written, before a request exists, which the empty log confirms.
  EXPECT_THROW(client_->rpc<Done>("rename_drive", {{"size", std::nan("")}}), EncodingError);
  EXPECT_THROW(client_->rpc<Done>("rename_drive", {{"name", std::string("\xFF")}}), EncodingError);
  EXPECT_TRUE(harness_.service().log().all().empty());
}

TEST_F(ProcedureCatalogTest, TheAccountBecomesABindingWhenItHasARealm) {
  using Profile = testing::ServiceModel::Profile;
  const std::string realm(64, 'e');
  struct Case {
    Profile profile;
    std::string ending;
    std::optional<std::string> email;
    bool bound;
  };
  // The realm decides whether the identity matters. Without one, even "not-a-uuid" is accepted and
  // there is no binding. With one, the id has to be a UUID with its hyphens, and the realm has to
  // be in lower case: 64 times "e" passes, 64 times "E" does not. An empty email is reported as
  // none.
  const Case cases[] = {
      {{"", "", ""}, "ok", std::nullopt, false},
      {{"not-a-uuid", "a@example.com", ""}, "ok", "a@example.com", false},
      {{"6f9619ff-8b86-4011-b42d-00c04fc964ff", "a@example.com", realm},
       "ok",
       "a@example.com",
       true},
      {{"6F9619FF8B864011B42D00C04FC964FF", "", realm},
       "422 The server returned an invalid account identity.",
       {},
       false},
      {{"", "", realm}, "422 The server returned an invalid account identity.", {}, false},
      {{"6F9619FF-8B86-4011-B42D-00C04FC964FF", "", std::string(64, 'E')},
       "422 The server returned an invalid account identity.",
       {},
       false},
  };
  for (const Case& item : cases) {
    harness_.service().model().setProfile(item.profile);
    AccountSessionInfo session;
    EXPECT_EQ(endingOf([&] { session = client_->accountSession(); }), item.ending);
    // After a failure session still holds its default values, so there is nothing further to
    // compare.
    if (item.ending != "ok") continue;
    EXPECT_EQ(session.email, item.email);
    ASSERT_EQ(session.journalBinding.has_value(), item.bound);
    if (item.bound) {
      // The binding is made from the endpoint, the session token and the realm, so a change in any
      // of these inputs has to be reflected in what the client builds.
      EXPECT_EQ(
          *session.journalBinding,
          JournalAccountBinding::make(client_->endpoint(), harness_.service().token(), realm));
    }
  }
}

}  // namespace
}  // namespace kessa
