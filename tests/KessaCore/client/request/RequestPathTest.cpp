// The request path of KessaClient against the service double over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/AccountProcedures.h"
#include "KessaCore/client/procedures/FileProcedures.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::endingOf;
using testing::Fault;
using testing::FaultPlan;
using testing::RecordedRequest;
using testing::ServiceHarness;

// Each test takes a client from the harness, sends requests through call() or sendForTesting(),
// and then checks the reply, what the service logged and what the client's metrics counted.
// endingOf() turns an outcome into text, so success ("ok"), cancellation ("cancelled") and a
// refusal ("remote 409 X.") compare alike. Endings that begin with "remote" carry the service's
// status; the others arise in the client. A fault has to be injected before the request it is
// meant to alter.
constexpr std::string_view kContent = "v1/content";

class RequestPathTest : public ::testing::Test {
 protected:
  RequestPathTest() : drive_(harness_.service().model().addDrive("Work")) {}

  // An empty log fails the expectation but still yields a default record, because front() on an
  // empty vector is undefined. ASSERT_EQ cannot be used here, as it needs a function returning
  // void.
  RecordedRequest onlyRequest() {
    const auto requests = harness_.service().log().all();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  // A keyed PUT of a few bytes to a new file, as the write journal sends one.
  std::string keyedWrite(KessaClient& client, const std::string& path) {
    return endingOf([&] {
      client.sendForTesting(kContent, "PUT", bytesOf("abc"),
                            {{"drive", drive_}, {"path", path}, {"offset", "0"}, {"expected", ""}},
                            Uuid::random(), {}, {});
    });
  }

  // Must stay declared before drive_, whose initialiser already calls into it; members are built
  // in declaration order.
  ServiceHarness harness_;
  std::string drive_;
};

TEST_F(RequestPathTest, AProcedureCarriesTheFixedHeadersAndNoQuery) {
  auto client = harness_.client();
  client->call(AccountProcedures::capabilities());
  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/rpc");
  EXPECT_FALSE(request.hasQuery);
  EXPECT_EQ(request.header("User-Agent"), "VarnexKessa/0.1");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + harness_.service().token());
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // header() gives an optional, so this checks that the header is absent, not that it is empty.
  EXPECT_FALSE(request.header("Idempotency-Key"));
  EXPECT_EQ(request.json(), (Json{{"action", "capabilities"}}));
}

TEST_F(RequestPathTest, AContentQueryIsSortedAndEncodedSoEveryNameArrivesAsItWas) {
  // Left unencoded, "&" and "=" would split the query, "#" would end it, "%" would start an escape
  // and "+" could be read as a space.
  const std::string name = "/a&b=c+d #%.txt";
  harness_.service().model().addFile(drive_, name, bytesOf("hello"));
  auto client = harness_.client();
  const Bytes bytes =
      client->sendForTesting(kContent, "GET", std::nullopt,
                             {{"path", name},
                              {"offset", "1"},
                              {"length", "3"},
                              {"drive", drive_},
                              {"inode", harness_.service().model().entry(drive_, name)["inode"]}},
                             std::nullopt, {}, {});
  // Offset 1 and length 3 of "hello" skip the "h" and stop before the "o".
  EXPECT_EQ(textOf(bytes), "ell");

  const RecordedRequest request = onlyRequest();
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  const std::string inode = harness_.service().model().entry(drive_, name)["inode"];
  // The parameters were passed with path first, yet leave in alphabetical order. A space becomes
  // %20 rather than "+", and the slash is encoded too.
  EXPECT_EQ(request.rawQuery, "drive=" + drive_ + "&inode=" + inode +
                                  "&length=3&offset=1&path=%2Fa%26b%3Dc%2Bd%20%23%25.txt");
  EXPECT_EQ(request.query().at("path"), name);
  // Five parameters went in; a sixth would mean that part of the name was taken for a parameter of
  // its own.
  EXPECT_EQ(request.query().size(), 5u);

  const NetworkMetrics::Snapshot counted = client->network().snapshot();
  EXPECT_EQ(counted.operations.at("read"), 1);
  EXPECT_EQ(counted.recentReadRanges, (std::vector<std::vector<std::int64_t>>{{1, 3}}));
}

