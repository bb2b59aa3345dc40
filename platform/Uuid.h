// A 128-bit identifier with its canonical upper-case text (8-4-4-4-12 hexadecimal digits).
// Immutable value.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/RandomSource.h"

namespace kessa {

class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  explicit Uuid(const Octets& octets) : octets_(octets) {}

  // A new random version-4 identifier: 122 bits of `source` (two words, the first giving the
  // first eight octets, most significant first) and the version and variant bits.
  static Uuid random(RandomSource& source = RandomSource::system());
  // Parses the 8-4-4-4-12 form in either letter case; anything else gives none.
  static std::optional<Uuid> parse(std::string_view text);

  // The canonical upper-case text, as in "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string text() const;
  const Octets& octets() const { return octets_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Octets octets_;
};

}  // namespace kessa
