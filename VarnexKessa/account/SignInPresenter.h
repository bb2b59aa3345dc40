// The logic of the sign-in panel, without Qt: the main button's title and state, whether the
// "Open browser" and "Cancel" row shows, the texts of the page's address offered by hand, and
// the addresses of the two links. The
// view applies it and shows the model's error; its buttons call the model and the
// BrowserSignIn. Stateless; main thread.
#pragma once

#include <optional>
#include <string>

namespace varnex {

class SignInPresenter {
 public:
  struct Facts {
    bool signingIn = false;
    std::string configuredEndpoint;  // the model's configured service address
    std::string hostedEndpoint;      // the build's hosted service address
  };

  static constexpr const char* kHeading = "Sign in to Varnex Kessa";
  static constexpr const char* kExplanation =
      "Continue with Google in your browser.\nYou’ll return here when you’re signed in.";

  // "Waiting for browser…" while signing in (and then disabled), else "Sign in with browser".
  static std::string mainTitle(const Facts& facts);
  static bool mainEnabled(const Facts& facts) { return !facts.signingIn; }
  // The row of "Open browser" and "Cancel": only while signing in.
  static bool showsBrowserRow(const Facts& facts) { return facts.signingIn; }
  // The sentence above the sign-in page's address offered for opening by hand: the browser did
  // not open (`failed`), or it has not said so yet.
  static constexpr const char* kBrowserFailed =
      "Your browser didn’t open. Open this address in any browser to sign in:";
  static constexpr const char* kBrowserSlow =
      "If your browser hasn’t opened, open this address in any browser to sign in:";
  static constexpr const char* kCopy = "Copy";
  static constexpr const char* kCopied = "Copied";
  static const char* manualPageSentence(bool failed) {
    return failed ? kBrowserFailed : kBrowserSlow;
  }

  // "<address>/privacy" and "<address>/terms", below the configured address when it is a
  // service address KessaClient::validatedURL accepts, else below the hosted one.
  static std::string privacyUrl(const Facts& facts);
  static std::string termsUrl(const Facts& facts);
};

}  // namespace varnex
