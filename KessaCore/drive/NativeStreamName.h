// The names under which a file's extended attributes appear as SMB named streams. An SMB stream
// name cannot carry control characters, the reserved characters " * : < > ? \ | or a final blank
// or '.', so those are shown as private-use characters (U+F001 to U+F029) and mapped back on the
// way in. Stateless; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace kessa {

class NativeStreamName {
 public:
  // An attribute name as a stream name: U+0001..U+001F become U+F001..U+F01F; '"', '*', ':',
  // '<', '>', '?', '\', '|' become U+F020..U+F027; a final blank U+F028 and a final '.' U+F029;
  // everything else (NUL and '/' included) stays. Bytes that are not UTF-8 stay as they are.
  static std::string encode(std::string_view attribute);
  // A stream name as an attribute name: U+F001..U+F029 mapped back wherever they stand, the
  // rest unchanged. So a name that itself holds those private-use characters does not survive
  // encode(decode(name)).
  static std::string decode(std::string_view stream);
};

}  // namespace kessa
