// The service double's own rules that the client tests rely on but do not show.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "platform/HttpClient.h"
#include "platform/HttpStatus.h"
#include "platform/Json.h"
#include "platform/Sha256.h"
#include "platform/TransportError.h"
#include "tests/service/TestService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

namespace kessa::testing {
namespace {

// Writes `content` at the start of "/a" (sent as "%2Fa") under the given idempotency key.
// `expected` is sent without a value, so the write succeeds while the file has no head, and any
// later one that reaches the model is refused.
HttpRequest keyedWrite(const TestService& service, const std::string& drive, const std::string& key,
                       const std::string& content) {
  HttpRequest request;
  request.method = "PUT";
  request.url = service.url() + "/v1/content?drive=" + drive + "&path=%2Fa&offset=0&expected=";
  request.headers = {{"Authorization", "Bearer " + service.token()}, {"Idempotency-Key", key}};
  request.body = bytesOf(content);
  request.maximumBodyBytes = 1 << 20;
  return request;
}

TEST(TestServiceTest, ARepeatedKeyGetsTheFirstReplyAndChangesNothing) {
  TestService service;
  const std::string drive = service.model().addDrive("Work");
  HttpClient client;
  const HttpResponse first = client.perform(keyedWrite(service, drive, "K1", "one"), {});
  const HttpResponse again = client.perform(keyedWrite(service, drive, "K1", "other"), {});
  EXPECT_EQ(first.status, HttpStatus::kOk);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.header("X-Kessa-Idempotency"), "1");
  // Still the 3 bytes of "one": had the second request reached the model, "other" would have made
  // it 5 or been refused.
  EXPECT_EQ(service.model().entry(drive, "/a")["size"], 3);

  // A new key is a new write, refused because the file now has a head.
  const HttpResponse fresh = client.perform(keyedWrite(service, drive, "K2", "two"), {});
  EXPECT_EQ(fresh.status, HttpStatus::kPreconditionFailed);
  // Only successful replies carry the header, so a refusal lacks it even though the request had a
  // key.
  EXPECT_FALSE(fresh.header("X-Kessa-Idempotency"));
}

TEST(TestServiceTest, ContentRepliesCanBeCutOrLengthened) {
  TestService service;
  const std::string drive = service.model().addDrive("Work");
  const Json file = service.model().addFile(drive, "/f", bytesOf("0123456789"));
  HttpRequest read;
  read.url = service.url() + "/v1/content?drive=" + drive +
             "&inode=" + file["inode"].get<std::string>() + "&offset=2&length=4";
  read.headers = {{"Authorization", "Bearer " + service.token()}};
  read.maximumBodyBytes = 1 << 20;
  // Each request of the route uses up one fault, in the order injected: the first read is cut, the
  // second lengthened, and the third, with none left, is whole.
  service.inject(FaultPlan::kContentRead, Fault::bodyLength(-1));
  service.inject(FaultPlan::kContentRead, Fault::bodyLength(2));
  HttpClient client;
  EXPECT_EQ(textOf(client.perform(read, {}).body), "234");
  // The explicit length keeps the two zero bytes; a string built from the literal alone would end
  // before them.
  EXPECT_EQ(client.perform(read, {}).body, bytesOf(std::string("2345\0\0", 6)));
  EXPECT_EQ(textOf(client.perform(read, {}).body), "2345");
}

TEST(TestServiceTest, AReplyLostHalfwayLeavesTheChangeAppliedAndItsReplyKept) {
  TestService service;
  const std::string drive = service.model().addDrive("Work");
  service.inject(FaultPlan::kContentWrite, Fault::dropHalfway());
  HttpClient client;
  // The service promises the full length and sends half, which the client reports as a transport
  // failure, not as a short reply.
  EXPECT_THROW(client.perform(keyedWrite(service, drive, "K1", "one"), {}), TransportError);
  EXPECT_EQ(service.model().entry(drive, "/a")["size"], 3);
  // Only the kept reply can make this succeed: run anew, the write would be refused, as "/a" has a
  // head by now.
  const HttpResponse again = client.perform(keyedWrite(service, drive, "K1", "one"), {});
  EXPECT_EQ(again.status, HttpStatus::kOk);
  EXPECT_EQ(json::parse(again.body)["head"], service.model().entry(drive, "/a")["head"]);
}

TEST(TestServiceTest, AStoppedServiceRefusesConnectionsUntilItServesAgainWithItsModel) {
  TestService service;
  const std::string drive = service.model().addDrive("Work");
  const auto gate = std::make_shared<FaultGate>();
  service.inject(FaultPlan::kContentWrite, Fault::heldAt(gate));
  // A request held in flight when the service stops ends then; it does not hold the stop.
  std::thread held([&] {
    // An exception that left the thread's function would end the test program.
    try {
      HttpClient().perform(keyedWrite(service, drive, "K1", "one"), {});
    } catch (const TransportError&) {
    }
  });
  // Waits until the request is inside the gate; otherwise the stop could come before it had
  // connected, and nothing in flight would be tested.
  ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }, 60));
  service.stopServing();
  held.join();
  try {
    HttpClient().perform(keyedWrite(service, drive, "K2", "two"), {});
    // Reached only when perform() returned a reply instead of throwing.
    ADD_FAILURE() << "a stopped service answered";
  } catch (const TransportError& error) {
    // The kind tells a refused connection from one that was accepted and then broken off.
    EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnectToHost);
  }
  // A second stop must do nothing, and must not keep the service from serving again.
  service.stopServing();

  service.serveAgain();
  // The port is the same, so the new URL equals the old one. The checks below hold both when the
  // held write was given up and runs now, and when it was applied and its kept reply is replayed.
  const HttpResponse back = HttpClient().perform(keyedWrite(service, drive, "K1", "one"), {});
  EXPECT_EQ(back.status, HttpStatus::kOk);
  EXPECT_EQ(service.model().entry(drive, "/a")["size"], 3);
  EXPECT_EQ(back.header("X-Kessa-Idempotency"), "1");
}

