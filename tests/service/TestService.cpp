/*
 * Serves the model over loopback HTTP: one handler takes every request, logs it, names its route,
 * checks its bearer token, applies at most one injected fault, and then replays a kept reply or
 * asks the model. Replies are kept before a fault alters them, so a retry with the same key gets
 * the true reply. Handlers run on pool threads and share the log, faults, kept replies and model,
 * which outlive a stop. The serving thread and the stop source belong to one period of serving and
 * are made anew for the next, so stopping and serving again must be called in turn.
 */
#include "tests/service/TestService.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/Cancelled.h"
#include "platform/Clock.h"
#include "platform/HttpStatus.h"
#include "platform/Json.h"
#include "tests/service/ServiceError.h"

namespace kessa::testing {
namespace {

// Enough threads for every slot of several clients plus their long polls.
constexpr std::size_t kServingThreads = 32;
// The trailing space is part of the prefix: cutting its 7 characters from "Bearer abc" leaves
// exactly "abc".
constexpr const char* kBearer = "Bearer ";
// Larger than any body a test or benchmark sends.
constexpr std::size_t kLargestBody = std::size_t{256} << 20;
// Bounds the wait in listen(), whose message names the same 30 seconds: change both together.
constexpr std::chrono::seconds kLongestStart(30);

std::string errorBody(const std::string& message) { return json::write(Json{{"error", message}}); }

// The route of one of the desktop sign-in's requests; none for any other request.
std::optional<std::string> signInRoute(const std::string& method, const std::string& path) {
  // Method and path must both match, so a GET of "/auth/desktop/start" has no route and gets 404.
  // `path` comes without its query: "/signin?id=7" arrives here as "/signin".
  if (method == "POST" && path == "/auth/desktop/start")
    return std::string(FaultPlan::kSignInStart);
  if (method == "POST" && path == "/auth/desktop/exchange")
    return std::string(FaultPlan::kSignInExchange);
  if (method == "GET" && path == "/signin") return std::string(FaultPlan::kSignInPage);
  return std::nullopt;
}

}  // namespace

// Members are initialized in the order of their declaration: token_ copies `token` before model_
// moves from it. Declaring model_ first would leave token_ with a moved-from string.
TestService::TestService(std::string token, int port) : token_(token), model_(std::move(token)) {
  // httplib owns the pool and asks for one each time it listens, so serveAgain gets fresh threads.
  server_.new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  // Idle connections close soon, so that stopping never waits long for them.
  server_.set_keep_alive_timeout(1);
  // High enough that a busy client's connection is not closed for its number of requests in the
  // middle of a test.
  server_.set_keep_alive_max_count(100000);
  server_.set_payload_max_length(kLargestBody);
  server_.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // The pattern matches every path, so unknown ones also reach handle(), where they are logged and
  // get a JSON error.
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Patch(".*", handler);

  // Both ways of binding end in one number, with -1 for failure. For port 0 this is the port the
  // system picked, and serveAgain binds that same one, so url() stays valid across a stop.
  port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                    : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("The test service could not listen.");
  listen();
}

void TestService::listen() {
  // Must be reset before the thread starts: it is still true from the last serving, and the loop
  // below would take that for a failed start and join a thread that goes on serving.
  listenEnded_ = false;
  serving_ = std::thread([this] {
    server_.listen_after_bind();
    listenEnded_ = true;
  });
  // A stop before the server runs would be lost, and the thread would serve for ever.
  const auto deadline = std::chrono::steady_clock::now() + kLongestStart;
  while (!server_.is_running()) {
    // Listening returned before the server was seen running. The thread is joined before the
    // throw, because destroying a joinable std::thread ends the program.
    if (listenEnded_) {
      serving_.join();
      throw std::runtime_error("The test service could not serve.");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The thread can be neither stopped nor joined safely: end the test program loudly.
      std::fputs("The test service did not start serving within 30 seconds.\n", stderr);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestService::~TestService() { stopServing(); }

void TestService::stopServing() {
  // Lets the destructor follow an explicit stop: a second join of the same thread would throw.
  if (stopped_) return;
  {
    // Handlers are released before the join, which waits for them: one still in a long delay or
    // poll would hold it. The lock is needed because handlers read stopping_ through serving().
    MutexLock lock(periodMutex_);
    stopping_.request_stop();
  }
  server_.stop();
  serving_.join();
  stopped_ = true;
}

void TestService::serveAgain() {
  if (!stopped_) return;
  {
    // A requested stop cannot be taken back, so the next period needs a new source; with the old
    // one every delay and long poll would end at once.
    MutexLock lock(periodMutex_);
    stopping_ = std::stop_source();
  }
  if (!server_.bind_to_port("127.0.0.1", port_))
    throw std::runtime_error("The test service could not listen again.");
  listen();
  // Set last: when binding or listening throws, the service still counts as stopped and the
  // destructor does not join a thread that is not there.
  stopped_ = false;
}

// A request keeps the token it got here, so it still sees its own period's stop after stopping_ is
// replaced.
std::stop_token TestService::serving() const {
  MutexLock lock(periodMutex_);
  return stopping_.get_token();
}

std::string TestService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestService::inject(const std::string& route, Fault fault) {
  faults_.add(route, std::move(fault));
}

void TestService::clearFaults() { faults_.clear(); }

void TestService::pause(double seconds, std::stop_token stop) {
  try {
    // A cancelled sleep counts as a finished one: the handler goes on instead of letting the
    // exception out.
    Clock::system().sleepFor(seconds, stop);
  } catch (const Cancelled&) {
  }
}

void TestService::handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  // For "/v1/content?drive=d" the path is "/v1/content" and the raw query "drive=d", still
  // percent-encoded. Without a question mark, substr up to npos takes the whole target.
  const std::size_t question = request.target.find('?');
  recorded.path = request.target.substr(0, question);
  if (question != std::string::npos) {
    recorded.hasQuery = true;
    recorded.rawQuery = request.target.substr(question + 1);
  }
  for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
  recorded.body = bytesOf(request.body);
  recorded.received = std::chrono::steady_clock::now();
  // Logged before any check, so requests refused with 404 or 401 are in the log too.
  log_.record(recorded);

  std::string route;
  // The sign-in's requests come before there is a token to sign them with.
  bool signed_ = true;
  if (recorded.path == "/v1/rpc" && request.method == "POST") {
    route = FaultPlan::procedure(recorded.action());
  } else if (recorded.path == "/v1/content" &&
             (request.method == "GET" || request.method == "PUT")) {
    // Has to equal FaultPlan's content routes, which answer() compares it with; otherwise the
    // request would be handled as a procedure call.
    route = request.method + " v1/content";
  } else if (auto signIn = signInRoute(request.method, recorded.path)) {
    route = *signIn;
    signed_ = false;
  } else {
    response.status = HttpStatus::kNotFound;
    response.set_content(errorBody("Not found."), "application/json");
    return;
  }

  const std::string authorization = recorded.header("Authorization").value_or("");
  // A missing header reads as "" and fails the prefix test, which also keeps substr from starting
  // past the end.
  if (signed_ && (!authorization.starts_with(kBearer) ||
                  !model_.acceptsToken(authorization.substr(std::string_view(kBearer).size())))) {
    response.status = HttpStatus::kUnauthorized;
    response.set_content(errorBody("Sign in to continue."), "application/json");
    return;
  }

  const std::stop_token stop = serving();
  // Taken only after the token check, so a refused request uses up no fault. The delay and then
  // the gate come before the model acts.
  const std::optional<Fault> fault = faults_.take(route);
  if (fault && fault->delaySeconds > 0) pause(fault->delaySeconds, stop);
  if (fault && fault->gate) fault->gate->pass(stop);
  if (fault && fault->dropConnection) {
    // The headers promise a body that never comes: the client sees the connection end.
    response.status = HttpStatus::kOk;
    // The model has not run and no reply is kept, so a retry with the same key starts afresh.
    // Returning false makes httplib close the connection.
    response.set_content_provider(
        1024, "application/json",
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }

  const std::optional<std::string> key = recorded.header("Idempotency-Key");
  Reply reply;
  // An injected status wins over a kept reply, skips the model and is not remembered, so the next
  // request with the key is not stuck with it.
  if (fault && fault->status) {
    reply = Reply{.status = *fault->status, .body = fault->body, .contentType = fault->contentType};
    if (fault->retryAfter) response.set_header("Retry-After", *fault->retryAfter);
    if (fault->location) response.set_header("Location", *fault->location);
  } else if (auto replayed = key ? idempotency_.find(*key) : std::nullopt) {
    reply = Reply{
        .status = replayed->status, .body = replayed->body, .contentType = replayed->contentType};
  } else {
    reply = answer(route, recorded, stop);
    // Refusals of the service's own making are kept too; failures that a retry may cure are not.
    if (key && !HttpStatus::serverFault(reply.status)) {
      idempotency_.remember(
          *key, {.status = reply.status, .body = reply.body, .contentType = reply.contentType});
    }
  }
  // The length is changed after the reply was kept, and the headers will match the new length:
  // "2345" with -1 goes out as a complete "234", with +2 as "2345" and two zero bytes. Cutting
  // more than there is gives an empty body instead of wrapping around.
  if (fault && fault->bodyLengthChange < 0) {
    reply.body.resize(reply.body.size() -
                      std::min<std::size_t>(reply.body.size(), -fault->bodyLengthChange));
  } else if (fault && fault->bodyLengthChange > 0) {
    reply.body.append(static_cast<std::size_t>(fault->bodyLengthChange), '\0');
  }
  // First and replayed replies carry the mark alike; a refusal such as 412 goes without it.
  if (key && HttpStatus::succeeded(reply.status) && !(fault && fault->omitIdempotencyHeader)) {
    response.set_header("X-Kessa-Idempotency", "1");
  }
  response.status = reply.status;
  // The page's reply names the callback in its body as well as in "Location".
  if (route == FaultPlan::kSignInPage && reply.status == HttpStatus::kFound)
    response.set_header("Location", reply.body);
  if (fault && fault->dropReplyHalfway) {
    // What the model did stands; only the reply is lost on the way.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    response.set_content_provider(body->size(), reply.contentType,
                                  [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // httplib calls this after handle() has returned, hence the
                                    // shared body. Of 10 promised bytes, the call at offset 0
                                    // sends 5, and the call at offset 5 returns false, which ends
                                    // the connection.
                                    const std::size_t half = body->size() / 2;
                                    if (offset < half)
                                      sink.write(body->data() + offset, half - offset);
                                    return offset < half;
                                  });
    return;
  }
  response.set_content(reply.body, reply.contentType);
}

TestService::Reply TestService::answer(const std::string& route, const RecordedRequest& request,
                                       std::stop_token stop) {
  // The model's refusals and unreadable bodies become JSON error replies here, so handle() can
  // keep and alter them like any other.
  try {
    // Content and the sign-in page are answered before the body is parsed, as theirs is not JSON.
    if (route == FaultPlan::kContentRead) {
      return Reply{.status = HttpStatus::kOk,
                   .body = textOf(model_.readContent(request.query())),
                   .contentType = "application/octet-stream"};
    }
    if (route == FaultPlan::kContentWrite) {
      return Reply{.status = HttpStatus::kOk,
                   .body = json::write(model_.writeContent(request.query(), request.body))};
    }
    if (route == FaultPlan::kSignInPage) {
      return Reply{.status = HttpStatus::kFound,
                   .body = model_.visitSignInPage(request.query()),
                   .contentType = "text/uri-list"};
    }
    const Json args = request.json();
    if (!args.is_object())
      throw ServiceError(HttpStatus::kBadRequest, "The request body is not a JSON object.");
    if (route == FaultPlan::kSignInStart)
      return Reply{.status = HttpStatus::kOk,
                   .body = json::write(model_.startDesktopSignIn(args, url()))};
    if (route == FaultPlan::kSignInExchange)
      return Reply{.status = HttpStatus::kOk,
                   .body = json::write(model_.exchangeDesktopSignIn(args))};
    // The header can be dereferenced because handle() has refused signed requests without it. The
    // sign-in routes, which may lack it, have returned above.
    const std::string token =
        request.header("Authorization")->substr(std::string_view(kBearer).size());
    return Reply{.status = HttpStatus::kOk,
                 .body = json::write(model_.call(request.action(), args, token, stop))};
  } catch (const ServiceError& error) {
    return Reply{.status = error.status(), .body = errorBody(error.what())};
  } catch (const DecodingError&) {
    return Reply{.status = HttpStatus::kBadRequest,
                 .body = errorBody("The request body is not JSON.")};
  } catch (const EncodingError&) {
    return Reply{.status = HttpStatus::kBadRequest,
                 .body = errorBody("The request holds text that is not UTF-8.")};
  }
}

}  // namespace kessa::testing
