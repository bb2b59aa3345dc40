// A secret store held in memory, for tests and for a session that must not touch the user's
// keyring. `failWith` makes every later call throw, as an unreachable store would. Safe for
// concurrent use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "VarnexKessa/signin/SecretStore.h"
#include "platform/Mutex.h"

namespace varnex {

class MemorySecretStore final : public SecretStore {
 public:
  std::optional<std::string> find(std::string_view service, std::string_view account) override;
  void store(std::string_view service, std::string_view account, std::string_view label,
             std::string_view secret) override;
  void remove(std::string_view service, std::string_view account) override;

  // From now on every call throws KessaFailure(kUnavailable, message); none clears it.
  void failWith(std::optional<std::string> message);
  // The number of items held.
  std::size_t size() const;

 private:
  void throwIfFailing() const REQUIRES(mutex_);

  mutable kessa::Mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_ GUARDED_BY(mutex_);
  std::optional<std::string> failure_ GUARDED_BY(mutex_);
};

}  // namespace varnex
