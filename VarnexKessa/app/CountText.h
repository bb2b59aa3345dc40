// A count and its noun in the form English takes for it: "1 file", "0 files", "12 files".
// Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnex {

class CountText {
 public:
  // `count` followed by `one` when it is exactly 1, else by `many`.
  static std::string of(std::int64_t count, std::string_view one, std::string_view many);
};

}  // namespace varnex
