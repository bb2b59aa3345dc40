// A violation of the wire protocol by the peer (a bad frame, header or fixed part of a request):
// the connection ends without a reply. Its text says what was wrong, for logs and tests.
#pragma once

#include <stdexcept>
#include <string>

namespace smb {

class ProtocolError : public std::runtime_error {
 public:
  explicit ProtocolError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace smb
