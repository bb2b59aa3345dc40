// Reading signed decimal integers from text as requests carry them. Stateless; safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kessa {

// The value of an optional "+" or "-" followed by one or more ASCII digits and nothing else,
// within the signed 64-bit range; none for any other text.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

}  // namespace kessa
