/*
 * Holds what the access keys sheet knows between requests: the caller takes a request here, sends
 * it and reports the outcome back. The token arrives with a created key, leaves only through
 * copyToken(), and is dropped when the next creation replies, when a creation finds no connection,
 * or when the presenter goes.
 */
#include "VarnexKessa/account/AccessKeysPresenter.h"

#include <algorithm>

#include "KessaCore/client/procedures/AccessKeyProcedures.h"
#include "platform/UnicodeText.h"

namespace varnex {

AccessKeysPresenter::~AccessKeysPresenter() { dropToken(); }

void AccessKeysPresenter::dropToken() {
  // Overwritten before it is freed, so that the secret does not linger in freed memory.
  std::fill(token_.begin(), token_.end(), '\0');
  token_.clear();
  copied_ = false;
}

std::string AccessKeysPresenter::description(const Facts& facts) {
  return "Give an access key to a person, device, or agent. New keys can access only " +
         facts.driveName.value_or("this account") + ".";
}

bool AccessKeysPresenter::canCreate(const Facts& facts) const {
  return !facts.busy && !facts.selectedDrive.empty() &&
         !kessa::UnicodeText::trimmingBlanksAndNewlines(label).empty();
}

kessa::Procedure<std::optional<std::vector<kessa::AccessKey>>> AccessKeysPresenter::listRequest() {
  return kessa::AccessKeyProcedures::keys();
}

std::optional<kessa::Procedure<std::optional<kessa::CreatedKey>>>
AccessKeysPresenter::createRequest(const Facts& facts) const {
  // Asked again here, so a call while busy, without a drive or with a blank label such as "  "
  // yields no request.
  if (!canCreate(facts)) return std::nullopt;
  return kessa::AccessKeyProcedures::create(label, scope, facts.selectedDrive);
}

kessa::Procedure<std::optional<kessa::Done>> AccessKeysPresenter::revokeRequest(
    const std::string& id) {
  return kessa::AccessKeyProcedures::revoke(id);
}

void AccessKeysPresenter::listed(std::optional<std::vector<kessa::AccessKey>> keys) {
  keys_ = std::move(keys).value_or(std::vector<kessa::AccessKey>{});
}

void AccessKeysPresenter::disconnected(bool creating) {
  // A list or revoke request that finds no connection keeps the token, which can still be copied.
  if (creating) dropToken();
  keys_.clear();
}

void AccessKeysPresenter::created(std::optional<kessa::CreatedKey> key) {
  // The last token goes even when the reply is null.
  dropToken();
  if (key) {
    token_ = std::move(key->token);
    std::fill(key->token.begin(), key->token.end(), '\0');
  }
}

const std::string& AccessKeysPresenter::copyToken() {
  // Stays false without a token. The returned reference is to the member itself, so its text
  // changes with the next drop.
  copied_ = !token_.empty();
  return token_;
}

}  // namespace varnex
