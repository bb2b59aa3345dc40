// A signed-in session of a connection. Immutable once made; shared between the request loop and
// the tasks that finish asynchronous replies.
#pragma once

#include <string>

#include "platform/Bytes.h"

namespace smb {

struct Session {
  std::string user;  // exactly as the client sent it
  kessa::Bytes sessionKey;
  kessa::Bytes signingKey;
};

}  // namespace smb
