// NEGOTIATE: the dialect, the server's limits and its one authentication mechanism.
#pragma once

#include <cstdint>

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// The dialects the server speaks, best first: 3.0.2, 3.0, 2.1. The client's order does not
// matter; 3.1.1, 2.0.2 and the wildcard are never chosen.
inline constexpr std::uint16_t kDialectsSpoken[] = {0x0302, 0x0300, 0x0210};
// The dialect of the answer to an SMB1 NEGOTIATE, after which the client negotiates again.
inline constexpr std::uint16_t kWildcardDialect = 0x02FF;

// The first spoken dialect the client offers: the connection takes it and the reply announces
// it; no common dialect: STATUS_NOT_SUPPORTED, the connection unchanged.
Reply negotiate(Connection& connection, const Request& request);

// The NEGOTIATE reply announcing `dialect` to `request` (an all-zero header for the SMB1 case):
// signing enabled but not required, 1 MiB limits, and the SPNEGO token offering NTLM.
kessa::Bytes negotiateResponse(Connection& connection, std::uint16_t dialect,
                               const Header& request);

}  // namespace smb
