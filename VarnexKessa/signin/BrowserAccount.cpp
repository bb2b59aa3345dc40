/*
 * Builds the account from a JSON object key by key; the first missing or mistyped key throws, so
 * no partly filled account is ever returned.
 */
#include "VarnexKessa/signin/BrowserAccount.h"

namespace varnex {

BrowserAccount BrowserAccount::fromJson(const kessa::Json& object) {
  return BrowserAccount{.token = kessa::json::required<std::string>(object, "token"),
                        .email = kessa::json::required<std::string>(object, "email"),
                        .account = kessa::json::required<std::string>(object, "account"),
                        .expires = kessa::json::required<double>(object, "expires")};
}

}  // namespace varnex
