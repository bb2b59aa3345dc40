#include "platform/DecimalText.h"

#include <charconv>

namespace kessa {

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
  // from_chars reads a "-" itself but no "+": skip a "+", keep a "-", and require a digit next.
  const std::string_view digits =
      text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  const std::string_view number = text.starts_with('-') ? text : digits;
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || stop != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace kessa
