// The service connection of imports against the service double over real HTTP: a transport of
// its own for each transfer, and the upload of one file with what it leaves after a failure.
#include <gtest/gtest.h>

#include <algorithm>

#include "KessaCore/client/journal/CloudImportClient.h"
#include "KessaCore/records/KessaFailure.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultPlan;

constexpr std::int64_t kMiB = 1048576;

// The initialisers of client_, importClient_ and drive_ all need harness_, directly or through
// client_, so harness_ has to be declared first, and it is then destroyed last. The constructor
// body may use drive_ although it is declared last, because members are initialised before the
// body runs.
class CloudImportClientTest : public ::testing::Test {
 protected:
  CloudImportClientTest() { service().model().addFolder(drive_, "/in"); }

  testing::TestService& service() { return harness_.service(); }
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = harness_.folder() / name;
    testing::writeFile(path, content, 0644);
    return path;
  }

  testing::ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  CloudImportClient importClient_{*client_};
  const std::string drive_ = service().model().addDrive("Drive");
};

TEST_F(CloudImportClientTest, EachTransferGetsATransportThatAsksForTheCapabilitiesItself) {
  EXPECT_EQ(importClient_.journalIdentity(drive_), client_->journalIdentity(drive_));
  const auto first = importClient_.importTransport();
  const auto second = importClient_.importTransport();
  EXPECT_NE(first, second);
  first->verifySupport({});
  first->verifySupport({});
  second->verifySupport({});
  // Three checks make two calls: first keeps its confirmation for its second check, while second
  // has to ask for itself. An answer shared between transports would give 1 here, and no memory at
  // all would give 3.
  EXPECT_EQ(service().log().calls("capabilities").size(), 2u);
}

TEST_F(CloudImportClientTest, UploadCopiesOneFileIntoAFolderOfTheDrive) {
  const Bytes content = testing::pattern(7, 2 * kMiB);
  const fs::path report = file("report.pdf", std::string(content.begin(), content.end()));
  std::vector<double> shares;
  importClient_.upload(report, drive_, "/", [&](double share) { shares.push_back(share); });
  // This has to stop the test on failure, because back() on an empty vector is undefined.
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(service().model().entry(drive_, "/report.pdf")["size"], 2 * kMiB);

  // A failing upload removes what it staged.
  service().inject(FaultPlan::kContentWrite, Fault::error(412, "The item changed on the server."));
  // The earlier upload went to the root, so /in is still empty at this point. Whatever the listing
  // below shows could only have been left by this refused write.
  EXPECT_THROW(importClient_.upload(file("second.txt", "second"), drive_, "/in", {}), KessaFailure);
  const Json listing =
      service().model().call("list", {{"drive", drive_}, {"path", "/in"}}, service().token(), {});
  EXPECT_TRUE(listing.empty()) << listing.dump();
}

}  // namespace
}  // namespace kessa
