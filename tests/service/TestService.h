// The service double: a local implementation of the service's HTTP API on 127.0.0.1, for
// tests, benchmarks and the kessa-test-service program. It answers POST "v1/rpc", GET and PUT
// "v1/content" and the desktop sign-in's three requests from its ServiceModel, checks the bearer
// token (of every request but the sign-in's), keeps the replies of keyed
// requests, applies injected faults per route, and logs every request. Faults and the log are
// described in docs/service-double.md. Safe for concurrent use.
#pragma once

#include <httplib.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/FaultPlan.h"
#include "tests/service/IdempotencyStore.h"
#include "tests/service/RequestLog.h"
#include "tests/service/ServiceModel.h"

namespace kessa::testing {

class TestService {
 public:
  // Starts listening on 127.0.0.1 at `port` (0: a free port the system picks) and serving on
  // its own threads. Throws std::runtime_error when the port cannot be bound.
  explicit TestService(std::string token = "test-token", int port = 0);
  // Stops serving; waits for requests in flight, cutting short delays and long polls.
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  const std::string& token() const { return token_; }

  ServiceModel& model() { return model_; }
  // Faults apply to the next requests of `route` (FaultPlan::procedure(action),
  // FaultPlan::kContentRead, FaultPlan::kContentWrite, FaultPlan::kSignInStart, kSignInPage,
  // kSignInExchange).
  void inject(const std::string& route, Fault fault);
  void inject(std::string_view route, Fault fault) { inject(std::string(route), fault); }
  // Forgets every fault not used up yet.
  void clearFaults();
  const RequestLog& log() const { return log_; }
  void clearLog() { log_.clear(); }

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
  };

  void handle(const httplib::Request& request, httplib::Response& response);
  Reply answer(const std::string& route, const RecordedRequest& request);
  // Waits `seconds`, or less when the service stops.
  void pause(double seconds);

  const std::string token_;
  ServiceModel model_;
  FaultPlan faults_;
  IdempotencyStore idempotency_;
  RequestLog log_;
  std::stop_source stopping_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> listenEnded_ = false;  // set by serving_ when listening returns
  std::thread serving_;
};

}  // namespace kessa::testing
