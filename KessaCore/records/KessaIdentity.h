// Recognises the 32-hexadecimal-digit identities that name drives and accounts. Stateless; safe
// for concurrent use.
#pragma once

#include <optional>
#include <string_view>

#include "platform/Uuid.h"

namespace kessa {

class KessaIdentity {
 public:
  // The identifier that `text` spells: 32 ASCII hexadecimal digits in either case, with "-"
  // allowed anywhere. Any other text gives none. Two spellings of one identity give one value.
  static std::optional<Uuid> uuid(std::string_view text);
};

}  // namespace kessa
