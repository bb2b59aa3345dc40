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

#include "platform/Mutex.h"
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

  // Stops listening, as a service that went down: connections are refused from then on, and the
  // requests in flight end at once (delays, gates and long polls cut short). The model, the
  // faults and the log stay. Nothing when already stopped. Not concurrently with serveAgain.
  void stopServing() EXCLUDES(periodMutex_);
  // Listens again on the same port after stopServing, as a service back up. Throws
  // std::runtime_error when the port cannot be bound again; nothing while serving.
  void serveAgain() EXCLUDES(periodMutex_);

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
  };

  void handle(const httplib::Request& request, httplib::Response& response);
  Reply answer(const std::string& route, const RecordedRequest& request, std::stop_token stop);
  // Waits `seconds`, or less when `stop` asks (the service stops).
  static void pause(double seconds, std::stop_token stop);
  // Starts the serving thread on the bound port and returns once it serves.
  void listen();
  // The stop token of the current serving: asked to stop when serving stops.
  std::stop_token serving() const EXCLUDES(periodMutex_);

  const std::string token_;
  ServiceModel model_;
  FaultPlan faults_;
  IdempotencyStore idempotency_;
  RequestLog log_;
  mutable Mutex periodMutex_;
  std::stop_source stopping_ GUARDED_BY(periodMutex_);
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> listenEnded_ = false;  // set by serving_ when listening returns
  bool stopped_ = false;                   // by stopServing, until serveAgain
  std::thread serving_;
};

}  // namespace kessa::testing
