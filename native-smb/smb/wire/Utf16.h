// Text on the wire: SMB and NTLM carry names as UTF-16LE without a terminator, the system holds
// UTF-8. Stateless.
#pragma once

#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace smb {

// The code points of `text` as little-endian UTF-16 units, code points above U+FFFF as surrogate
// pairs. Each byte that is not part of well-formed UTF-8 counts as U+FFFD.
kessa::Bytes utf16le(std::string_view text);

// UTF-8 text of little-endian UTF-16 `bytes`; an unpaired surrogate becomes U+FFFD. An odd byte
// count yields the empty text.
std::string fromUtf16le(kessa::ByteView bytes);

}  // namespace smb
