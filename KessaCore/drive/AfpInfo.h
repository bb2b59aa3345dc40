// The 60-byte AFP information record under which a file's 32 bytes of Finder information are
// shown as the named stream "AFP_AfpInfo": a fixed signature, version and backup time around the
// Finder information, everything else zero. Only the Finder information may change. Stateless.
//
//   offset 0  "AFP\0"        offset 12 00 00 00 80 (backup time)
//   offset 4  00 00 01 00    offset 16 the 32 bytes of Finder information
//   offset 8  zero           offset 48 12 zero bytes
#pragma once

#include <cstddef>

#include "platform/Bytes.h"

namespace kessa {

class AfpInfo {
 public:
  static constexpr std::size_t kRecordSize = 60;
  static constexpr std::size_t kFinderInfoOffset = 16;
  static constexpr std::size_t kFinderInfoSize = 32;

  // The record around `finderInfo`, which must be kFinderInfoSize bytes; all zero when empty.
  static Bytes record(ByteView finderInfo = {});
  // The Finder information a saved record carries. Throws KessaFailure 400 "Invalid Finder
  // information size." unless `record` is 60 bytes, and 501 "Unsupported AFP information
  // fields." when it differs from the fixed record outside the Finder information.
  static Bytes finderInfo(ByteView record);
};

}  // namespace kessa
