// The replies the service double gave to keyed requests, so that a request repeated with the
// same "Idempotency-Key" gets the first reply again and changes nothing. Safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/Mutex.h"

namespace kessa::testing {

class IdempotencyStore {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType;
  };

  // The reply first given under `key`; none for a new key.
  std::optional<Reply> find(const std::string& key) const;
  // Keeps `reply` as the answer for `key`; a key already kept keeps its first reply.
  void remember(const std::string& key, Reply reply);

 private:
  mutable Mutex mutex_;
  std::map<std::string, Reply> replies_ GUARDED_BY(mutex_);
};

}  // namespace kessa::testing
