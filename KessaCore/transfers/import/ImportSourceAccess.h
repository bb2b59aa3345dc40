// The reads of one import's source, one at a time, that whoever holds the access can stop: a
// cancelled access refuses its read in progress (when it checks next) and every later one, so a
// fresh access serves each preparation and each step. This system has no file coordination:
// a read hands the body the item's own path. Safe for concurrent use: cancel() may come from
// any thread while a read runs.
#pragma once

#include <filesystem>
#include <stop_token>
#include <utility>

#include "platform/Cancelled.h"
#include "platform/Mutex.h"

namespace kessa {

class ImportSourceAccess {
 public:
  // Stops the access: final, and never waits for a read in progress.
  void cancel();
  bool cancelled() const;
  // Throws Cancelled once the access is cancelled.
  void check() const;

  // Runs `body` with the path to read (`item` itself) and gives its result. Throws Cancelled
  // when the access is cancelled before or after the body runs (the body's result is then
  // dropped), and whatever the body throws. `metadataOnly` says that only the item's status and
  // attributes are read; nothing here needs it, but callers state it.
  template <class Body>
  auto read(const std::filesystem::path& item, bool /*metadataOnly*/, Body&& body) {
    check();
    auto result = std::forward<Body>(body)(item);
    check();
    return result;
  }

  // Runs `body` with `access` on the calling thread, cancelling the access when `stop` asks to
  // stop (also when it already has). Throws Cancelled when the access or `stop` was cancelled by
  // the time the body ends, whatever it gave, and whatever the body throws.
  template <class Body>
  static auto perform(ImportSourceAccess& access, std::stop_token stop, Body&& body) {
    std::stop_callback onStop(stop, [&access] { access.cancel(); });
    auto result = std::forward<Body>(body)(access);
    Cancelled::check(stop);
    access.check();
    return result;
  }

 private:
  mutable Mutex mutex_;
  bool cancelled_ GUARDED_BY(mutex_) = false;
};

}  // namespace kessa
