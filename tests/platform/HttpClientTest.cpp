/*
 * Runs an HTTP client against a local test service and checks replies, limits, failures,
 * cancellation and upload progress. The fixture builds authorised requests, and a test may first
 * inject a fault for a named action, then perform the request and look at the reply, the exception
 * or the service's log. Replies with any tested status, refusals and redirects included, come back
 * as responses, while a broken exchange is thrown as a transport error with a kind. One test
 * replaces the service with a raw socket, to send bytes that are not HTTP.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stop_token>
#include <string_view>
#include <thread>

#include "platform/Cancelled.h"
#include "platform/HttpClient.h"
#include "platform/HttpStatus.h"
#include "platform/Json.h"
#include "platform/TransportError.h"
#include "tests/service/TestService.h"
#include "tests/support/Eventually.h"

namespace kessa {
namespace {

using testing::Fault;
using testing::FaultPlan;
using testing::TestService;

class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest procedure(const std::string& action) const {
    HttpRequest request;
    request.method = "POST";
    request.url = service_.url() + "/v1/rpc";
    request.headers = {{"Authorization", "Bearer " + service_.token()},
                       {"Content-Type", "application/json"}};
    request.body = bytesOf(json::write(Json{{"action", action}}));
    request.maximumBodyBytes = 1 << 20;
    return request;
  }

  // The requested length and the client's body limit are separate, so a test can ask the service
  // for more bytes than the client may keep.
  HttpRequest contentRead(const Json& file, std::int64_t length, std::size_t limit) const {
    HttpRequest request;
    request.url = service_.url() + "/v1/content?drive=" + file["drive"].get<std::string>() +
                  "&inode=" + file["inode"].get<std::string>() +
                  "&offset=0&length=" + std::to_string(length);
    request.headers = {{"Authorization", "Bearer " + service_.token()}};
    request.maximumBodyBytes = limit;
    return request;
  }

  // Only transport errors are turned into a kind; another exception, such as a cancellation,
  // passes through and fails the test. A reply without an error is recorded as a failure, and the
  // kind returned after it merely completes the function.
  TransportError::Kind failureKind(const HttpClient& client, const HttpRequest& request) const {
    try {
      client.perform(request, {});
    } catch (const TransportError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no transport error";
    return TransportError::Kind::other;
  }

  // The test framework builds a new fixture for each test, so faults and logged requests do not
  // carry over. Members are destroyed in reverse order, so the client goes before the service it
  // talks to.
  TestService service_;
  HttpClient client_;
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBody) {
  const HttpResponse response = client_.perform(procedure("capabilities"), {});
  EXPECT_EQ(response.status, HttpStatus::kOk);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(response.body)["mutationReplay"], 1);

  const auto received = service_.log().all();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("Authorization"), "Bearer " + service_.token());
  // Bodies go out at once, without waiting for "100 Continue".
  EXPECT_FALSE(received[0].header("Expect"));
}

TEST_F(HttpClientTest, ARedirectIsTheReply) {
  service_.inject(FaultPlan::procedure("capabilities"),
                  Fault::redirect(service_.url() + "/v1/rpc"));
  const HttpResponse response = client_.perform(procedure("capabilities"), {});
  EXPECT_EQ(response.status, 307);
  EXPECT_EQ(response.header("Location"), service_.url() + "/v1/rpc");
  // The redirect points back to this same service, so a client that followed it would leave a
  // second request in the log.
  EXPECT_EQ(service_.log().all().size(), 1u);
}

TEST_F(HttpClientTest, ASuccessfulBodyIsCutOneBytePastItsLimit) {
  const std::string drive = service_.model().addDrive("Work");
  const Json file = service_.model().addFile(drive, "/a.bin", Bytes(100, 7));
  // The file has 100 bytes and the limit is 10, so 11 come back: the extra byte tells the caller
  // that the body was too long. With a limit of 100 the body fits exactly and stays at 100.
  EXPECT_EQ(client_.perform(contentRead(file, 100, 10), {}).body.size(), 11u);
  EXPECT_EQ(client_.perform(contentRead(file, 100, 100), {}).body.size(), 100u);

  // A refusal is read for its text, whatever the limit for a success.
  Json missing = file;
  // An inode the model does not hold makes the service refuse. The limit of 2 used next is far
  // shorter than the error text, which must still arrive whole to parse as JSON.
  missing["inode"] = std::string(32, '0');
  const HttpResponse refused = client_.perform(contentRead(missing, 100, 2), {});
  EXPECT_EQ(refused.status, HttpStatus::kNotFound);
  EXPECT_EQ(json::parse(refused.body)["error"], "The item does not exist.");
}

TEST_F(HttpClientTest, MapsTransportFailuresOntoKinds) {
  service_.inject(FaultPlan::procedure("capabilities"), Fault::drop());
  EXPECT_EQ(failureKind(client_, procedure("capabilities")),
            TransportError::Kind::networkConnectionLost);

  // The total limit is far away, so it is the idle limit of half a second that has to end the
  // delayed exchange.
  HttpClient impatient(HttpTimeouts{.idleSeconds = 0.5, .totalSeconds = 120});
  service_.inject(FaultPlan::procedure("capabilities"), Fault::delay(5));
  EXPECT_EQ(failureKind(impatient, procedure("capabilities")), TransportError::Kind::timedOut);

  int closedPort = 0;
  {
    TestService gone;
    // The port is noted while the service lives and used after the block has destroyed it, so that
    // the connection attempt finds no listener.
    closedPort = gone.port();
  }
  HttpRequest refused = procedure("capabilities");
  refused.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/v1/rpc";
  EXPECT_EQ(failureKind(client_, refused), TransportError::Kind::cannotConnectToHost);

  // TLS spoken to a plain HTTP server.
  HttpRequest secure = procedure("capabilities");
  secure.url = "https://127.0.0.1:" + std::to_string(service_.port()) + "/v1/rpc";
  EXPECT_EQ(failureKind(client_, secure), TransportError::Kind::secureConnectionFailed);
}

TEST_F(HttpClientTest, BytesThatAreNotHttpAreABadServerResponse) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, which lets the kernel choose a free one; getsockname
  // then reads back the number that goes into the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::jthread server([listener] {
    // Bounded, so that a client that never comes cannot hold the test.
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) {
      ADD_FAILURE() << "the client never connected";
      return;
    }
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    char request[4096];
    pollfd asking{peer, POLLIN, 0};
    // The request is read before the answer goes out, because closing a socket with unread input
    // can reset the connection and the client might then see a lost connection instead of the
    // garbage.
    if (::poll(&asking, 1, 10'000) == 1) {
      static_cast<void>(::read(peer, request, sizeof(request)));
    }
    const std::string_view garbage = "NOT HTTP AT ALL\r\n\r\n";
    static_cast<void>(::write(peer, garbage.data(), garbage.size()));
    ::close(peer);
  });
  HttpRequest request = procedure("capabilities");
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/rpc";
  HttpClient impatient(HttpTimeouts{.idleSeconds = 10, .totalSeconds = 10});
  EXPECT_EQ(failureKind(impatient, request), TransportError::Kind::badServerResponse);
  // The thread still uses the listener, so it has to finish before the descriptor is closed.
  server.join();
  ::close(listener);
}

TEST_F(HttpClientTest, AStopRequestEndsAnExchangeInFlight) {
  service_.inject(FaultPlan::procedure("capabilities"), Fault::delay(30));
  std::stop_source stop;
  std::jthread canceller([&] {
    // Stopping only after the request is logged proves that an exchange under way is interrupted,
    // not one that never began. If the wait fails, the stop is still requested, so the client is
    // not left waiting out the delay.
    EXPECT_TRUE(testing::eventually([&] { return !service_.log().all().empty(); }))
        << "the request never reached the service";
    stop.request_stop();
  });
  EXPECT_THROW(client_.perform(procedure("capabilities"), stop.get_token()), Cancelled);
}

TEST_F(HttpClientTest, ReportsBodyBytesAsTheyGoOut) {
  const std::string drive = service_.model().addDrive("Work");
  HttpRequest upload;
  upload.method = "PUT";
  upload.url = service_.url() + "/v1/content?drive=" + drive + "&path=%2Fbig&offset=0&expected=";
  upload.headers = {{"Authorization", "Bearer " + service_.token()}};
  upload.body = Bytes(3 << 20, 1);
  // This bounds the reply, not the upload: the 3 MiB body is larger than the limit and must still
  // go out whole.
  upload.maximumBodyBytes = 1 << 20;

  std::int64_t reported = 0;
  std::int64_t lastTotal = 0;
  const HttpResponse response =
      client_.perform(upload, {}, [&](std::int64_t bytes, std::int64_t total) {
        EXPECT_GT(bytes, 0);
        // The total has to grow by exactly the bytes just reported: after 1000, a piece of 500
        // must come with 1500. A skipped or repeated piece breaks the chain.
        EXPECT_EQ(total, lastTotal + bytes);
        reported += bytes;
        lastTotal = total;
      });
  EXPECT_EQ(response.status, HttpStatus::kOk);
  // The sum equals the body alone, 3,145,728 bytes, so header bytes must not be counted.
  EXPECT_EQ(reported, 3 << 20);
  EXPECT_EQ(json::parse(response.body)["size"], 3 << 20);
}

}  // namespace
}  // namespace kessa
