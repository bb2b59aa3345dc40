// The store's search of a drive against the service double, with the journal written beside it:
// the queries it sends, the local tree laid over the answer, a journal changing under a pass,
// the bound on service entries, the journal's answer while the service is out of reach, and
// cancellation, which never falls back to that answer.
#include <gtest/gtest.h>

#include <thread>

#include "tests/KessaCore/saved/SavedChangesFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using testing::eventually;
using testing::Fault;
using testing::FaultGate;
using testing::FaultPlan;

std::vector<std::string> pathsOf(const DriveSearchResults& results) {
  std::vector<std::string> paths;
  for (const FileEntry& entry : results.entries) paths.push_back(entry.path);
  return paths;
}

class SavedChangesStoreSearchTest : public testing::SavedChangesFixture {
 protected:
  // The "list" calls the service saw, each as its arguments without the action.
  std::vector<Json> lists() {
    std::vector<Json> calls;
    for (const auto& request : service().log().calls("list")) {
      Json arguments = request.json();
      arguments.erase("action");
      calls.push_back(std::move(arguments));
    }
    return calls;
  }
  Json listOf(const std::string& drive, std::optional<std::string> query) {
    Json arguments{{"drive", drive}, {"path", "/"}};
    if (query) arguments["query"] = *query;
    return arguments;
  }
  std::shared_ptr<FaultGate> holdList() {
    auto gate = std::make_shared<FaultGate>();
    service().inject(FaultPlan::procedure("list"), Fault::heldAt(gate));
    return gate;
  }
};

TEST_F(SavedChangesStoreSearchTest, TheServicesAnswerComesBackUnderTheLocalTree) {
  service().model().addFolder(driveId_, "/Projects");
  service().model().addFile(driveId_, "/Projects/plan.txt", bytesOf("p"));
  service().model().addFile(driveId_, "/notes.txt", bytesOf("n"));
  JournalNamespace& tree = writer();
  browse("/Projects");
  tree.localRename(tree.localEntry("/Projects").inode, "/Archive");
  const FileEntry local = tree.localCreate("/plan-local.txt", false);

  service().clearLog();
  const DriveSearchResults results = store_.search(*client_, driveId_, "plan");
  EXPECT_EQ(pathsOf(results), (std::vector<std::string>{"/Archive/plan.txt", "/plan-local.txt"}));
  EXPECT_FALSE(results.cachedOnly);
  EXPECT_TRUE(results.pendingInodes.contains(local.inode));
  // The user's query, then the moved folder's old location.
  EXPECT_EQ(lists(), (std::vector<Json>{listOf(driveId_, "plan"), listOf(driveId_, "/Projects/")}));

  // A drive without a journal: the query alone, laid over nothing; the empty query sends a
  // plain listing and matches nothing.
  const std::string other = service().model().addDrive("Other");
  service().model().addFile(other, "/plan.txt", bytesOf("x"));
  service().clearLog();
  EXPECT_EQ(pathsOf(store_.search(*client_, other, "plan")), std::vector<std::string>{"/plan.txt"});
  EXPECT_TRUE(store_.search(*client_, other, "").entries.empty());
  EXPECT_EQ(lists(), (std::vector<Json>{listOf(other, "plan"), listOf(other, std::nullopt)}));
  EXPECT_FALSE(store_.cachedSearch(*client_, other, "plan"));
}

TEST_F(SavedChangesStoreSearchTest, APassDuringWhichTheJournalChangedIsRunAgainThreeTimesAtMost) {
  service().model().addFile(driveId_, "/plan.txt", bytesOf("p"));
  JournalNamespace& tree = writer();
  tree.localCreate("/plan-a.txt", false);
  const struct {
    int changedPasses;
    std::size_t calls;
    std::vector<std::string> paths;  // empty: the search fails with 409
  } cases[] = {
      {1, 2, {"/plan-a.txt", "/plan-b0.txt", "/plan.txt"}},
      {3, 3, {}},
  };
  int saved = 0;
  for (const auto& [changedPasses, calls, paths] : cases) {
    SCOPED_TRACE(changedPasses);
    service().clearLog();
    std::vector<std::shared_ptr<FaultGate>> gates;
    for (int pass = 0; pass < changedPasses; ++pass) gates.push_back(holdList());
    // A save lands while each held pass waits for the service.
    std::jthread saver([&] {
      for (std::size_t pass = 0; pass < gates.size(); ++pass) {
        if (!eventually([&] { return gates[pass]->waiting() == 1; }, 10)) break;
        tree.localCreate("/plan-b" + std::to_string(saved++) + ".txt", false);
        gates[pass]->open();
      }
      for (const auto& gate : gates) gate->open();
    });
    if (paths.empty()) {
      EXPECT_KESSA_FAILURE(store_.search(*client_, driveId_, "plan"), KessaFailure::kConflict,
                           SavedChangesStore::kChangedDuringSearch);
    } else {
      EXPECT_EQ(pathsOf(store_.search(*client_, driveId_, "plan")), paths);
    }
    saver.join();
    EXPECT_EQ(lists().size(), calls);
  }
}

