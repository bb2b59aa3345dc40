// LOCK: byte-range locks and unlocks on an open handle, in the share's lock table; a request that
// may wait is answered STATUS_PENDING and granted later by a task of the connection. Runs on the
// connection's request loop.
#pragma once

#include "native-smb/smb/commands/CommandTable.h"

namespace smb {

// Applies the request's elements in order, each on its own (other connections may act between
// two): an unlock must match a held lock of the handle exactly, else RANGE_NOT_LOCKED; a lock is
// granted unless another handle's overlapping lock conflicts. On either failure the locks this
// request granted are released again; a conflicting request with an element that has neither
// UNLOCK nor FAIL_IMMEDIATELY then waits (STATUS_PENDING now, success once every lock element
// can be taken, CANCELLED from CANCEL, RANGE_NOT_LOCKED when its handle closes first, no reply
// when the connection ends), any other gets
// LOCK_NOT_GRANTED. FILE_CLOSED for an unknown handle, INVALID_PARAMETER for no elements or
// elements past the body. The kind of handle and the tree's read-only flag are not looked at.
Reply lock(Connection& connection, const Request& request);

}  // namespace smb
