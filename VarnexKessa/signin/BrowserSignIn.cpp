#include "VarnexKessa/signin/BrowserSignIn.h"

#include <utility>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/signin/BrowserSignInProof.h"
#include "platform/Cancelled.h"
#include "platform/HttpStatus.h"
#include "platform/UrlParts.h"

namespace varnex {

using kessa::KessaFailure;

namespace {

// Larger than any reply of the two requests.
constexpr std::size_t kLargestReply = 64 * 1024;

// Gives the token of the task it is awaited in, without suspending it.
struct TaskStop {
  std::stop_token token;
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> handle) {
    token = handle.promise().state->stop.get_token();
    return false;
  }
  std::stop_token await_resume() const { return token; }
};

kessa::HttpRequest jsonPost(const std::string& endpoint, std::string_view path,
                            const kessa::Json& body) {
  kessa::HttpRequest request;
  request.method = "POST";
  request.url = kessa::appendingPathComponent(endpoint, path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = kessa::bytesOf(kessa::json::write(body));
  request.maximumBodyBytes = kLargestReply;
  return request;
}

// The JSON of a 2xx reply; any other status is the failure the service explained in {"error"}
// (an object of texts only), or the generic one.
kessa::Json replyJson(const kessa::HttpResponse& response, const std::stop_token& stop) {
  kessa::Cancelled::check(stop);
  if (kessa::HttpStatus::succeeded(response.status)) {
    if (response.body.size() > kLargestReply)
      throw kessa::DecodingError("The sign-in reply is too large.");
    return kessa::json::parse(kessa::ByteView(response.body));
  }
  std::string message = "Sign-in could not be completed.";
  try {
    const kessa::Json body = kessa::json::parse(kessa::ByteView(response.body));
    bool allText = body.is_object();
    for (const auto& [key, value] : body.items()) allText = allText && value.is_string();
    if (allText && body.contains("error")) message = body["error"].get<std::string>();
  } catch (const kessa::DecodingError&) {
  }
  throw KessaFailure(response.status, message);
}

}  // namespace

// The wait for the callback: the sign-in suspends here until finish() stores the result.
struct BrowserSignIn::CallbackWait {
  BrowserSignIn& owner;
  std::string id;
  std::string url;
  std::variant<std::string, std::exception_ptr> result;

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> handle) {
    owner.beginWait(Pending{handle, handle.promise().state, this}, id, url);
  }
  std::string await_resume() {
    if (auto* failure = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*failure);
    return std::get<std::string>(std::move(result));
  }
};

bool BrowserSignIn::isSignInPage(const std::string& page, const std::string& endpoint) {
  const auto pageParts = kessa::UrlParts::parse(page);
  const auto endpointParts = kessa::UrlParts::parse(endpoint);
  return pageParts && endpointParts && pageParts->scheme == endpointParts->scheme &&
         pageParts->host == endpointParts->host && pageParts->port == endpointParts->port &&
         pageParts->path == "/signin";
}

BrowserSignIn::BrowserSignIn(MainExecutor& executor, Opener open)
    : executor_(executor),
      open_(std::move(open)),
      http_(kessa::HttpTimeouts{.idleSeconds = kRequestSeconds, .totalSeconds = kRequestSeconds}) {}

BrowserSignIn::~BrowserSignIn() {
  onCancel_.reset();
  // Nothing else would ever resume a sign-in suspended on this object.
  if (pending_) pending_->handle.destroy();
}

