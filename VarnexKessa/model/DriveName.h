// The rule for a drive's new name: 1 to 128 UTF-16 code units as given, no Unicode scalar below
// U+0020, and something left once blanks and line breaks are trimmed from both ends. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex {

struct DriveName {
  static constexpr const char* kInvalid = "Use a name between 1 and 128 characters.";
  static constexpr std::size_t kMostUnits = 128;

  // The trimmed name to send; none when `name` breaks the rule (or is not UTF-8).
  static std::optional<std::string> validated(std::string_view name);
};

}  // namespace varnex
