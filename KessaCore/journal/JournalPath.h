// The rule every path of a saved change obeys: an absolute drive path below the root, within the
// byte bounds, without control characters or empty, "." and ".." components. Stateless; safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <string_view>

namespace kessa {

class JournalPath {
 public:
  // UTF-8 bytes of a whole path and of one component, both inclusive.
  static constexpr std::size_t kMaximumBytes = 4096;
  static constexpr std::size_t kMaximumComponentBytes = 255;

  // True when `path` is well-formed UTF-8, begins with "/", is not "/" itself, has at most
  // kMaximumBytes bytes, holds no character below U+0020 (U+007F is allowed), and every
  // component between slashes is non-empty (so no "//" and no trailing "/"), neither "." nor
  // "..", and at most kMaximumComponentBytes bytes.
  static bool isValid(std::string_view path);
};

}  // namespace kessa
