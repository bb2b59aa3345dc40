// The faults waiting for each route of the service double, first injected first applied. A
// route is one remote procedure (by action), one method of "v1/content", or one of the
// three requests of the desktop sign-in. Safe for concurrent use.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "tests/service/Fault.h"

namespace kessa::testing {

class FaultPlan {
 public:
  static std::string procedure(std::string_view action) { return "rpc " + std::string(action); }
  static constexpr std::string_view kContentRead = "GET v1/content";
  static constexpr std::string_view kContentWrite = "PUT v1/content";
  static constexpr std::string_view kSignInStart = "POST auth/desktop/start";
  static constexpr std::string_view kSignInPage = "GET signin";
  static constexpr std::string_view kSignInExchange = "POST auth/desktop/exchange";

  void add(const std::string& route, Fault fault);
  // The fault for the next request of `route`, used up once; none when nothing waits.
  std::optional<Fault> take(const std::string& route);
  void clear();

 private:
  Mutex mutex_;
  std::map<std::string, std::deque<Fault>> waiting_ GUARDED_BY(mutex_);
};

}  // namespace kessa::testing