TEST_F(SavedChangesStoreSearchTest, MoreThanThirtyThousandServiceEntriesAreRefused) {
  service().model().addFolder(driveId_, "/many");
  for (int index = 0; index < 30'000; ++index) {
    service().model().addFile(driveId_, "/many/hit-" + std::to_string(index), {});
  }
  service().model().addFolder(driveId_, "/Old");
  service().model().addFile(driveId_, "/Old/x", {});
  JournalNamespace& tree = writer();
  browse("/Old");
  EXPECT_EQ(store_.search(*client_, driveId_, "hit").entries.size(), 30'000u);
  // Moved locally, the old folder is searched too, and its one entry is one too many.
  tree.localRename(tree.localEntry("/Old").inode, "/New");
  EXPECT_KESSA_FAILURE(store_.search(*client_, driveId_, "hit"), KessaFailure::kTooLarge,
                       SavedChangesStore::kTooManyMatches);
}

TEST_F(SavedChangesStoreSearchTest, AnUnreachableServiceGivesTheJournalsOwnAnswer) {
  service().model().addFile(driveId_, "/plan.txt", bytesOf("p"));
  JournalNamespace& tree = writer();
  const FileEntry local = tree.localCreate("/plan-a.txt", false);
  service().inject(FaultPlan::procedure("list"), Fault::drop());
  const DriveSearchResults offline = store_.search(*client_, driveId_, "plan");
  EXPECT_TRUE(offline.cachedOnly);
  EXPECT_EQ(pathsOf(offline), (std::vector<std::string>{"/plan-a.txt", "/plan.txt"}));
  EXPECT_EQ(offline, store_.cachedSearch(*client_, driveId_, "plan"));
  EXPECT_TRUE(offline.pendingInodes.contains(local.inode));

  // Any other failure of the service passes on.
  service().inject(FaultPlan::procedure("list"), Fault::error(500, "Broken."));
  const auto failure = testing::failureOf([&] { store_.search(*client_, driveId_, "plan"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status(), 500);
  // Without a journal there is no answer to give instead.
  const std::string other = service().model().addDrive("Other");
  service().inject(FaultPlan::procedure("list"), Fault::drop());
  EXPECT_THROW(store_.search(*client_, other, "plan"), TransportError);
}

TEST_F(SavedChangesStoreSearchTest, ACancelledSearchNeverFallsBackToTheJournalsAnswer) {
  JournalNamespace& tree = writer();
  tree.localCreate("/plan-a.txt", false);
  ASSERT_EQ(pathsOf(*store_.cachedSearch(*client_, driveId_, "plan")),
            std::vector<std::string>{"/plan-a.txt"});

  std::stop_source cancel;
  const auto gate = holdList();
  std::jthread canceller([&] {
    if (eventually([&] { return gate->waiting() == 1; }, 10)) cancel.request_stop();
  });
  EXPECT_THROW(store_.search(*client_, driveId_, "plan", cancel.get_token()), Cancelled);
  gate->open();
  canceller.join();
  EXPECT_TRUE(cancel.stop_requested()) << "the search never reached the service";

  // Cancelled before it starts: nothing is asked.
  service().clearLog();
  EXPECT_THROW(store_.search(*client_, driveId_, "plan", cancel.get_token()), Cancelled);
  EXPECT_TRUE(lists().empty());
}

}  // namespace
}  // namespace kessa
