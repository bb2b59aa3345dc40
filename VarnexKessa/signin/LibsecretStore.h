// The desktop's Secret Service (gnome-keyring, KWallet's bridge, ...) as the app's SecretStore,
// through libsecret. Each item carries the attributes "service" and "account"; items match on
// those two alone, whatever schema name wrote them, so an item made by `secret-tool store
// service S account A` is the same item. Secrets go in and out as raw bytes, unchanged. There is
// no fallback: without a reachable, unlocked Secret Service every call fails. Each call waits at
// most kLongestWait seconds (a keyring that shows an unlock prompt nobody answers would otherwise
// hold it for ever). Safe for concurrent use.
#pragma once

#include "VarnexKessa/signin/SecretStore.h"

namespace varnex {

class LibsecretStore final : public SecretStore {
 public:
  static constexpr double kLongestWait = 25;

  // None when no item matches; that is never a failure. Throws KessaFailure(kUnavailable) with
  // the Secret Service's own text when it cannot be reached, refuses, or does not answer in time.
  std::optional<std::string> find(std::string_view service, std::string_view account) override;
  // Stores in the default collection (the login keyring). Throws as find does.
  void store(std::string_view service, std::string_view account, std::string_view label,
             std::string_view secret) override;
  void remove(std::string_view service, std::string_view account) override;
};

}  // namespace varnex