TEST_F(RequestPathTest, ABodyWithoutAnActionIsCountedAsAProcedureAndStillSent) {
  auto client = harness_.client();
  // An array, an object whose action is a number, and text that does not parse: none yields an
  // action name to count under.
  for (const char* body : {"[1]", "{\"action\": 5}", "not json"}) {
    // The first ten characters are exactly "remote 400", so the wording of the service's message
    // is left open.
    EXPECT_EQ(endingOf([&] {
                client->sendForTesting("v1/rpc", "POST", bytesOf(body), {}, std::nullopt, {}, {});
              }).substr(0, 10),
              "remote 400");
  }
  // All three bodies reached the service, so the client does not refuse a malformed body itself.
  EXPECT_EQ(harness_.service().log().all().size(), 3u);
  EXPECT_EQ(client->network().snapshot().operations.at("rpc"), 3);
}

TEST_F(RequestPathTest, RefusedRepliesBecomeFailures) {
  struct Case {
    Fault fault;
    std::string ending;
    std::optional<double> retryAfter;
  };
  // Retry-After may also be a date, which the client turns into seconds from now; the check below
  // wants more than 2e9 of them, about 63 years.
  const std::string later = "Sun, 06 Nov 2094 08:49:37 GMT";
  // A textual error from the service is passed on as it is, even when empty. A redirect, an HTML
  // page or an error that is not text gives "Server error" with the status instead. An empty last
  // field means that no retry delay is expected.
  const Case cases[] = {
      {Fault::redirect("https://elsewhere.example/v1/rpc"), "remote 307 Server error (307).", {}},
      {Fault::html(502), "remote 502 Server error (502).", {}},
      {Fault::error(409, "X."), "remote 409 X.", {}},
      {Fault::error(409, ""), "remote 409 ", {}},
      {Fault::reply(500, R"({"error": 5})"), "remote 500 Server error (500).", {}},
      {Fault::error(429, "Slow down.").withRetryAfter("3"), "remote 429 Slow down.", 3.0},
      {Fault::error(503, "Busy.").withRetryAfter(" 1.5 "), "remote 503 Busy.", {}},
  };
  auto client = harness_.client();
  for (const Case& item : cases) {
    harness_.service().inject(FaultPlan::procedure("capabilities"), item.fault);
    try {
      client->call(AccountProcedures::capabilities());
      // Reached only when the call returns normally; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << item.ending;
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(endingOf([&] { throw failure; }), item.ending);
      EXPECT_EQ(failure.retryAfter(), item.retryAfter) << item.ending;
    }
  }
  // A redirect is never followed.
  EXPECT_EQ(harness_.service().log().all().size(), std::size(cases));

  harness_.service().inject(FaultPlan::procedure("capabilities"),
                            Fault::error(429, "Slow down.").withRetryAfter(later));
  try {
    client->call(AccountProcedures::capabilities());
  } catch (const KessaFailure& failure) {
    // The date lies about 70 years ahead.
    EXPECT_GT(failure.retryAfter().value_or(0), 2e9);
  }
}

TEST_F(RequestPathTest, AKeyedSuccessMustConfirmSafeReplay) {
  auto client = harness_.client();
  EXPECT_EQ(keyedWrite(*client, "/confirmed"), "ok");

  harness_.service().inject(FaultPlan::kContentWrite, Fault::withoutIdempotencyHeader());
  // The service answered with success, but its reply lacked the idempotency header, so the client
  // raises this 501 itself and the ending has no "remote".
  EXPECT_EQ(keyedWrite(*client, "/unconfirmed"),
            "501 The server did not confirm safe replay support. Pending data has been "
            "preserved.");
  // The exchange itself succeeded.
  EXPECT_EQ(client->network().snapshot().failures, 0);

  // A refusal is its own failure; the confirmation is not looked at.
  harness_.service().inject(FaultPlan::kContentWrite, Fault::error(412, "Changed."));
  EXPECT_EQ(keyedWrite(*client, "/refused"), "remote 412 Changed.");

  // Without a key no confirmation is needed.
  harness_.service().inject(FaultPlan::kContentWrite, Fault::withoutIdempotencyHeader());
  EXPECT_EQ(endingOf([&] {
              client->sendForTesting(
                  kContent, "PUT", bytesOf("abc"),
                  {{"drive", drive_}, {"path", "/plain"}, {"offset", "0"}, {"expected", ""}},
                  std::nullopt, {}, {});
            }),
            "ok");
  const auto requests = harness_.service().log().all();
  // The first logged request is the "/confirmed" write. A UUID in text form is 32 hex digits and 4
  // hyphens, 36 characters.
  EXPECT_EQ(requests[0].header("Idempotency-Key")->size(), 36u);
  // No lowercase hex letter may occur, so the key is sent in uppercase.
  EXPECT_EQ(requests[0].header("Idempotency-Key")->find_first_of("abcdef"), std::string::npos);
}

