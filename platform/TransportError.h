// A failure below HTTP: the exchange never produced a reply. The HTTP layer maps its library's
// results onto these kinds, and each kind answers the two questions callers ask of it, side by
// side: may a later attempt cure it (retry), and does it mean the service cannot be reached at
// all now (offline fallbacks). Immutable value.
#pragma once

#include <stdexcept>
#include <string>

namespace kessa {

class TransportError : public std::runtime_error {
 public:
  enum class Kind {
    timedOut,                // no byte moved for the idle time-out
    cannotFindHost,          // the host name does not resolve
    cannotConnectToHost,     // the connection was refused or could not be made
    networkConnectionLost,   // the connection broke during the exchange
    dnsLookupFailed,         // the proxy's name does not resolve
    notConnectedToInternet,  // no route to any network
    secureConnectionFailed,  // TLS could not be set up or the peer not verified
    badServerResponse,       // the bytes that came back are not HTTP
    other,
  };

  TransportError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}

  Kind kind() const { return kind_; }

  // The two questions, one row per kind: a new kind must answer both.
  static constexpr bool transient(Kind kind) { return facts(kind).transient; }
  static constexpr bool meansOffline(Kind kind) { return facts(kind).meansOffline; }
  bool transient() const { return transient(kind_); }
  bool meansOffline() const { return meansOffline(kind_); }

 private:
  struct Facts {
    bool transient;     // a later attempt may succeed
    bool meansOffline;  // the service is out of reach, so saved data may answer instead
  };
  static constexpr Facts facts(Kind kind) {
    switch (kind) {
      case Kind::timedOut:
      case Kind::cannotFindHost:
      case Kind::cannotConnectToHost:
      case Kind::networkConnectionLost:
      case Kind::dnsLookupFailed:
      case Kind::notConnectedToInternet:
        return {.transient = true, .meansOffline = true};
      case Kind::secureConnectionFailed:
      case Kind::badServerResponse:
      case Kind::other:
        return {.transient = false, .meansOffline = false};
    }
    return {.transient = false, .meansOffline = false};
  }

  Kind kind_;
};

}  // namespace kessa
