// The checks a mount request passes before any drive is asked: paths, file identities, and
// read and write ranges. Each answers the checked value or throws KessaFailure 400 with the
// message given; none changes or normalises what it checks. Stateless; safe for concurrent use.
#pragma once

#include <optional>
#include <string>

#include "KessaCore/drive/MountRequest.h"

namespace kessa {

// The longest path and identity accepted, in UTF-8 bytes. Fixed by the protocol: never change.
inline constexpr std::size_t kMountMaximumPath = 4096;
inline constexpr std::size_t kMountMaximumIdentity = 256;

class MountRequestChecks {
 public:
  // `path` as received, when it is present, begins with "/", holds no NUL, is at most
  // kMountMaximumPath bytes, is "/" or neither ends with "/" nor holds "//", and has no
  // component "." or "..". Otherwise "Invalid mount path.".
  static const std::string& checkedPath(const std::optional<std::string>& path);

  // The request's inode, when present, not empty and at most kMountMaximumIdentity bytes.
  // Otherwise "Invalid mount identity.".
  static const std::string& identity(const MountRequest& request);

  // Passes when `length` is 0 to MountChannel::kMaximumIO and `offset` is not negative, with the
  // end of the range inside a signed 64-bit integer. Otherwise "Invalid read range.".
  static void checkReadRange(const MountRequest& request);

  // Passes when `bytes` is present (empty is fine) with at most MountChannel::kMaximumIO bytes, and
  // `offset` is not negative with the end inside a signed 64-bit integer. Otherwise "Invalid
  // write range.".
  static void checkWriteRange(const MountRequest& request);
};

}  // namespace kessa
