// The journal host's notices to the mount helper of changes that did not come through the
// mount (a remote change, a restore): one byte 0x01 per notice on descriptor 3, a pipe the
// helper reads. On only when VARNEX_CHANGE_FD is exactly "3". Each notice is one one-byte write,
// which a pipe delivers whole, so its two writers (the change feed and restores) need no lock.
// Safe for concurrent use; closes descriptor 3 when it goes.
#pragma once

#include <optional>

#include "platform/UniqueFd.h"

namespace kessa::journalhost {

class ChangeChannel {
 public:
  static constexpr int kDescriptor = 3;
  static constexpr const char* kVariable = "VARNEX_CHANGE_FD";

  // None unless the variable is exactly "3". Throws KessaFailure 400 "Invalid change
  // notification channel." when descriptor 3 is then not an open pipe.
  static std::optional<ChangeChannel> fromEnvironment();

  // Writes the byte 0x01. Throws std::system_error when the write fails (the helper is gone).
  void notify() const;

 private:
  explicit ChangeChannel(UniqueFd pipe) : pipe_(std::move(pipe)) {}

  UniqueFd pipe_;
};

}  // namespace kessa::journalhost
