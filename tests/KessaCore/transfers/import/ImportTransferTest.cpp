// The import transfer against the service double over real HTTP: the requests it sends, what
// it refuses to replace, and how it leaves a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "KessaCore/transfers/import/ImportTransfer.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultPlan;
using testing::RecordedRequest;

constexpr std::int64_t kMiB = 1048576;

// Drives the import one step at a time. Source files lie in the harness folder, the transfer sends
// them through a real client and journal transport, and the tests then look at two things: the
// service's log for what was asked, and its model for what came of it.
class ImportTransferTest : public ::testing::Test {
 protected:
  // Each test starts with one drive and an empty folder "/in", the default destination in
  // transfer().
  ImportTransferTest() {
    drive_ = service().model().addDrive("Drive");
    service().model().addFolder(drive_, "/in");
  }

  testing::TestService& service() { return harness_.service(); }
  fs::path source(const std::string& relative) { return harness_.folder() / relative; }
  fs::path file(const std::string& relative, const std::string& content) {
    const fs::path path = source(relative);
    fs::create_directories(path.parent_path());
    testing::writeFile(path, content, 0644);
    return path;
  }
  // The result is built directly in the caller's variable, so the transfer is neither copied nor
  // moved. Nothing is sent until step() or cancel() is called.
  ImportTransfer transfer(const fs::path& from, const std::string& into = "/in") {
    return ImportTransfer(from, drive_, into, client_->importConnection(), transport_);
  }
  // Steps until the import is complete. A failure thrown by a step goes straight to the caller,
  // which is how tests catch refusals. The bound of 1000 steps turns an import that makes no
  // progress into a test failure instead of a hang.
  ImportProgress run(ImportTransfer& transfer) {
    for (int steps = 0; steps < 1000; ++steps) {
      const ImportProgress progress = transfer.step();
      if (progress.complete) return progress;
    }
    ADD_FAILURE() << "the import never completed";
    return transfer.snapshot();
  }
  // The model has no question for existence, so a failed lookup is the answer no. Whatever
  // std::exception the lookup throws counts as absence.
  bool exists(const std::string& path) {
    try {
      service().model().entry(drive_, path);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // "<action> <path>" or "PUT <path> <offset> <length>", in arrival order.
  std::vector<std::string> requests() {
    std::vector<std::string> seen;
    for (const RecordedRequest& request : service().log().all()) {
      // An upload names its path and offset in the query and carries raw bytes as its body, so it
      // must not be parsed as JSON like the other requests.
      if (request.method == "PUT") {
        const auto query = request.query();
        seen.push_back("PUT " + query.at("path") + " " + query.at("offset") + " " +
                       std::to_string(request.body.size()));
      } else {
        const Json body = request.json();
        // A request without a path, such as capabilities, is recorded by its action alone.
        seen.push_back(request.action() +
                       (body.contains("path") ? " " + body["path"].get<std::string>() : ""));
      }
    }
    return seen;
  }

  // The order of these members matters: client_ is made from harness_ and transport_ from
  // *client_, and they are destroyed in reverse. drive_ gets its value in the constructor body,
  // once the service is there.
  testing::ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  std::shared_ptr<JournalTransport> transport_ = std::make_shared<CloudJournalTransport>(*client_);
  std::string drive_;
};

// Sends one file below two nested folders and compares the complete list of requests, so an extra,
// missing or reordered request fails the test.
TEST_F(ImportTransferTest, SendsOneRequestPerStepInTheirFixedOrder) {
  // 10 MiB and one byte are cut into a first part of 1 MiB, two of 4 MiB and a rest. The offsets
  // are therefore 0, 1048576, 5242880 and 9437184, and the rest is 1048577 bytes.
  const Bytes content = testing::pattern(0, 10 * kMiB + 1);
  file("root/a/b/c.txt", std::string(content.begin(), content.end()));
  ImportTransfer import = transfer(source("root"));

  // A listing poll beside the import must never see the destination before the rename.
  std::atomic<bool> done = false;
  std::atomic<bool> early = false;
  std::thread poll([&] {
    while (!done) {
      // Asks for the destination first and for the rename second. The other way round, a rename
      // arriving between the two questions would look like an early appearance.
      if (exists("/in/root") && service().log().calls("rename").empty()) early = true;
    }
  });
  const ImportProgress progress = run(import);
  done = true;
  poll.join();
  EXPECT_FALSE(early);
  EXPECT_TRUE(progress.complete);
  EXPECT_EQ(progress.totalBytes, 10 * kMiB + 1);
  EXPECT_EQ(progress.bytes, 10 * kMiB + 1);
  // Only the file is counted, not the three folders created around it.
  EXPECT_EQ(progress.files, 1);

  const std::vector<RecordedRequest> renames = service().log().calls("rename");
  ASSERT_EQ(renames.size(), 1u);
  // The staging name differs from import to import, so it is taken from the rename request and the
  // expected list is built on it.
  const std::string stagingPath = renames[0].json()["path"];
  EXPECT_TRUE(stagingPath.starts_with("/in/.varnex-upload-")) << stagingPath;
  const std::string c = stagingPath + "/a/b/c.txt";
  // Folders are created before what they contain, and metadata is set from the deepest item up to
  // the staging root. The rename comes last, as the one step that makes the tree appear at its
  // destination.
  EXPECT_EQ(
      requests(),
      (std::vector<std::string>{
          "capabilities", "create " + stagingPath, "create " + stagingPath + "/a",
          "create " + stagingPath + "/a/b", "create " + c, "PUT " + c + " 0 1048576",
          "PUT " + c + " 1048576 4194304", "PUT " + c + " 5242880 4194304",
          "PUT " + c + " 9437184 1048577", "metadata " + c, "metadata " + stagingPath + "/a/b",
          "metadata " + stagingPath + "/a", "metadata " + stagingPath, "rename " + stagingPath}));
  for (const RecordedRequest& metadata : service().log().calls("metadata")) {
    EXPECT_TRUE(metadata.json().contains("modified"));
    EXPECT_TRUE(metadata.json().contains("mode"));
  }
  EXPECT_EQ(renames[0].json()["destination"], "/in/root");
  // An empty expectation says that nothing is to be replaced; the next test shows what happens
  // when something is already there.
  EXPECT_EQ(renames[0].json()["replace_expected"], "");
  // The capabilities request only asks, so it is exempt. Requests that change something, uploads
  // included, must carry a key by which a repeat can be recognised.
  for (const RecordedRequest& request : service().log().all()) {
    if (request.action() != "capabilities") {
      EXPECT_TRUE(request.header("Idempotency-Key"));
    }
  }

  const Json published = service().model().entry(drive_, "/in/root/a/b/c.txt");
  EXPECT_EQ(published["size"], 10 * kMiB + 1);
  struct stat status {};
  ASSERT_EQ(::stat(source("root/a/b/c.txt").c_str(), &status), 0);
  // Builds the time as seconds plus nanoseconds in a double, since the service holds a fraction of
  // a second and not a whole number.
  EXPECT_DOUBLE_EQ(published["modified"].get<double>(),
                   static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9);
  EXPECT_EQ(published["mode"], 0644);
  EXPECT_FALSE(exists(stagingPath));
}

// The destination already exists with other content. The import may stage its own copy, but the
// publish must be refused without merging the two folders.
TEST_F(ImportTransferTest, PublishingNeverReplacesWhatIsAtTheDestination) {
  file("Photos/new.jpg", "new");
  service().model().addFolder(drive_, "/in/Photos");
  service().model().addFile(drive_, "/in/Photos/old.jpg", testing::pattern(0, 5));
  const Json before = service().model().entry(drive_, "/in/Photos");
  ImportTransfer import = transfer(source("Photos"));
  // All earlier steps succeed, so the failure caught here is the refused rename.
  const auto refused = testing::failureOf([&] { run(import); });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is(KessaFailure::kConflict));
  // The refusal is dropped, not resent: the next step builds a new publish, refused again.
  EXPECT_TRUE(testing::failureOf([&] { import.step(); }));
  const auto renames = service().log().calls("rename");
  ASSERT_EQ(renames.size(), 2u);
  // A repeated key would ask about the old request again. A new key shows that the second publish
  // is a request of its own.
  EXPECT_NE(renames[0].header("Idempotency-Key"), renames[1].header("Idempotency-Key"));
  EXPECT_EQ(service().model().entry(drive_, "/in/Photos"), before);
  EXPECT_TRUE(exists("/in/Photos/old.jpg"));
  EXPECT_FALSE(exists("/in/Photos/new.jpg"));

  import.cancel();
  EXPECT_TRUE(import.snapshot().cancelled);
  // Lists "/in" straight from the model, without the client. Finding "Photos" alone shows that
  // cancel has removed the staging folder as well.
  const Json listing =
      service().model().call("list", {{"drive", drive_}, {"path", "/in"}}, service().token(), {});
  ASSERT_EQ(listing.size(), 1u) << listing.dump();
  EXPECT_EQ(listing[0]["path"], "/in/Photos");
}

// Removes a staged file without the import knowing, then cancels. An item that is already gone
// must count as removed, or the cancel could never finish.
TEST_F(ImportTransferTest, CancelFinishesWhenStagedItemsAreAlreadyGone) {
  file("tree/one.txt", "1");
  file("tree/two.txt", "2");
  ImportTransfer import = transfer(source("tree"));
  for (int i = 0; i < 4; ++i) import.step();  // prepared, then three creates
  // The staging root is the first item created, because folders come before their contents.
  const std::string staging = service().log().calls("create").front().json()["path"];
  service().model().call(
      "delete",
      {{"drive", drive_},
       {"path", staging + "/one.txt"},
       {"expected", service().model().entry(drive_, staging + "/one.txt")["head"]}},
      service().token(), {});
  // A delete the service does not confirm is refused and built anew by the next cancel.
  service().inject(FaultPlan::procedure("delete"), Fault::reply(200, R"({"ok":false})"));
  // The reply has status 200 but says that nothing was done, so the status alone must not pass as
  // success. The fault is used up by this call, and the next cancel reaches the real service.
  EXPECT_KESSA_FAILURE(import.cancel(), KessaFailure::kUnavailable,
                       "Could not remove an unfinished import.");
  const ImportProgress progress = import.cancel();
  EXPECT_TRUE(progress.cancelled);
  EXPECT_FALSE(exists(staging));
  // Compares the last two deletes, whose keys must differ: the refused request is not sent again
  // under its old key.
  const auto deletes = service().log().calls("delete");
  EXPECT_NE(deletes[deletes.size() - 1].header("Idempotency-Key"),
            deletes[deletes.size() - 2].header("Idempotency-Key"));
}

TEST_F(ImportTransferTest, AReplyThatNeverDecodesIsDroppedAndBuiltAnew) {
  file("one.txt", "one");
  ImportTransfer import = transfer(source("one.txt"));
  import.step();
  // The step before this one prepared the import, so the unreadable reply meets its first create.
  service().inject(FaultPlan::procedure("create"), Fault::reply(200, "not json"));
  EXPECT_THROW(import.step(), DecodingError);
  EXPECT_TRUE(run(import).complete);
  const auto creates = service().log().calls("create");
  // A single file is its own staging item and needs one create. The second is the one built anew
  // after the unreadable reply.
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_NE(creates[0].header("Idempotency-Key"), creates[1].header("Idempotency-Key"));
  EXPECT_EQ(service().model().entry(drive_, "/in/one.txt")["size"], 3);
}

TEST_F(ImportTransferTest, AServiceThatDropsModificationTimesGetsNoMetadata) {
  file("one.txt", "one");
  // The replaced reply names no support for modification times. It is repeated so that asking
  // again cannot bring back the service's real answer.
  service().inject(FaultPlan::procedure("capabilities"),
                   Fault::reply(200, R"({"mutationReplay":1})").repeated(Fault::kEveryTime));
  ImportTransfer import = transfer(source("one.txt"));
  EXPECT_KESSA_FAILURE(run(import), KessaFailure::kUnsupported,
                       JournalTransport::kNoModificationTimes);
  // The import must stop before it sends a time that would be lost, and so nothing is published
  // either.
  EXPECT_TRUE(service().log().calls("metadata").empty());
  EXPECT_TRUE(service().log().calls("rename").empty());
}

// Waits for two metadata requests, one for the file and one for its folder, after which only the
// publish is left. The source must therefore be checked once more just before the rename.
TEST_F(ImportTransferTest, ASourceTouchedAfterItsUploadIsNotPublished) {
  const fs::path one = file("tree/one.txt", "one");
  ImportTransfer import = transfer(source("tree"));
  while (service().log().calls("metadata").size() < 2) import.step();
  // The text grows from 3 to 7 bytes, so the change shows in the size whatever the clock says.
  testing::writeFile(one, "changed", 0644);
  EXPECT_KESSA_FAILURE(run(import), KessaFailure::kConflict,
                       "one.txt changed during import. Cancel and import it again.");
  EXPECT_TRUE(service().log().calls("rename").empty());
}

}  // namespace
}  // namespace kessa
