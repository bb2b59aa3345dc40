/*
 * Checks how a journal transport learns what the service supports and when it dares to send a
 * request. Each test queues a "capabilities" answer at the service double, runs the transport's
 * checks or execute against it, and compares the outcome as one text with the number of calls in
 * the service's log. A confirmation is kept by the transport that received it, whereas a refusal
 * or failure is not, so the call counts matter as much as the outcomes.
 */
#include <gtest/gtest.h>

#include "KessaCore/client/journal/CloudJournalTransport.h"
#include "tests/support/Failures.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;

class CloudJournalTransportTest : public ::testing::Test {
 protected:
  testing::TestService& service() { return harness_.service(); }
  std::size_t capabilityCalls() { return service().log().calls("capabilities").size(); }
  void answerCapabilities(const std::string& body) {
    service().inject(FaultPlan::procedure("capabilities"), Fault::reply(200, body));
  }
  // What each of the four specific checks ends with, in declaration order.
  std::vector<std::string> specificChecks(CloudJournalTransport& transport) {
    // Elements of a braced list are evaluated from left to right, so the checks run in this order,
    // and on a fresh transport the first of them is the one that asks the service.
    return {endingOf([&] { transport.verifyFileSystemSupport({}); }),
            endingOf([&] { transport.verifyCloneSupport({}); }),
            endingOf([&] { transport.verifyModificationTimes({}); }),
            endingOf([&] { transport.verifyContentModificationTimes({}); })};
  }

  testing::ServiceHarness harness_;
  std::unique_ptr<KessaClient> client_ = harness_.client();
  const std::string drive_ = service().model().addDrive("Drive");
};

TEST_F(CloudJournalTransportTest, OneConfirmationIsKeptForTheTransportsLife) {
  answerCapabilities(R"({"mutationReplay":1,"fileModificationTimes":1,"immutableFileClone":0,)"
                     R"("filesystemJournal":null,"extra":"ignored"})");
  CloudJournalTransport transport(*client_);
  EXPECT_EQ(capabilityCalls(), 0u);
  transport.verifySupport({});
  const std::string stable = "501 " + std::string(CloudJournalTransport::kNoStableIdentities);
  // Each specific check reads its own part of the one answer. The null filesystemJournal and the 0
  // for immutableFileClone refuse, the 1 for fileModificationTimes passes, and content
  // modification times are refused because the answer does not mention them.
  const std::vector<std::string> expected = {
      stable, "501 " + std::string(JournalTransport::kNoCloneSupport), "ok",
      "501 " + std::string(JournalTransport::kNoContentModificationTimes)};
  // Refusals of the specific checks come from the kept answer too: twelve checks here and the
  // execute below still leave the count of capability calls at 1.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(specificChecks(transport), expected);
  const JournalRequest request{
      .id = Uuid::random(),
      .content = false,
      .query = {},
      .body = bytesOf(json::write(
          Json{{"action", "create"}, {"drive", drive_}, {"path", "/a"}, {"kind", "file"}}))};
  const FileEntry created = FileEntry::fromJson(json::parse(transport.execute(request, {})));
  EXPECT_EQ(created.path, "/a");
  EXPECT_EQ(capabilityCalls(), 1u);
  // The call carried nothing but its action.
  EXPECT_EQ(service().log().calls("capabilities").at(0).json(), Json({{"action", "capabilities"}}));
  // Only the request went out, with its id as the key.
  EXPECT_EQ(service().log().calls("create").at(0).header("Idempotency-Key"), request.id.text());
}

TEST_F(CloudJournalTransportTest, ARefusedOrFailedCheckIsAskedAgainNextTime) {
  struct Case {
    Fault fault;
    std::string ending;
  };
  const std::string noProcedure = "501 " + std::string(CloudJournalTransport::kNoProcedure);
  // A 404 and a 400 both count as a service without the procedure. Replay has to be exactly 1, so
  // 2 is refused like 0, and an answer that lacks mutationReplay does not decode. Other errors of
  // the service come through with their own status and message.
  const Case cases[] = {
      {Fault::error(404, "Not found."), noProcedure},
      {Fault::error(400, "Unknown action."), noProcedure},
      {Fault::reply(200, R"({"mutationReplay":0})"),
       "501 " + std::string(CloudJournalTransport::kNoReplay)},
      {Fault::reply(200, R"({"mutationReplay":2})"),
       "501 " + std::string(CloudJournalTransport::kNoReplay)},
      {Fault::reply(200, R"({"filesystemJournal":1})"), "decoding"},
      {Fault::error(401, "Sign in."), "remote 401 Sign in."},
      {Fault::error(503, "Later."), "remote 503 Later."},
  };
  for (const Case& c : cases) {
    CloudJournalTransport transport(*client_);
    service().clearLog();
    // One fault is for verifySupport and one for execute. The third question then gets the
    // double's own answer, which confirms.
    service().inject(FaultPlan::procedure("capabilities"), c.fault.repeated(2));
    EXPECT_EQ(endingOf([&] { transport.verifySupport({}); }), c.ending);
    // execute checks first and sends nothing when the check fails.
    EXPECT_EQ(endingOf([&] {
                transport.execute(
                    JournalRequest{
                        .id = Uuid::random(), .content = false, .query = {}, .body = bytesOf("{}")},
                    {});
              }),
              c.ending);
    EXPECT_EQ(capabilityCalls(), 2u) << c.ending;
    EXPECT_EQ(service().log().all().size(), 2u) << c.ending;
    // Once the service confirms, it is asked no more.
    transport.verifySupport({});
    transport.verifyFileSystemSupport({});
    EXPECT_EQ(capabilityCalls(), 3u);
  }
}

TEST_F(CloudJournalTransportTest, TheServiceDoublesOwnAnswerConfirmsEverything) {
  CloudJournalTransport transport(*client_);
  EXPECT_EQ(specificChecks(transport), std::vector<std::string>(4, "ok"));
  EXPECT_EQ(capabilityCalls(), 1u);
}

}  // namespace
}  // namespace kessa
