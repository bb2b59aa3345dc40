/*
 * Draws bounded integers by reducing random 64-bit words, redrawing those that would skew the
 * result.
 */
#include "platform/RandomSource.h"

#include <array>
#include <limits>

#include "platform/SecureRandom.h"

namespace kessa {
namespace {

std::uint64_t randomWord() {
  std::array<std::uint8_t, 8> bytes{};
  SecureRandom::fill(bytes);
  std::uint64_t word = 0;
  for (std::uint8_t byte : bytes) word = (word << 8) | byte;
  return word;
}

class SystemRandomSource final : public RandomSource {
 public:
  std::uint64_t uniform(std::uint64_t maximum) override {
    // Here `maximum + 1` would wrap to 0 and the `%` below would divide by zero.
    if (maximum == std::numeric_limits<std::uint64_t>::max()) return randomWord();
    // Rejection sampling keeps every value equally likely.
    const std::uint64_t span = maximum + 1;
    // A multiple of `span`: for `maximum` 9, 2^64 - 1 leaves 5 modulo 10, so the top six words are
    // redrawn.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % span;
    for (;;) {
      std::uint64_t word = randomWord();
      if (word < limit) return word % span;
    }
  }
};

}  // namespace

RandomSource& RandomSource::system() {
  static SystemRandomSource source;
  return source;
}

}  // namespace kessa
