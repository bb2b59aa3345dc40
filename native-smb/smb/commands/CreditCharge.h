// The check of a request's CreditCharge against the payload it moves: one credit per started
// 64 KiB. There is no other credit accounting: granted credits are not tracked and MessageId
// sequences are not checked. Stateless.
#pragma once

#include "native-smb/smb/wire/Header.h"
#include "platform/Bytes.h"

namespace smb {

// True when `header`'s CreditCharge is too low for `body`: the payload is the body length, or
// the larger length the command asks to move (READ, WRITE, IOCTL, QUERY_DIRECTORY,
// CHANGE_NOTIFY, QUERY_INFO). A charge of 0 covers up to 65,536 bytes.
bool creditChargeTooLow(const Header& header, kessa::ByteView body);

}  // namespace smb