MainTask BrowserSignIn::signIn(std::string endpoint, std::function<void(Outcome)> done) {
  Outcome outcome;
  try {
    const std::stop_token stop = co_await TaskStop{};
    kessa::Cancelled::check(stop);
    endpoint = kessa::KessaClient::validatedURL(endpoint);
    const BrowserSignInProof proof;

    const kessa::HttpRequest start =
        jsonPost(endpoint, "auth/desktop/start", {{"challenge", proof.challenge()}});
    // Each await is a statement of its own, on a request named in the frame: GCC 12 destroys
    // temporaries of a larger expression around a co_await twice.
    const kessa::HttpResponse startReply =
        co_await offMain([this, &start](std::stop_token s) { return http_.perform(start, s); });
    const kessa::Json started = replyJson(startReply, stop);
    const std::string id = kessa::json::required<std::string>(started, "id");
    const std::string page = kessa::json::required<std::string>(started, "url");
    if (!isSignInPage(page, endpoint))
      throw KessaFailure(KessaFailure::kInvalidInput,
                         "The server returned an invalid sign-in address.");
    kessa::Cancelled::check(stop);

    CallbackWait wait{*this, id, page, {}};
    const std::string callback = co_await wait;
    kessa::Cancelled::check(stop);
    const std::string code = BrowserSignInProof::code(callback, id);

    const kessa::HttpRequest exchange =
        jsonPost(endpoint, "auth/desktop/exchange",
                 {{"id", id}, {"verifier", proof.verifier}, {"code", code}});
    const kessa::HttpResponse exchangeReply = co_await offMain(
        [this, &exchange](std::stop_token s) { return http_.perform(exchange, s); });
    outcome = kessa::json::decode<BrowserAccount>(replyJson(exchangeReply, stop));
  } catch (...) {
    outcome = std::current_exception();
  }
  done(std::move(outcome));
}

void BrowserSignIn::beginWait(Pending pending, std::string id, std::string url) {
  pending_ = pending;
  pendingID_ = std::move(id);
  browserURL_ = std::move(url);
  const std::uint64_t number = ++waitNumber_;
  const std::weak_ptr<int> alive = alive_;
  executor_.postAfter(kWaitSeconds, [this, alive, number] {
    if (alive.lock() && number == waitNumber_)
      finish(std::make_exception_ptr(
          KessaFailure(KessaFailure::kExpired, "Sign-in expired. Please try again.")));
  });
  // A browser that has not said whether it opened within a few seconds may never open: the
  // address is offered, and the sign-in goes on waiting.
  openerReported_ = false;
  executor_.postAfter(kOpenerSeconds, [this, alive, number] {
    if (alive.lock() && number == waitNumber_ && !openerReported_ && browserURL_)
      manualPage.set(ManualPage{.address = *browserURL_, .failed = false});
  });
  // The task may be cancelled from any thread: the wait ends in a job of the main thread.
  onCancel_.emplace(pending.state->stop.get_token(), std::function<void()>([this, alive, number] {
                      executor_.post([this, alive, number] {
                        if (alive.lock() && number == waitNumber_)
                          finish(std::make_exception_ptr(kessa::Cancelled()));
                      });
                    }));
  openBrowser();
}

void BrowserSignIn::finish(std::string callbackUrl) { complete(std::move(callbackUrl)); }

void BrowserSignIn::finish(std::exception_ptr failure) { complete(std::move(failure)); }

void BrowserSignIn::complete(std::variant<std::string, std::exception_ptr> result) {
  if (!pending_) return;
  const Pending pending = *std::exchange(pending_, std::nullopt);
  pendingID_.reset();
  browserURL_.reset();
  manualPage.set(std::nullopt);
  ++waitNumber_;  // the timers, the report and the cancellation of this wait now do nothing
  onCancel_.reset();
  pending.wait->result = std::move(result);
  detail::resumeOnMain(pending.handle, pending.state);
}

void BrowserSignIn::openBrowser() {
  if (!browserURL_) return;
  if (!open_) {
    finish(std::make_exception_ptr(
        KessaFailure(KessaFailure::kInternal, "Could not open your browser. Please try again.")));
    return;
  }
  const std::uint64_t number = waitNumber_;
  const std::weak_ptr<int> alive = alive_;
  open_(*browserURL_, [this, alive, number](bool opened) {
    if (!alive.lock() || number != waitNumber_ || !browserURL_) return;
    openerReported_ = true;
    // The sign-in keeps waiting either way: the page may be opened anywhere.
    manualPage.set(opened ? std::nullopt
                          : std::optional(ManualPage{.address = *browserURL_, .failed = true}));
  });
}

}  // namespace varnex