TEST(TestServiceTest, AWrongTokenIsRefusedWithAnErrorSentence) {
  TestService service("right");
  HttpRequest request;
  request.method = "POST";
  request.url = service.url() + "/v1/rpc";
  request.headers = {{"Authorization", "Bearer wrong"}};
  request.body = bytesOf(R"({"action": "drives"})");
  const HttpResponse response = HttpClient().perform(request, {});
  EXPECT_EQ(response.status, HttpStatus::kUnauthorized);
  // Checks that there is a sentence but not its wording, which may change freely.
  EXPECT_TRUE(json::parse(response.body)["error"].is_string());
}

// Sends no Authorization header: the sign-in's requests must work before the client has a token.
HttpResponse postJson(const TestService& service, const std::string& path, const Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = service.url() + path;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = bytesOf(json::write(body));
  request.maximumBodyBytes = 1 << 16;
  return HttpClient().perform(request, {});
}

TEST(TestServiceTest, TheDesktopSignInExchangesACodeOnceForItsVerifierOnly) {
  TestService service;
  // RFC 7636, appendix B: the verifier and its S256 challenge.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const HttpResponse started =
      postJson(service, "/auth/desktop/start",
               {{"challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"}});
  ASSERT_EQ(started.status, HttpStatus::kOk);
  const Json start = json::parse(ByteView(started.body));
  const std::string id = start["id"];
  HttpRequest page;
  // The URL is used as the service gave it, so this also checks that "start" names an address
  // where the page answers.
  page.url = start["url"];
  page.maximumBodyBytes = 1 << 16;
  const HttpResponse visited = HttpClient().perform(page, {});
  // The client must hand back the redirect itself, since the callback's scheme is not one it could
  // follow over HTTP.
  ASSERT_EQ(visited.status, HttpStatus::kFound);
  const std::string callback = visited.header("Location").value_or("");
  // The callback repeats the sign-in's id as its state, and what follows the prefix is the
  // one-time code, of the form of a SHA-256 digest in hexadecimal.
  const std::string prefix = "varnex-kessa://auth/callback?state=" + id + "&code=";
  ASSERT_TRUE(callback.starts_with(prefix)) << callback;
  const std::string code = callback.substr(prefix.size());
  EXPECT_TRUE(Sha256::isHexDigest(code));

  // One character too many changes the verifier's hash, so it no longer fits the challenge. The
  // refusal must leave the sign-in and its code usable, as the next exchange shows.
  const Json wrong = {{"id", id}, {"verifier", verifier + "x"}, {"code", code}};
  EXPECT_EQ(postJson(service, "/auth/desktop/exchange", wrong).status, HttpStatus::kBadRequest);
  const Json right = {{"id", id}, {"verifier", verifier}, {"code", code}};
  const HttpResponse exchanged = postJson(service, "/auth/desktop/exchange", right);
  ASSERT_EQ(exchanged.status, HttpStatus::kOk);
  EXPECT_TRUE(service.model().acceptsToken(
      json::parse(ByteView(exchanged.body))["token"].get<std::string>()));
  // The successful exchange ended the sign-in, so its id is unknown now: 404, not the 400 of a
  // mismatch.
  EXPECT_EQ(postJson(service, "/auth/desktop/exchange", right).status, HttpStatus::kNotFound);
}

TEST(TestServiceTest, TheProgramPrintsItsPortOnceListening) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  ChildProcess program([&] {
    // The child's standard output becomes the pipe's writing end before the program replaces the
    // process image, so the port line arrives at output[0].
    dup2(output[1], STDOUT_FILENO);
    execl(KESSA_TEST_SERVICE_PROGRAM, KESSA_TEST_SERVICE_PROGRAM, "--port", "0", "--token",
          "secret", nullptr);
    // execl returns only when it fails; 127 is the shell's usual status for a command that could
    // not be run.
    return 127;
  });
  // With the parent's copy closed, the child holds the only writing end, so a program that dies
  // early gives end of file instead of a read that waits for ever.
  close(output[1]);
  pollfd printed{output[0], POLLIN, 0};
  // Returns 0 on a timeout. It also returns 1 when the pipe is closed without output, a case that
  // the fgets below catches.
  ASSERT_EQ(poll(&printed, 1, 30'000), 1) << "the program printed no port within 30 seconds";
  // The stream takes over output[0], so fclose at the end closes the descriptor too.
  FILE* lines = fdopen(output[0], "r");
  char line[32] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, lines));
  // Port 0 let the system choose, so this line is the only source of the real port. atoi stops at
  // the newline and gives 0 for text that is no number, which the check below rejects.
  const int port = std::atoi(line);
  EXPECT_GT(port, 0);

  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/rpc";
  request.headers = {{"Authorization", "Bearer secret"}};
  request.body = bytesOf(R"({"action": "drives"})");
  request.maximumBodyBytes = 1 << 20;
  // Sent once, without retries: the program may print its port only when it can already answer.
  const HttpResponse response = HttpClient().perform(request, {});
  EXPECT_EQ(response.status, HttpStatus::kOk);
  EXPECT_EQ(json::parse(response.body), Json::array());

  program.kill(SIGTERM);
  // Status 0 shows that the program handles the signal and leaves in order, rather than being
  // ended by it.
  EXPECT_EQ(program.wait(), 0);
  std::fclose(lines);
}

}  // namespace
}  // namespace kessa::testing
