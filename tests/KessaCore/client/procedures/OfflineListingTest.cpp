// Folder listings that fall back to the saved offline copies when the service is out of reach.
#include <gtest/gtest.h>

#include "KessaCore/client/KessaClient.h"
#include "tests/support/Failures.h"
#include "tests/support/OfflineStoreWriter.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::OfflineStoreWriter;
using testing::ServiceHarness;

// The saved listing holds only saved.txt while the service also holds new.txt, so the names
// returned tell which of the two answered. The copy must be written before new.txt is added. The
// idle limit of 0.3 seconds makes a Fault::delay(3) end as a transport failure.
class OfflineListingTest : public ::testing::Test {
 protected:
  OfflineListingTest() {
    auto& model = harness_.service().model();
    drive_ = model.addDrive("Work");
    folder_ = FileEntry::fromJson(model.addFolder(drive_, "/docs"));
    saved_ = FileEntry::fromJson(model.addFile(drive_, "/docs/saved.txt", bytesOf("saved")));
    OfflineStoreWriter writer(*client_->offlineFilesStore(), client_->journalIdentity(drive_));
    writer.keepFolder(folder_, {{saved_, "saved"}}, 1,
                      {OfflineStoreWriter::listing(folder_, {saved_})});
    // The service now holds more than the saved copy.
    model.addFile(drive_, "/docs/new.txt", bytesOf("new"));
  }

  // Each name is followed by a blank, so "new.txt saved.txt " is two items. Names and failure
  // endings share one text, which lets a case state its whole result as a single string.
  std::string listing(KessaClient& client, const std::string& query, bool allowOffline) {
    std::string names;
    const std::string ending = endingOf([&] {
      for (const FileEntry& entry : client.files(drive_, "/docs", query, allowOffline)) {
        names += entry.name() + " ";
      }
    });
    return ending == "ok" ? names : ending;
  }

  ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.managedClient(HttpTimeouts{.idleSeconds = 0.3});
  std::string drive_;
  FileEntry folder_;
  FileEntry saved_;
};

TEST_F(OfflineListingTest, OnlyAServiceOutOfReachIsAnsweredFromTheSavedListing) {
  struct Case {
    Fault fault;
    std::string query;
    bool allowOffline;
    std::string result;
  };
  // The saved listing stands in for a 503 or a timeout. A 401 or 404 is a real answer from the
  // service and must reach the caller. A search and a call that does not allow offline answers
  // also keep the failure, whatever its kind.
  const Case cases[] = {
      {Fault::error(503, "Down."), "", true, "saved.txt "},
      {Fault::delay(3), "", true, "saved.txt "},
      {Fault::error(401, "Who?"), "", true, "remote 401 Who?"},
      {Fault::error(404, "Gone."), "", true, "remote 404 Gone."},
      {Fault::error(503, "Down."), "saved", true, "remote 503 Down."},
      {Fault::error(503, "Down."), "", false, "remote 503 Down."},
      {Fault::delay(3), "", false, "transport"},
  };
  // With no fault queued, the live listing wins even though a saved one exists.
  EXPECT_EQ(listing(*client_, "", true), "new.txt saved.txt ");
  for (const Case& item : cases) {
    harness_.service().inject(FaultPlan::procedure("list"), item.fault);
    EXPECT_EQ(listing(*client_, item.query, item.allowOffline), item.result)
        << item.result << " " << item.query;
  }
}

TEST_F(OfflineListingTest, WithoutASavedListingOrAnOfflineStoreTheFailureStays) {
  harness_.service().inject(FaultPlan::procedure("list"), Fault::error(503, "Down."));
  // The client has a store here, but no copy covers /elsewhere, so the original 503 is reported
  // and not an empty folder.
  EXPECT_EQ(endingOf([&] { client_->files(drive_, "/elsewhere", "", true); }), "remote 503 Down.");

  // This client has no support folder and hence no store. The same request for /docs that client_
  // can answer offline fails here.
  auto unmanaged = harness_.client();
  harness_.service().inject(FaultPlan::procedure("list"), Fault::error(503, "Down."));
  EXPECT_EQ(listing(*unmanaged, "", true), "remote 503 Down.");
}

}  // namespace
}  // namespace kessa
