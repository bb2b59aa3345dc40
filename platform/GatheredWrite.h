// Writing a header and its body to a descriptor as one gathered write, so that a reader never
// sees a header without its body merely because the writer was slow, and the body need not be
// copied behind its header first. Stateless; safe for concurrent use on different descriptors.
#pragma once

#include "platform/Bytes.h"

namespace kessa {

// Writes all of `header`, then all of `body`, to `fd`, continuing short and interrupted writes.
// Throws std::system_error (what: `what`) with the errno of a write that fails; what was
// written before stays written.
void writeGathered(int fd, ByteView header, ByteView body, const char* what);

}  // namespace kessa
