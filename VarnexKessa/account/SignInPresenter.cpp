#include "VarnexKessa/account/SignInPresenter.h"

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/UrlParts.h"

namespace varnex {
namespace {

// Links lead only below an address the client would connect to: the configured one when it
// passes the client's check, else the hosted one.
std::string linkBase(const SignInPresenter::Facts& facts) {
  try {
    return kessa::KessaClient::validatedURL(facts.configuredEndpoint);
  } catch (const kessa::KessaFailure&) {
    return facts.hostedEndpoint;
  }
}

}  // namespace

std::string SignInPresenter::mainTitle(const Facts& facts) {
  return facts.signingIn ? "Waiting for browser…" : "Sign in with browser";
}

std::string SignInPresenter::privacyUrl(const Facts& facts) {
  return kessa::appendingPathComponent(linkBase(facts), "privacy");
}

std::string SignInPresenter::termsUrl(const Facts& facts) {
  return kessa::appendingPathComponent(linkBase(facts), "terms");
}

}  // namespace varnex
