// A failure below HTTP: the exchange never produced a reply. The HTTP layer maps its library's
// results onto these kinds; retry and offline rules classify them. Immutable value.
#pragma once

#include <stdexcept>
#include <string>

namespace kessa {

class TransportError : public std::runtime_error {
 public:
  enum class Kind {
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    notConnectedToInternet,
    internationalRoamingOff,
    callIsActive,
    dataNotAllowed,
    cannotLoadFromNetwork,
    secureConnectionFailed,
    badServerResponse,
    other,
  };

  TransportError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace kessa
