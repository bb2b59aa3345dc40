// The wildcard patterns of directory queries, matched without letter case over the whole name:
// "*" matches any run of characters, "?" exactly one, "[...]" one character of a class ("^"
// first negates it, "a-z" is a range), and "\" makes the next character literal, also inside a
// class. A malformed pattern matches nothing: an unclosed or empty class, a range whose ends are
// out of order, a "-" that ends no range, or a "\" at the end. The DOS wildcards "<", ">" and '"'
// are plain characters. Stateless; safe for concurrent use.
#pragma once

#include <string_view>

namespace smb {

class Wildcard {
 public:
  // True when `name` matches `pattern`, both compared upper-cased (simple Unicode upper case).
  static bool matches(std::string_view pattern, std::string_view name);
};

}  // namespace smb