TEST_F(RequestPathTest, TheLongPollRunsWhileEverySlotIsHeld) {
  auto client = harness_.client();
  // One delay for each holder; the long poll calls another procedure and is not slowed by them.
  harness_.service().inject(FaultPlan::procedure("capabilities"), Fault::delay(30).repeated(4));
  std::stop_source release;
  std::vector<std::future<std::string>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::async(std::launch::async, [&] {
      return endingOf(
          [&] { client->call(AccountProcedures::capabilities(), release.get_token()); });
    }));
  }
  // The poll must not start earlier: with a slot still free it would succeed without showing that
  // it needs none.
  if (!testing::eventually([&] { return harness_.scheduler().counts().active == 4; })) {
    // Futures from std::async wait for their task when destroyed, so returning without this stop
    // would sit out the delays.
    release.request_stop();
    FAIL() << "the four holders never took every slot";
  }

  const ChangeFeedBatch batch = client->call(AccountProcedures::watchEvents(drive_, std::nullopt));
  EXPECT_TRUE(batch.events.empty());
  EXPECT_EQ(client->network().snapshot().operations.at("watch_events"), 1);

  release.request_stop();
  // Cancelled calls end as "cancelled" and, as checked below, do not count as failures, while
  // their slots are given back.
  for (auto& holder : holders) EXPECT_EQ(holder.get(), "cancelled");
  const NetworkMetrics::Snapshot counted = client->network().snapshot();
  EXPECT_EQ(counted.failures, 0);
  EXPECT_EQ(counted.active, 0);
  EXPECT_EQ(harness_.scheduler().counts().active, 0);
}

TEST_F(RequestPathTest, ATimedOutRequestFailsAndIsCounted) {
  // The idle limit of 0.3 is far below the injected delay of 5, so the client gives up before the
  // service replies.
  auto client = harness_.client(std::nullopt, HttpTimeouts{.idleSeconds = 0.3});
  harness_.service().inject(FaultPlan::procedure("capabilities"), Fault::delay(5));
  // No reply came, so the ending names the transport and carries no status. Unlike a cancellation,
  // this counts as a failure.
  EXPECT_EQ(endingOf([&] { client->call(AccountProcedures::capabilities()); }), "transport");
  EXPECT_EQ(client->network().snapshot().failures, 1);
  EXPECT_EQ(harness_.scheduler().counts().active, 0);
}

TEST_F(RequestPathTest, UploadProgressIsReportedAtMostEveryTenthOfASecondAndAtTheEnd) {
  auto client = harness_.client();
  // 3 << 20 is 3,145,728 bytes.
  constexpr std::int64_t kBody = 3 << 20;
  std::vector<std::pair<double, UploadBodyProgress>> reports;
  // Atomic because the progress callback may run on another thread. A report after the send has
  // returned would also race with the unlocked reads of reports below.
  std::atomic<bool> returned = false;
  client->sendForTesting(kContent, "PUT", Bytes(kBody, 9),
                         {{"drive", drive_}, {"path", "/big"}, {"offset", "0"}, {"expected", ""}},
                         Uuid::random(),
                         [&](const UploadBodyProgress& progress) {
                           EXPECT_FALSE(returned);
                           reports.emplace_back(Clock::system().uptimeSeconds(), progress);
                         },
                         {});
  returned = true;

  // An assertion rather than an expectation, since back() on an empty vector is undefined.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().second.sent, kBody);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second.total, kBody);
    if (i == 0) continue;
    EXPECT_GE(reports[i].second.sent, reports[i - 1].second.sent);
    // Only the report of the completed body may follow the previous one sooner.
    if (reports[i].second.sent < kBody) {
      // The margin of 1e-6 absorbs rounding when two clock readings are subtracted.
      EXPECT_GE(reports[i].first - reports[i - 1].first, 0.1 - 1e-6);
    }
  }
  const NetworkMetrics::Snapshot counted = client->network().snapshot();
  // Only body bytes are counted: the total equals the body exactly, with nothing added for
  // headers.
  EXPECT_EQ(counted.sentBytes, kBody);
  EXPECT_EQ(counted.operations.at("write"), 1);
}

TEST_F(RequestPathTest, AnOverlongProcedureReplyIsRefused) {
  auto client = harness_.client();
  // The reply is two bytes over the limit and has status 200, so the refusal cannot come from its
  // status.
  harness_.service().inject(
      FaultPlan::procedure("capabilities"),
      Fault::reply(200, std::string(KessaClient::kMaximumProcedureReply + 2, ' ')));
  EXPECT_EQ(endingOf([&] { client->call(AccountProcedures::capabilities()); }),
            "0 The server returned an invalid response.");
}

}  // namespace
}  // namespace kessa
