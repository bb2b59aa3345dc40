/*
 * Hashes the parts of an identity in a fixed order, with a zero byte between them so that "ab",
 * "c" and "a", "bc" give different input.
 */
#include "KessaCore/records/JournalIdentity.h"

#include "platform/Sha256.h"

namespace kessa {
namespace {

// The length 1 is needed: made from the literal alone, the view would stop at the zero byte and be
// empty.
constexpr std::string_view kNul("\0", 1);

}  // namespace

std::string JournalIdentity::of(const JournalAccountBinding& binding, std::string_view drive) {
  Sha256 hash;
  for (std::string_view part : {kDomainLabel, kNul, std::string_view(binding.endpoint), kNul,
                                std::string_view(binding.realm), kNul, drive}) {
    hash.update(part);
  }
  return hash.finishHex();
}

std::string JournalIdentity::of(std::string_view endpoint, std::string_view token,
                                std::string_view drive) {
  Sha256 hash;
  for (std::string_view part : {endpoint, kNul, token, kNul, drive}) hash.update(part);
  return hash.finishHex();
}

}  // namespace kessa
