// A security token that is not SPNEGO as this server reads it (bad DER, a wrong mechanism, no
// token inside). Every such error begins with "smb: not an SPNEGO token this server
// understands"; none reaches a client, which is answered STATUS_LOGON_FAILURE.
#pragma once

#include <stdexcept>
#include <string>

namespace smb {

class SpnegoError : public std::runtime_error {
 public:
  // `detail` follows the common text after ": "; empty gives the common text alone.
  explicit SpnegoError(const std::string& detail = {})
      : std::runtime_error(detail.empty() ? kText : kText + std::string(": ") + detail) {}

  static constexpr const char* kText = "smb: not an SPNEGO token this server understands";
};

}  // namespace smb
