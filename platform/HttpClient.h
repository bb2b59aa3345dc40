// An HTTP session over libcurl: one easy handle per request, run on the calling thread, and one
// share handle per session so that requests reuse connections, name lookups and TLS sessions.
// Redirects are never followed (the 3xx reply is the reply), nothing is kept on disk (no cookies,
// no cache, no HSTS or alt-svc files), TLS peer and host verification stay on, and loopback
// hosts are never reached through a proxy. Safe for concurrent use: any number of threads may
// perform requests at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

namespace kessa {

struct HttpTimeouts {
  // An exchange that moves no byte for this long fails (connecting included).
  double idleSeconds = 30;
  // Every exchange ends after this long in total.
  double totalSeconds = 120;
};

class HttpClient {
 public:
  // Called on the performing thread each time body bytes went out: the bytes of this call and
  // the total sent so far.
  using BodySentObserver = std::function<void(std::int64_t bytes, std::int64_t totalSent)>;

  // `certificateAuthorities`: a file of PEM certificates trusted in place of the system's (for a
  // peer with its own authority); empty: the system's.
  explicit HttpClient(HttpTimeouts timeouts = {}, std::string certificateAuthorities = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs one exchange and returns the reply, whatever its status. Throws Cancelled as soon as
  // `stop` asks to stop, and TransportError when no reply arrived (no connection, time-out, a
  // connection lost mid-reply, a TLS failure, a reply that is not HTTP). `onBodySent` may be
  // empty.
  HttpResponse perform(const HttpRequest& request, std::stop_token stop,
                       const BodySentObserver& onBodySent = {}) const;

 private:
  struct Share;
  HttpTimeouts timeouts_;               // never changes
  std::string certificateAuthorities_;  // never changes
  std::unique_ptr<Share> share_;        // own synchronization (lock callbacks)
};

}  // namespace kessa
