// Signing in through the system browser: the service gives a sign-in page bound to the challenge
// of a one-time proof (BrowserSignInProof), the browser shows it and hands the callback URL back
// to the app through its URL scheme, and the code in that callback, with the verifier, is
// exchanged for the account. One per app, owned by the model; everything runs on the main
// executor's thread, the two requests on the workers of the task that runs the sign-in.
//
// Requests: POST <endpoint>/auth/desktop/start {"challenge"} and POST
// <endpoint>/auth/desktop/exchange {"id", "verifier", "code"}, JSON, 25 s each, redirects
// refused (a 3xx is a failed reply: nothing goes to another address).
//
//   idle --signIn() reaches the wait--> waiting (pendingID, browser URL, 600 s timer set)
//   waiting --finish(callback or failure)--> idle; the sign-in goes on or ends
//   finish() while idle: nothing happens
//
// While it waits, a browser that did not open (the opener reports false: no browser or no
// handler of the address) or has not reported within kOpenerSeconds does not end the sign-in:
// the page's address is offered in manualPage for the user to open in any browser, and the
// callback is awaited as before.
//
// Failures are KessaFailure (remote false): 500 "Could not start a secure sign-in." (random
// source), the reply's status with its {"error"} text or "Sign-in could not be completed." (a
// reply outside 2xx), 400 "The server returned an invalid sign-in address." (the page is not
// <endpoint's scheme, host and port>/signin), 500 "Could not open your browser. Please try
// again." (only from an opener that cannot be asked at all: none was given), 408 "Sign-in
// expired. Please try again." (no callback in 600 s of the executor's
// clock), 400 "Could not verify the browser response. Please sign in again." (the callback), and
// the endpoint's own 400 from KessaClient::validatedURL. Transport and decoding errors pass
// through unchanged; a cancelled sign-in ends with kessa::Cancelled. Nothing is stored: a failed
// sign-in leaves nothing behind. Never logs the URLs, the code, the verifier or the token.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/app/Observed.h"
#include "VarnexKessa/signin/BrowserAccount.h"
#include "platform/HttpClient.h"

namespace varnex {

class BrowserSignIn final {
 public:
  // Hands `url` to the browser, and calls `reported` once on the main thread with whether a
  // browser took it, or never while it cannot tell (a browser still starting). Called on the
  // main thread; must not wait for the browser, and must log nothing of the address.
  using Opener =
      std::function<void(const std::string& url, std::function<void(bool opened)> reported)>;
  // The sign-in page for the user to open by hand.
  struct ManualPage {
    std::string address;
    bool failed = false;  // the browser did not open; else it had not said within kOpenerSeconds
    friend bool operator==(const ManualPage&, const ManualPage&) = default;
  };
  // The end of one sign-in: its account, or the exception it failed with.
  using Outcome = std::variant<BrowserAccount, std::exception_ptr>;

  static constexpr double kWaitSeconds = 600;
  static constexpr double kRequestSeconds = 25;
  // How long a sign-in waits for the opener's report before it offers the page's address.
  static constexpr double kOpenerSeconds = 5;

  // `executor` must outlive this object; its clock times the wait.
  BrowserSignIn(MainExecutor& executor, Opener open);
  // A sign-in still waiting for its callback ends here without its completion.
  ~BrowserSignIn();
  BrowserSignIn(const BrowserSignIn&) = delete;
  BrowserSignIn& operator=(const BrowserSignIn&) = delete;

  // The sign-in at `endpoint` as a main-thread task: start it on the executor given above and a
  // task group; `done` runs on the main thread once, with the outcome, unless the task's handle
  // is destroyed first. Cancelling the task ends it with kessa::Cancelled. One at a time: the
  // caller starts no second sign-in while one waits (REQUIRES: !waiting()). Handles of its tasks
  // must go before this object.
  MainTask signIn(std::string endpoint, std::function<void(Outcome)> done);

  // Completes the waiting sign-in with the browser's callback, which it checks again, or with
  // `failure`; nothing when none waits (a late or repeated call is harmless).
  void finish(std::string callbackUrl);
  void finish(std::exception_ptr failure);
  // Opens the waiting sign-in's page again; a browser that will not open offers the address in
  // manualPage. Nothing when none waits.
  void openBrowser();
  // The waiting sign-in's page while the user should open it by hand; none when none waits or
  // its browser opened.
  Observed<std::optional<ManualPage>> manualPage;

  // True when `page` is `endpoint`'s scheme, host and port (written or left out alike, each as
  // exact text) with the path exactly "/signin"; any query.
  static bool isSignInPage(const std::string& page, const std::string& endpoint);

  bool waiting() const { return pending_.has_value(); }
  // The id of the waiting sign-in, the state its callback must carry; none when none waits.
  const std::optional<std::string>& pendingID() const { return pendingID_; }

 private:
  struct CallbackWait;
  struct Pending {
    std::coroutine_handle<> handle;
    std::shared_ptr<detail::TaskState> state;
    CallbackWait* wait;
  };

  void beginWait(Pending pending, std::string id, std::string url);
  void complete(std::variant<std::string, std::exception_ptr> result);

  // Constant after construction.
  MainExecutor& executor_;
  const Opener open_;
  const kessa::HttpClient http_;
  // Jobs posted for later (the timer, the cancellation) hold this weakly.
  const std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // Main thread only.
  std::optional<Pending> pending_;
  std::optional<std::string> pendingID_;
  std::optional<std::string> browserURL_;
  // Numbers the waits, so that the timer, the opener's report and the cancellation of an ended
  // wait do nothing.
  std::uint64_t waitNumber_ = 0;
  bool openerReported_ = false;  // of the current wait
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

}  // namespace varnex
