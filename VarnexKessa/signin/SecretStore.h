// The user's secret store: one secret per (service, account) pair of texts. The real form is the
// desktop's Secret Service (LibsecretStore); tests use MemorySecretStore. Implementations are safe
// for concurrent use; every call is synchronous and may wait on the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret of the pair, or none when the store holds no item for it. Throws KessaFailure
  // (kUnavailable) when the store cannot be reached or refuses, with the store's own text.
  virtual std::optional<std::string> find(std::string_view service, std::string_view account) = 0;

  // Replaces the pair's secret, or adds an item holding it; `label` names a new item for the
  // user. Throws KessaFailure (kUnavailable) as find does; then the store keeps what it held.
  virtual void store(std::string_view service, std::string_view account, std::string_view label,
                     std::string_view secret) = 0;

  // Deletes the pair's item; an absent item is success. Throws as find does.
  virtual void remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace varnex
