// The mount helper's credential: the first line of its standard input, 64 lowercase hexadecimal
// digits. The text itself is the share's SMB password and is never written anywhere.
#pragma once

#include <string>

namespace nativemount {

class CredentialLine {
 public:
  static constexpr std::size_t kMaximumLine = 256;

  // Reads one line from `fd`, one byte at a time so nothing after it is taken: it ends at a line
  // feed (a carriage return before it is dropped) or at the end of the input. Throws
  // std::runtime_error "missing ephemeral mount credential" for an empty input or a read
  // failure, and "invalid ephemeral mount credential" for a line that is not exactly 64
  // characters of "0123456789abcdef" (one longer than kMaximumLine bytes is not read further).
  static std::string read(int fd);
};

}  // namespace nativemount
