// Every request the service double received, in arrival order, exactly as it came: method,
// path, raw query, headers and body, and when it arrived. Tests assert encodings and that no
// request was made; benchmarks time a program from outside by its requests. Safe for concurrent
// use.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Json.h"
#include "platform/Mutex.h"

namespace kessa::testing {

struct RecordedRequest {
  std::string method;
  std::string path;       // as sent, still percent-encoded
  std::string rawQuery;   // after "?", as sent; empty when the target had no "?"
  bool hasQuery = false;  // the target held a "?"
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  std::chrono::steady_clock::time_point received = {};

  // The first header named `name` (any letter case); none when it was not sent.
  std::optional<std::string> header(const std::string& name) const;
  // The query's pairs, percent-decoded.
  std::map<std::string, std::string> query() const;
  // The body as JSON; a DecodingError when it is not.
  Json json() const;
  // The "action" of a remote procedure body; empty for other requests.
  std::string action() const;
};

class RequestLog {
 public:
  void record(RecordedRequest request);
  std::vector<RecordedRequest> all() const;
  // The remote procedure calls of `action`.
  std::vector<RecordedRequest> calls(const std::string& action) const;
  void clear();

 private:
  mutable Mutex mutex_;
  std::vector<RecordedRequest> requests_ GUARDED_BY(mutex_);
};

// `text` with every %XX replaced by its byte; anything else kept.
std::string percentDecoded(std::string_view text);

}  // namespace kessa::testing
